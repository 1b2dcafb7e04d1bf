"""One description carried from a calibration through every tool of the package: a synthetic robot
(lengths off the default, one motor reversed, encoder offsets, narrower joint limits, crank limits),
its motors' readings at the poses calibration picks, the command line's fit written to a file, and
that file read by the batch functions, Ankle, the transmission, the MuJoCo model, the URDF, the
report and the design search, each of which must use what the file says."""

import json
import xml.etree.ElementTree as ET

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics import calibration as cal
from ankle_kinematics.analysis import targets
from ankle_kinematics.urdf import urdf

mujoco = pytest.importorskip("mujoco")

LEG = "left"
RANGE = {"pitch_range": [-1.3, 0.7], "roll_range": [-0.5, 0.45]}
LIMITS = {"crank1_torque_limit": 40.0, "crank2_torque_limit": 45.0, "crank1_speed_limit": 15.0,
          "crank2_speed_limit": 18.0}
# what the robot's builders know before calibrating: how the motors are mounted, the limits
NOMINAL = ak.Description().updated({"crank2_sign": -1.0, **RANGE, **LIMITS}, leg=LEG)
TRUTH = NOMINAL.updated({"BC": 35.4, "OA1": 290.6, "C2P2": 219.3, "crank1_offset": 0.0041,
                         "crank2_offset": -0.0127}, leg=LEG)


@pytest.fixture(scope="module")
def robot(tmp_path_factory):
    """The command line's fit of the truth's readings, written as a description file."""
    folder = tmp_path_factory.mktemp("robot")
    candidates = cal.candidate_poses(LEG, NOMINAL, step=0.1)
    poses = candidates[cal.select_poses(LEG, candidates, 40, NOMINAL)]
    qP, status = ak.actuator_positions(LEG, poses, TRUTH)
    assert np.all(status == ak.Status.OK)
    rng = np.random.default_rng(4)
    readings = TRUTH.to_motors(LEG, qP) + rng.normal(0, 2e-5, qP.shape)
    csv = folder / "samples.csv"
    csv.write_text("pitch,roll,qP1,qP2\n" + "".join(f"{a!r},{b!r},{c!r},{d!r}\n" for a, b, c, d in
                                                   np.c_[poses + rng.normal(0, 1e-5, poses.shape), readings].tolist()))
    NOMINAL.save(folder / "nominal.toml")
    out = folder / "robot.toml"
    assert cal.main([str(csv), "--leg", LEG, "--description", str(folder / "nominal.toml"), "-o", str(out),
                     "--pose-noise", "1e-5", "--encoder-noise", "2e-5"]) == 0
    return out


def test_calibration_writes_what_the_robot_is(robot):
    d = ak.Description.load(robot)
    assert d.signs(LEG) == (1.0, -1.0) and d.joint_range(LEG) == ((-1.3, 0.7), (-0.5, 0.45))
    assert d.torque_limits(LEG) == (40.0, 45.0) and d.speed_limits(LEG) == (15.0, 18.0)
    np.testing.assert_allclose(d.offsets(LEG), TRUTH.offsets(LEG), atol=2e-4)
    assert d.leg("right") == TRUTH.leg("right") and d.table("right") == TRUTH.table("right")
    # whatever the samples leave undetermined, the fitted robot gives the truth's readings
    q = np.array([[0.3, 0.2], [-0.8, -0.3], [0.0, 0.0]])
    np.testing.assert_allclose(d.to_motors(LEG, ak.actuator_positions(LEG, q, d)[0]),
                               TRUTH.to_motors(LEG, ak.actuator_positions(LEG, q, TRUTH)[0]), atol=2e-4)


def test_the_batch_functions_ankle_and_transmission_read_it(robot):
    d = ak.Description.load(robot)
    q = np.array([[0.3, 0.2], [-0.8, -0.3], [0.5, -0.3], [0.9, 0.0]])  # the last beyond its pitch limit
    qP, status = ak.actuator_positions(LEG, q, robot)
    assert np.all(status == ak.Status.OK)
    readings = d.to_motors(LEG, qP)
    for back, st in (ak.joint_positions(LEG, d.from_motors(LEG, readings), geometry=robot),
                     ak.Ankle(LEG, d).joint_positions(d.from_motors(LEG, readings)),
                     ak.Transmission(str(robot), rows=4, legs=(LEG,)).joint_positions(LEG, qP)):
        assert list(st) == [ak.Status.OK] * 3 + [ak.Status.NO_POSE]
        np.testing.assert_allclose(back[:3], q[:3], atol=1e-9)


def test_the_mujoco_model_and_the_urdf_read_it(robot):
    d = ak.Description.load(robot)
    model = mujoco.MjModel.from_xml_string(ak.mjcf(robot, legs=(LEG,)))
    assert list(model.joint("left_pitch").range) == [-1.3, 0.7] and list(model.joint("left_roll").range) == [-0.5, 0.45]
    assert list(model.actuator("left_crank2").forcerange) == [-45.0, 45.0]
    assert model.body("left_crank1").pos[2] == pytest.approx(d.OA1_l * 1e-3, abs=1e-15)
    data = mujoco.MjData(model)
    mujoco.mj_resetDataKeyframe(model, data, 0)
    qP0, _ = ak.actuator_positions(LEG, np.zeros((1, 2)), d)
    assert [data.qpos[model.joint(f"left_crank{k}").qposadr[0]] for k in (1, 2)] == list(qP0[0])
    root = ET.fromstring(urdf(robot, legs=(LEG,)))
    limit = root.find("joint[@name='left_ankle_roll']/limit")
    assert (float(limit.get("lower")), float(limit.get("upper"))) == (-0.5, 0.45)
    reductions = [float(a.find("mechanicalReduction").text)
                  for a in root.find("transmission[@name='left_ankle_transmission']").findall("actuator")]
    assert reductions == [1.0, -1.0]


def test_the_report_and_the_design_search_read_it(robot, tmp_path):
    from ankle_kinematics.design import cli as design
    from ankle_kinematics.report import cli as report
    target = tmp_path / "target.toml"
    target.write_text("[range]\npitch = [-1.0, 0.5]\n[required]\ntorque_roll = 20.0\n")  # no [rating]
    rated = targets.load(str(target)).rated(ak.Description.load(robot))
    assert (rated.torque_rating, rated.speed_rating) == (40.0, 15.0)  # the description's smaller crank limits
    out = tmp_path / "report"
    assert report.main(["--out", str(out), "--geometry", str(robot), "--target", str(target), "--resolution", "9",
                        "--workers", "1"]) == 0
    summary = json.loads((out / "summary.json").read_text())
    assert summary["verdict"]["target"]["torque_rating"] == 40.0
    assert summary["geometry"]["OA1_l"] == ak.Description.load(robot).OA1_l
    out = tmp_path / "design"
    assert design.main(["--out", str(out), "--geometry", str(robot), "--vary", "C1P1_l", "--within", "2",
                        "--target", str(target), "--objectives", "torque_roll", "--population", "4",
                        "--generations", "1", "--grid", "9", "--resolution", "9", "--workers", "1"]) == 0
    chosen = ak.Description.load(out / "chosen.toml")
    start = ak.Description.load(robot)
    # the design keeps everything of the robot but the length it varied (on both legs: --legs both)
    assert chosen.updated({"C1P1_l": start.C1P1_l, "C1P1_r": start.C1P1_r}) == start
