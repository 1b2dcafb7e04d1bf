#!/usr/bin/env bash
# The workspace report of both ankles: build/report/index.html with its figures, and summary.json
# beside it with every number the page states.
set -euo pipefail
cd "$(dirname "$0")/.."
.venv/bin/python -m ankle_kinematics.report --out build/report
