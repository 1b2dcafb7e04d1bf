#!/usr/bin/env bash
# Prints the interpreter the project is built for when none is given: the robot's CPython 3.12
# when this machine has one (python3.12 on the path, or an installed pyenv 3.12), python3 otherwise.
set -uo pipefail
works() { "$1" -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1; }
# A pyenv shim answers to the name even when its version is not selected: running it tells.
if command -v python3.12 >/dev/null && works python3.12; then
  python3.12 -c 'import sys; print(sys.executable)'
  exit 0
fi
root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
for p in $(ls -d "$root"/versions/3.12*/bin/python3.12 2>/dev/null | sort -V -r); do
  if works "$p"; then echo "$p"; exit 0; fi
done
echo "note: no CPython 3.12 on this machine (the robot's interpreter); building for python3" >&2
echo python3
