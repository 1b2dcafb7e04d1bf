#!/usr/bin/env bash
# Write PREFIX/setup.sh for a ROS 2 runtime that pip installed into PREFIX for PYTHON.
# Usage: scripts/ros-setup.sh PREFIX PYTHON
set -euo pipefail
prefix=$(cd "$1" && pwd)
python=$2
site=$("$python" -c 'import sys; print("lib/python%d.%d/site-packages" % sys.version_info[:2])')
bin=$(dirname "$python")
sed -e "s|@PREFIX@|$prefix|g" -e "s|@PYTHON@|$python|g" -e "s|@PYTHON_SITE@|$site|g" \
    -e "s|@PYTHON_BIN@|$bin|g" "$(dirname "$0")/ros-setup.sh.in" > "$prefix/setup.sh"
