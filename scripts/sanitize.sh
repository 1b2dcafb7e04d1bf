#!/usr/bin/env bash
# Every C++ test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
# The package's generated outside libraries are taken from install/ instead of being generated again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
export PATH=$root/.venv/bin:$PATH
. .venv/setup.sh
. scripts/build-caches.sh
[ -f build-asan/CMakeCache.txt ] || cmake -S dev -B build-asan -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DBRIVEL_SANITIZE=ON -DBRIVEL_PYTHON_MODULES=OFF \
  -DBRIVEL_MSGS_PREBUILT="$root/install" \
  -DPython_EXECUTABLE="$root/.venv/bin/python"
cmake --build build-asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j2
