#!/usr/bin/env bash
# Configure, build and install everything into install/; make the install visible to .venv.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
py=$root/.venv/bin/python
export PATH=$root/.venv/bin:$PATH
# A build made for another interpreter (PYTHON=...), or from another source tree, starts again.
pyver=$("$py" -c 'import sys; print("python%d.%d" % sys.version_info[:2])')
if [ "$(cat build/.python 2>/dev/null)" != "$pyver" ] ||
   ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root/dev" build/CMakeCache.txt 2>/dev/null; then
  rm -rf build build-asan install
fi
# The ROS 2 runtime of the .venv, found the way any ROS 2 install is: through its sourced environment.
. .venv/setup.sh
. scripts/build-caches.sh
[ -f build/CMakeCache.txt ] || cmake -S dev -B build -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DPython_EXECUTABLE="$py" \
  -DCMAKE_INSTALL_PREFIX="$root/install"
echo "$pyver" > build/.python
cmake --build build
# The Python package is installed whole each time: a module that moved or went must not stay behind.
rm -rf install/lib/python*/site-packages/ankle_kinematics
cmake --install build >/dev/null
# daltlib_python and the brivel_msgs Python package live in install/; one .pth makes them importable.
site=$("$py" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
echo "$root/install/lib/$pyver/site-packages" > "$site/brivel_install.pth"
