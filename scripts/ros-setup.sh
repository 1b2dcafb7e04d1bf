#!/usr/bin/env bash
# Give a ROS 2 runtime that pip installed into PREFIX for PYTHON the setup files of a ROS 2 install
# (/opt/ros/jazzy has the same): local_setup.sh sets the environment up for this prefix alone,
# setup.sh sources it; .bash and .zsh variants source those. A colcon workspace built with the
# prefix sourced chains to its local_setup.* from its own install/setup.*.
# Usage: scripts/ros-setup.sh PREFIX PYTHON
set -euo pipefail
prefix=$(cd "$1" && pwd)
python=$2
site=$("$python" -c 'import sys; print("lib/python%d.%d/site-packages" % sys.version_info[:2])')
bin=$(dirname "$python")
# Each file is written beside its place, then renamed into it once all are written: a shell that
# sources one meanwhile reads the old file or the new one, never a part.
new=".$$.tmp"
trap 'rm -f "$prefix"/*"$new"' EXIT
sed -e "s|@PREFIX@|$prefix|g" -e "s|@PYTHON@|$python|g" -e "s|@PYTHON_SITE@|$site|g" \
    -e "s|@PYTHON_BIN@|$bin|g" "$(dirname "$0")/ros-setup.sh.in" > "$prefix/local_setup.sh$new"
for shell in sh bash zsh; do
  for script in setup local_setup; do
    [ "$shell.$script" = sh.local_setup ] && continue
    printf '# The ROS 2 runtime in %s: see local_setup.sh.\n. "%s/local_setup.sh"\n' \
      "$prefix" "$prefix" > "$prefix/$script.$shell$new"
  done
done
for file in "$prefix"/*"$new"; do
  mv -f "$file" "${file%"$new"}"
done
