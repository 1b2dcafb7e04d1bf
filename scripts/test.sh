#!/usr/bin/env bash
# Every test: the C++ tests through ctest, then the Python tests through pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH=$PWD/.venv/bin:$PATH
. install/setup.sh
. scripts/build-caches.sh
ctest --test-dir build --output-on-failure -j2
.venv/bin/python -m pytest -q tests
