"""The simulation example a user copies: it runs both closed-chain ankles on the transform's command
path and the serial model through the transmission, and the errors it prints are the bounds the
model's tests hold (tests/simulation/test_mjcf.py)."""

import pathlib
import re
import subprocess
import sys

import pytest

pytest.importorskip("mujoco")
EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "ankle_simulation.py"


def run(*args):
    return subprocess.run([sys.executable, str(EXAMPLE), *args], capture_output=True, text=True)


@pytest.mark.parametrize("robot", ["default", "description"])
def test_example_tracks_the_command_path_and_compares_the_serial_model(tmp_path, robot):
    """The default ankles, and a robot's description with other lengths and crank limits."""
    more = []
    if robot == "description":
        path = tmp_path / "robot.toml"
        path.write_text("format = 1\n[left]\nOA1 = 291.5\nC2P2 = 219.0\ncrank1_torque_limit = 45.0\n"
                        "[right]\nBC = 35.6\n")
        more = ["--description", str(path)]
    done = run("--seconds", "0.8", "--serial", *more)
    assert done.returncode == 0, done.stdout + done.stderr
    out = done.stdout
    per_leg = re.findall(r"^  (left|right) +worst \|foot - commanded\|: pitch +([\d.]+) mrad, roll +([\d.]+) mrad",
                         out, re.M)
    assert [leg for leg, _, _ in per_leg] == ["left", "right"]
    assert all(0 < float(p) < 15 and 0 < float(r) < 15 for _, p, r in per_leg)
    opened = float(re.search(r"loops opened by at most ([\d.]+) um", out).group(1))
    assert 0 < opened < 100
    serial = re.search(r"commanded\| ([\d.]+) mrad, worst \|foot - closed chain's foot\| ([\d.]+) mrad", out)
    assert float(serial.group(1)) < 15 and float(serial.group(2)) < 10


@pytest.mark.parametrize("seconds", ["0", "-1", "61", "x"])
def test_example_refuses_a_bad_length_in_one_line(seconds):
    done = run("--seconds", seconds)
    assert done.returncode == 2 and "--seconds" in done.stderr.strip().splitlines()[-1]
    assert "Traceback" not in done.stderr
