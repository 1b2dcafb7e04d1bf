#!/usr/bin/env bash
# The demo: one second of the 1 kHz ankle control loop, then brivel_msgs on a live ROS 2 graph.
set -euo pipefail
cd "$(dirname "$0")/.."
.venv/bin/python examples/control_cycle.py
if [ -f examples/ros_demo.py ]; then
  . install/setup.sh
  .venv/bin/python examples/ros_demo.py
fi
