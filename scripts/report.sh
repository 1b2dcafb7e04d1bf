#!/usr/bin/env bash
# The workspace report of both ankles for the default geometry, with the table of what each
# millimetre changes and the region below 30 N m of torque capacity outlined: build/report/index.html
# with its figures, and summary.json beside it with every number the page states.
set -euo pipefail
cd "$(dirname "$0")/.."
.venv/bin/python -m ankle_kinematics.report --out build/report --sensitivity --torque 30 "$@"
