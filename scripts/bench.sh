#!/usr/bin/env bash
# Every benchmark; each prints its own figures.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in build/bench/transform/bench_* ; do [ -x "$b" ] && "$b"; done
.venv/bin/python bench/transform/bench_cycle.py
for b in build/bench/kinematics/bench_* ; do [ -x "$b" ] && "$b"; done
.venv/bin/python bench/kinematics/bench_kinematics.py
.venv/bin/python bench/calibration/synthetic_robots.py
.venv/bin/python bench/simulation/bench_step.py
.venv/bin/python bench/design/bench_design.py
if [ -f install/setup.sh ]; then
  . install/setup.sh
  for b in build/bench/interfaces/bench_* ; do [ -x "$b" ] && "$b"; done
  for s in bench/interfaces/*.py; do [ -f "$s" ] && .venv/bin/python "$s"; done
  .venv/bin/python bench/ros/bench_ankle_state_publisher.py
fi
