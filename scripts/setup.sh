#!/usr/bin/env bash
# Idempotent set-up of a fresh Debian 12 machine: system packages, then the .venv.
# Usage: scripts/setup.sh PYTHON   (the interpreter the project is built for)
set -euo pipefail
cd "$(dirname "$0")/.."
python=${1:-python3}

# chromium: the test that opens the workspace report in a real browser
debs=(build-essential libeigen3-dev libgtest-dev libbenchmark-dev binutils ccache chromium)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_=""; [ "$(id -u)" -eq 0 ] || sudo_=sudo
  $sudo_ apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq "${missing[@]}"
fi

# The venv is rebuilt when it was made for another interpreter.
want=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
if [ -x .venv/bin/python ]; then
  have=$(.venv/bin/python -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null || echo none)
  [ "$have" = "$want" ] || rm -rf .venv
fi
[ -x .venv/bin/python ] || "$python" -m venv .venv

# The machine's pip configuration warns about every local index it does not find: keep the noise out.
pip_install() {
  .venv/bin/python -m pip install -q "$@" 2>&1 | { grep -v "^WARNING: Location 'file:" || true; }
  return "${PIPESTATUS[0]}"
}

stamp=.venv/.requirements.sha
sum=$(sha256sum requirements.txt | cut -d' ' -f1)
if [ "$(cat "$stamp" 2>/dev/null)" != "$sum" ]; then
  pip_install --upgrade pip
  pip_install -r requirements.txt
  # Upgrading MuJoCo 3.x, one package, to 4.1's split ones removes files the new ones share: put them back.
  if ! .venv/bin/python -c "import mujoco" >/dev/null 2>&1; then
    pip_install --force-reinstall --no-deps "$(grep '^mujoco==' requirements.txt)" \
      "$(grep '^mujoco-core==' requirements.txt)" "$(grep '^mujoco-studio==' requirements.txt)"
  fi
  echo "$sum" > "$stamp"
fi
# The .venv holds a ROS 2 runtime like any install: sourcing its setup.sh sets the environment up.
scripts/ros-setup.sh .venv "$PWD/.venv/bin/python"
