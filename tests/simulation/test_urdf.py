"""The URDF of the ankles, read by ROS's own Python URDF parser (urdf_parser_py): the node's joint
names, the description's limits, the MuJoCo model's frames (the foot's pose through the URDF's
joint origins and axes against MuJoCo's, and against R = Ry(mechanism pitch) Rx(roll)), the
transmission from the two cranks in both forms, and the command line."""

import math
import pathlib
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics.urdf import urdf

urdf_parser = pytest.importorskip("urdf_parser_py.urdf")
mujoco = pytest.importorskip("mujoco")

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "ankle_description.toml"
# The names under which the node publishes its joint states (docs/ankle_state_publisher.md).
NODE_JOINTS = ["left_ankle_pitch", "left_ankle_roll", "right_ankle_pitch", "right_ankle_roll"]
PITCH_OFFSET = 0.10663


def rpy(r, p, y):
    """URDF's fixed-axis roll, pitch, yaw: R = Rz(y) Ry(p) Rx(r)."""
    return axis_angle((0, 0, 1), y) @ axis_angle((0, 1, 0), p) @ axis_angle((1, 0, 0), r)


def axis_angle(axis, a):
    k = np.asarray(axis, float) / np.linalg.norm(axis)
    K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + math.sin(a) * K + (1 - math.cos(a)) * K @ K


def chain_pose(robot, tip, positions):
    """The pose of link tip in its leg's shank frame, composing the parsed joints' origins and axes."""
    by_child = {j.child: j for j in robot.joints}
    R, p = np.eye(3), np.zeros(3)
    link = tip
    while link in by_child and by_child[link].type != "fixed":
        j = by_child[link]
        Rj = rpy(*j.origin.rpy) @ axis_angle(j.axis, positions.get(j.name, 0.0))
        R, p = Rj @ R, Rj @ p + np.asarray(j.origin.xyz)  # parent <- child
        link = j.parent
    return R, p


def test_joints_limits_and_transmissions_as_the_node_and_the_description_have_them():
    description = ak.Description.load(EXAMPLE).updated({"pitch_range": [-1.2, 0.7]}, leg="right")
    text = urdf(description)
    robot = urdf_parser.URDF.from_xml_string(text)
    revolute = [j for j in robot.joints if j.type == "revolute"]
    assert [j.name for j in revolute] == NODE_JOINTS
    assert robot.get_root() == "ankles"
    for leg in ak.LEGS:
        (p0, p1), (r0, r1) = description.joint_range(leg)
        pitch, roll = (robot.joint_map[f"{leg}_ankle_{j}"] for j in ("pitch", "roll"))
        assert (pitch.limit.lower, pitch.limit.upper, roll.limit.lower, roll.limit.upper) == (p0, p1, r0, r1)
        assert (pitch.parent, pitch.child, roll.parent, roll.child) == (f"{leg}_shank", f"{leg}_pitch_link",
                                                                        f"{leg}_pitch_link", f"{leg}_foot")
        # effort and velocity: the cranks' limits carried to the joint at the zero pose
        torque, _ = ak.torque_capacity(leg, np.zeros((1, 2)), 50.0, geometry=description)
        speed, _ = ak.speed_capacity(leg, np.zeros((1, 2)), 20.0, geometry=description)
        assert [pitch.limit.effort, roll.limit.effort] == pytest.approx(list(torque[0]), rel=1e-12)
        assert [pitch.limit.velocity, roll.limit.velocity] == pytest.approx(list(speed[0]), rel=1e-12)
        transmission = next(t for t in robot.transmissions if t.name == f"{leg}_ankle_transmission")
        assert [j.name for j in transmission.joints] == [f"{leg}_ankle_pitch", f"{leg}_ankle_roll"]
        assert [a.name for a in transmission.actuators] == [f"{leg}_crank1", f"{leg}_crank2"]
        assert [a.mechanicalReduction for a in transmission.actuators] == list(description.signs(leg))
    # ros2_control's form: the joints' interfaces, and per ankle a transmission of two cranks to two joints
    system = ET.fromstring(text).find("ros2_control")
    assert [j.get("name") for j in system.findall("joint")] == NODE_JOINTS
    for leg in ak.LEGS:
        t = system.find(f"transmission[@name='{leg}_ankle_transmission']")
        assert [(a.get("name"), a.get("role")) for a in t.findall("actuator")] == [
            (f"{leg}_crank1", "crank1"), (f"{leg}_crank2", "crank2")]
        assert [(j.get("name"), j.get("role")) for j in t.findall("joint")] == [
            (f"{leg}_ankle_pitch", "pitch"), (f"{leg}_ankle_roll", "roll")]
        params = {p.get("name"): float(p.text) for p in t.findall("param")}
        assert params["crank1_sign"] == description.signs(leg)[0] and params["crank2_offset"] == description.offsets(leg)[1]


@pytest.mark.parametrize("q", [(0.0, 0.0), (0.4, -0.3), (-1.1, 0.25)])
def test_the_foot_frame_is_the_mujoco_models(q):
    robot = urdf_parser.URDF.from_xml_string(urdf())
    model = mujoco.MjModel.from_xml_string(ak.mjcf(chain="serial"))
    data = mujoco.MjData(model)
    for leg in ak.LEGS:
        data.qpos[model.joint(f"{leg}_pitch").qposadr[0]] = q[0]
        data.qpos[model.joint(f"{leg}_roll").qposadr[0]] = q[1]
    mujoco.mj_kinematics(model, data)
    for leg in ak.LEGS:
        R, p = chain_pose(robot, f"{leg}_foot", {f"{leg}_ankle_pitch": q[0], f"{leg}_ankle_roll": q[1]})
        shank, foot = model.body(f"{leg}_shank").id, model.body(f"{leg}_foot").id
        R_mj = data.xmat[shank].reshape(3, 3).T @ data.xmat[foot].reshape(3, 3)
        p_mj = data.xmat[shank].reshape(3, 3).T @ (data.xpos[foot] - data.xpos[shank])
        np.testing.assert_allclose(R, R_mj, atol=1e-12)
        np.testing.assert_allclose(p, p_mj, atol=1e-12)
        np.testing.assert_allclose(R, axis_angle((0, 1, 0), q[0] - PITCH_OFFSET) @ axis_angle((1, 0, 0), q[1]),
                                   atol=1e-12)


def run(*args):
    return subprocess.run([sys.executable, "-W", "error", "-m", "ankle_kinematics.urdf", *args], capture_output=True,
                          text=True)


def test_command_line_writes_the_urdf_of_a_description_file(tmp_path):
    out = tmp_path / "ankles.urdf"
    done = run("--out", str(out), "--description", str(EXAMPLE), "--legs", "left", "--prefix", "robot/")
    assert done.returncode == 0 and done.stderr == "", done.stderr
    robot = urdf_parser.URDF.from_xml_file(str(out))
    assert [j.name for j in robot.joints] == ["robot/left_ankle_pitch", "robot/left_ankle_roll"]
    assert robot.get_root() == "robot/left_shank"
    bad = tmp_path / "bad.toml"
    bad.write_text("format = 1\n[left]\ncrank1_sign = 2.0\n")
    done = run("--out", str(tmp_path / "x.urdf"), "--description", str(bad))
    assert done.returncode == 2 and "Traceback" not in done.stderr
    assert done.stderr.strip().splitlines()[-1].endswith(f"--description {bad}: [left] crank1_sign must be 1.0 or "
                                                         f"-1.0, not 2.0")
    assert not (tmp_path / "x.urdf").exists()
