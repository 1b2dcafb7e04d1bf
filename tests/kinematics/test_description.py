"""ankle_kinematics.Description, the built robot's ankles in one file: written and read back without
loss in TOML and JSON, written in the small TOML subset the node's reader parses, the example file
and the older files of lengths read, every bad value refused in one line naming the file and the
key, and the joint limits taken as the exact estimate's range by the functions that estimate."""

import json
import math
import pathlib
import pickle
import re

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics import Description, DescriptionError, Geometry
from ankle_kinematics.description import KEYS

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "ankle_description.toml"

# Values whose shortest decimals are long, a float32 would round, or that sit at a bound.
AWKWARD = Description(
    {"AB": 29.81625, "C2P2_r": 220.1 + 1e-13, "OA1_l": 1 / 3},
    left={"pitch_range": [-math.pi, 0.1 + 0.2], "roll_range": [-0.0, 1e-300], "crank1_sign": -1.0,
          "crank1_offset": 0.002970312345678901, "crank2_offset": -5e-324, "crank1_torque_limit": 48.7,
          "crank2_speed_limit": 1 / 7},
    right={"crank2_sign": -1, "crank2_offset": 3.0000000000000004, "crank1_speed_limit": 20})

# The lines of a written TOML file: a comment, a blank, a table, format, or a key with a number or
# a two-number array, perhaps with a trailing comment (no inline tables, dotted keys, strings).
NUMBER = r"-?(\d+\.\d+(e-?\d+)?|\d+e-?\d+)"
LINE = re.compile(rf"(#.*|\[left\]|\[right\]|format = 1|[A-Za-z0-9_]+ = ({NUMBER}|\[{NUMBER}, {NUMBER}\])(  # .*)?)?")


def test_written_descriptions_read_back_equal_in_the_node_readers_subset(tmp_path):
    notes = {("left", "OA1"): "± 0.012 mm, 1 standard error", ("right", "crank2_offset"): "± 0.3 mrad"}
    for name in ("d.toml", "d.json", "D.TOML"):
        AWKWARD.save(tmp_path / name, header=["calibrated: a test"], notes=notes)
        back = Description.load(tmp_path / name)
        assert back == AWKWARD and hash(back) == hash(AWKWARD)
        assert back.joint_range("left") == ((-math.pi, 0.1 + 0.2), (-0.0, 1e-300))
        assert back.offsets("left") == (0.002970312345678901, -5e-324)
        assert back.torque_limits("left") == (48.7, None) and back.speed_limits("right") == (20.0, None)
    text = (tmp_path / "d.toml").read_text()
    assert all(LINE.fullmatch(line) for line in text.splitlines()), [l for l in text.splitlines() if not LINE.fullmatch(l)]
    assert "OA1 = 0.3333333333333333  # ± 0.012 mm, 1 standard error" in text.splitlines()
    assert text.startswith("# brivel ankle description") and "# calibrated: a test" in text
    assert json.loads((tmp_path / "d.json").read_text())["format"] == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["D.TOML", "d.json", "d.toml"]  # nothing left beside
    assert pickle.loads(pickle.dumps(AWKWARD)) == AWKWARD
    # a leg's table lists its keys in the documented order, the limits only where given
    absent = ("crank1_torque_limit", "crank2_torque_limit", "crank2_speed_limit")
    assert list(AWKWARD.table("right")) == [k for k in KEYS if k not in absent]


def test_the_example_file_and_older_files_of_lengths_read(tmp_path):
    example = Description.load(EXAMPLE)
    assert example.leg("left") == (35.0, 290.0, 220.0, 290.0, 220.0, 29.81625)
    assert example.joint_range("right") == ((-1.6, 1.0), (-0.8, 0.8)) == ak.JOINT_RANGE
    assert example.signs("left") == (1.0, 1.0) and example.signs("right") == (-1.0, -1.0)
    assert example.torque_limits("left") == (50.0, 50.0) and example.speed_limits("right") == (20.0, 20.0)
    # what the package wrote before: lengths alone, with or without the leg's suffix
    (tmp_path / "old.toml").write_text("# ankle geometry\nOA1_l = 291.2\nC1P1 = 289.5\n")
    (tmp_path / "old.json").write_text('{"OA1_l": 291.2, "C1P1": 289.5}')
    for name in ("old.toml", "old.json"):
        old = Description.load(tmp_path / name)
        assert old == Description({"OA1_l": 291.2, "C1P1": 289.5})
        assert (old.OA1_l, old.OA1_r, old.C1P1_r) == (291.2, 290.0, 289.5)
        assert old.joint_range("left") == ak.JOINT_RANGE and old.signs("right") == (1.0, 1.0)
        assert old.offsets("left") == (0.0, 0.0) and old.torque_limits("left") == (None, None)
    # a description with only its format is the default one; Geometry is the same type
    (tmp_path / "bare.toml").write_text("format = 1\n")
    assert Description.load(tmp_path / "bare.toml") == Description() == Geometry()
    assert Geometry is Description


def test_motor_readings_are_offset_plus_sign_times_the_actuator_position():
    d = Description(left={"crank1_sign": -1.0, "crank1_offset": 0.5, "crank2_offset": -0.25})
    qP = np.array([[0.1, 0.2], [-0.3, 0.0]])
    readings = d.to_motors("left", qP)
    np.testing.assert_array_equal(readings, [[0.5 - 0.1, -0.25 + 0.2], [0.5 + 0.3, -0.25]])
    np.testing.assert_allclose(d.from_motors("left", readings), qP, rtol=0, atol=1e-16)
    np.testing.assert_array_equal(d.to_motors("right", qP), qP)


# (file name, contents, the line it must give after the file's path and ": ")
BAD = [
    ("d.toml", "format = 2\n", "format 2 is newer than this ankle_kinematics reads (format 1)"),
    ("d.toml", "format = 1.0\n", "format must be a whole number from 1, not 1.0"),
    ("d.toml", "[left]\nBC = 35.0\n", "has a [left] table but no format"),
    ("d.toml", "format = 1\nname = 3\n", "unknown key 'name'"),
    ("d.toml", "format = 1\n[left]\ncrank3_sign = 1.0\n", "[left] unknown key 'crank3_sign'"),
    ("d.toml", "format = 1\n[left]\nOA1_l = 290.0\n", "[left] unknown key 'OA1_l'"),
    ("d.toml", "format = 1\n[right]\ncrank1_sign = 0.5\n", "[right] crank1_sign must be 1.0 or -1.0, not 0.5"),
    ("d.toml", "format = 1\n[right]\ncrank2_sign = true\n", "[right] crank2_sign must be 1.0 or -1.0, not True"),
    ("d.toml", "format = 1\n[left]\ncrank1_offset = inf\n", "[left] crank1_offset must be a finite number of rad"),
    ("d.toml", "format = 1\n[left]\ncrank2_torque_limit = 0.0\n", "[left] crank2_torque_limit must be finite and positive"),
    ("d.toml", "format = 1\n[left]\ncrank1_speed_limit = nan\n", "[left] crank1_speed_limit must be finite and positive"),
    ("d.toml", "format = 1\n[left]\nBC = -35.0\n", "[left] BC must be finite and positive, not -35.0"),
    ("d.toml", "format = 1\n[left]\nAB = \"29\"\n", "[left] AB must be a length in mm, not '29'"),
    ("d.toml", "format = 1\n[left]\npitch_range = [1.0, -1.6]\n", "[left] pitch_range must be finite, lower below upper"),
    ("d.toml", "format = 1\n[left]\npitch_range = [0.1, 1.0]\n", "[left] pitch_range must be finite, lower below upper, hold 0"),
    ("d.toml", "format = 1\n[right]\nroll_range = [-4.0, 0.8]\n", "[right] roll_range must be finite, lower below upper"),
    ("d.toml", "format = 1\n[right]\nroll_range = [-0.8, 0.0, 0.8]\n", "[right] roll_range must be [lower, upper] in rad"),
    ("d.toml", "format = 1\n[right]\nroll_range = 0.8\n", "[right] roll_range must be [lower, upper] in rad"),
    ("d.toml", "format = 1\nleft = 3\n", "[left] must be a table of keys and values, not 3"),
    ("d.json", '{"format": 1, "left": {"pitch_range": [NaN, 1.0]}}', "[left] pitch_range must be finite"),
    ("d.json", '{"format": 1, "right": {"crank1_sign": -2}}', "[right] crank1_sign must be 1.0 or -1.0, not -2"),
]


@pytest.mark.parametrize("name, content, says", BAD, ids=[b[2][:40] for b in BAD])
def test_bad_descriptions_are_one_line_naming_the_file_and_key(tmp_path, name, content, says):
    path = tmp_path / name
    path.write_text(content)
    with pytest.raises(DescriptionError) as e:
        Description.load(path, where=str(path))
    message = str(e.value)
    assert message.startswith(f"{path}: {says}") and "\n" not in message, message


def test_the_description_s_joint_limits_are_the_exact_estimate_s_range():
    """Readings of a pose beyond the description's pitch limit have no pose within it (NO_POSE); the
    default range, and an explicit joint_range, still find the pose."""
    q = np.array([[-1.3, 0.1], [0.2, -0.1]])
    narrow = Description(left={"pitch_range": [-1.0, 0.9]}, right={"roll_range": [-0.8, 0.05]})
    for leg in ak.LEGS:
        qP, status = ak.actuator_positions(leg, q, narrow)
        assert np.all(status == ak.Status.OK)
        for estimate in (ak.joint_positions(leg, qP, geometry=narrow)[1], ak.Ankle(leg, narrow).joint_positions(qP)[1],
                         ak.Transmission(narrow, rows=2, legs=(leg,)).joint_positions(leg, qP)[1]):
            assert list(estimate) == [ak.Status.NO_POSE, ak.Status.OK]
        back, status = ak.joint_positions(leg, qP, geometry=Geometry(narrow.lengths))
        assert np.all(status == ak.Status.OK)
        np.testing.assert_allclose(back, q, atol=1e-9)
        _, status = ak.joint_positions(leg, qP, geometry=narrow, joint_range=ak.JOINT_RANGE)
        assert np.all(status == ak.Status.OK)
