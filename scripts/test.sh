#!/usr/bin/env bash
# Every test: the C++ tests through ctest, then the Python tests through pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH=$PWD/.venv/bin:$PATH
ctest --test-dir build --output-on-failure -j2
if [ -f install/setup.sh ]; then . install/setup.sh; fi
.venv/bin/python -m pytest -q tests
