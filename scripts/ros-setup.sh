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
# The wheels' CMake files name paths of the machine they were built on: this one's instead.
"$python" "$(dirname "$0")/ros-cmake-paths.py" "$prefix" "$prefix/$site"
# Each file is written beside its place, then renamed into it once all are written: a shell that
# sources one meanwhile reads the old file or the new one, never a part.
new=".$$.tmp"
# SIGKILL skips the trap below: a run killed midway leaves its files beside their places, named
# after its process. Once that process is gone they are removed (only names this script writes).
for file in "$prefix"/*.[0-9]*.tmp "$prefix"/bin/python3*.[0-9]*.tmp; do
  name=${file##*/}
  pid=${name%.tmp}
  pid=${pid##*.}
  case ${name%."$pid".tmp} in
    setup.sh | setup.bash | setup.zsh | local_setup.sh | local_setup.bash | local_setup.zsh) ;;
    python3 | python3.[0-9] | python3.[0-9][0-9]) ;;
    *) continue ;;
  esac
  case $pid in '' | *[!0-9]*) continue ;; esac
  [ -e "/proc/$pid" ] || rm -f "$file"
done
trap 'rm -f "$prefix"/*"$new"' EXIT
sed -e "s|@PREFIX@|$prefix|g" -e "s|@PYTHON@|$python|g" -e "s|@PYTHON_SITE@|$site|g" \
    "$(dirname "$0")/ros-setup.sh.in" > "$prefix/local_setup.sh$new"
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

# The prefix's bin folder (first on PATH once sourced) answers to python3 and python3.X with the
# runtime's interpreter, as a venv's does: the folder that interpreter lives in may hold another
# python3 (Debian's /usr/bin beside a python3.12 from elsewhere), or a pyenv shim stands for it.
read -r version executable < <("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2], sys.executable)')
mkdir -p "$prefix/bin"
for name in python3 "python$version"; do
  if [ "$(realpath "$prefix/bin/$name" 2>/dev/null)" != "$(realpath "$executable")" ]; then
    ln -sfn "$executable" "$prefix/bin/$name$new" && mv -fT "$prefix/bin/$name$new" "$prefix/bin/$name"
  fi
done
