"""The batch example a user copies: it runs, its table holds what the module computes, and its
round-trip check fails when the round trip does."""

import importlib.util
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import ankle_kinematics as ak

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "capacity_sweep.py"


def run(*args):
    return subprocess.run([sys.executable, str(EXAMPLE), *args], capture_output=True, text=True)


@pytest.fixture
def example():
    spec = importlib.util.spec_from_file_location("capacity_sweep", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("args", [(), ("--leg", "right", "--points", "61"),
                                  # a tuner's geometry, 1 mm off the default
                                  ("--points", "61", "--set", "OA1_l=291", "--set", "BC_l=36")])
def test_sweep_passes_its_round_trip_and_prints_a_line_per_roll(args):
    done = run(*args)
    assert done.returncode == 0, done.stdout + done.stderr
    rows = done.stdout.splitlines()[2:]
    assert [float(row.split()[0]) for row in rows] == [-0.35, -0.2, 0.0, 0.2, 0.35]
    for row in rows:
        assert row.split()[2] == "0" and float(row.split()[3]) <= 1e-12


def test_least_torque_in_the_table_is_the_modules(example, capsys):
    assert example.main(["--points", "91", "--rolls", "0.35"]) == 0
    row = capsys.readouterr().out.splitlines()[2]
    (value, at), = re.findall(r"(-?[\d.]+) N m +at +(-?[\d.]+)", row)[:1]
    q = np.column_stack([np.linspace(-1.2, 0.6, 91), np.full(91, 0.35)])
    torque, _ = ak.torque_capacity("left", q)
    assert float(value) == pytest.approx(np.nanmin(torque[:, 0]), abs=0.005)
    assert float(at) == pytest.approx(q[np.nanargmin(torque[:, 0]), 0], abs=0.005)


def test_sweep_fails_when_a_pose_does_not_come_back(example, monkeypatch, capsys):
    exact = ak.joint_positions

    def off_by_a_nanoradian(*args, **kwargs):
        q, status = exact(*args, **kwargs)
        return q + 1e-9, status

    monkeypatch.setattr(ak, "joint_positions", off_by_a_nanoradian)
    assert example.main(["--points", "31", "--rolls", "0", "0.2"]) == 1
    out, err = capsys.readouterr()
    assert "roll 0, 0.2" in err
    assert [row.split()[2] for row in out.splitlines()[2:]] == ["31", "31"]


def test_sweep_refuses_a_name_that_is_no_length():
    done = run("--set", "qP_l_ref=1")
    assert done.returncode != 0 and "not a length" in done.stderr


def test_the_example_type_checks_in_strict_mode(tmp_path):
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path), str(EXAMPLE)],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
