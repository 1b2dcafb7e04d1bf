"""The MuJoCo closed-chain model against our kinematics. MuJoCo is the reference here: its body tree,
joints and site positions (mj_kinematics, mj_jacSite), its constraint solver and integrator. With
the cranks held at actuator_positions(q) and the loops closed, the foot's joints read q; crank
torques held statically give J^T tau at the foot's joints; the crank servos track a command path's
trajectory; at a singular pose the cranks do not hold the foot, as the kinematics says."""

import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics.mjcf import attach, close_loops

mujoco = pytest.importorskip("mujoco")
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "kinematics"))
from closed_chain import DEFAULT  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
LENGTHS = ("BC", "OA1", "OA2", "C1P1", "C2P2", "AB")
# The workspace, joint pitch -1.2 to 0.6 rad and roll +-0.35 rad, on a 7 x 5 grid.
WORKSPACE = np.array([(p, r) for p in np.linspace(-1.2, 0.6, 7) for r in np.linspace(-0.35, 0.35, 5)])
SINGULAR_LEFT = (-1.464129401365746, 0.0)  # on the left leg's singular curve (docs/ankle_kinematics.md)


class Geometry:
    def __init__(self, left, right=None):
        right = left if right is None else right
        for name in LENGTHS:
            setattr(self, name + "_l", left[name])
            setattr(self, name + "_r", right[name])


def perturbed(seed):
    """Both legs' lengths each up to 2 mm off the default, independently."""
    rng = np.random.default_rng(seed)
    return Geometry(*({k: v + rng.uniform(-2, 2) for k, v in DEFAULT.items()} for _ in range(2)))


GEOMETRIES = {"default": None, **{f"random{seed}": perturbed(seed) for seed in range(4)}}


def load(**options):
    return mujoco.MjModel.from_xml_string(ak.mjcf(**options))


def joint(model, data, name):
    return data.qpos[model.joint(name).qposadr[0]]


def hold(model, data, leg, q, geometry=None, start_off=0.03, prefix=""):
    """Cranks at the command path's positions of q, the foot started off q, the rods at their zero."""
    qP, status = ak.actuator_positions(leg, np.array([q]), geometry=geometry)
    assert status[0] == ak.Status.OK
    for limb in (1, 2):
        data.qpos[model.joint(f"{prefix}{leg}_crank{limb}").qposadr[0]] = qP[0, limb - 1]
        for axis in "yx":
            data.qpos[model.joint(f"{prefix}{leg}_rod{limb}_{axis}").qposadr[0]] = 0.0
    for k, name in enumerate(("pitch", "roll")):
        data.qpos[model.joint(f"{prefix}{leg}_{name}").qposadr[0]] = q[k] + start_off
    return qP[0]


def gap(model, data, leg, prefix=""):
    """The largest distance between a rod's tip and its foot point, from MuJoCo's site positions."""
    mujoco.mj_kinematics(model, data)
    return max(np.linalg.norm(data.site(f"{prefix}{leg}_rod{limb}_tip").xpos
                              - data.site(f"{prefix}{leg}_foot_point{limb}").xpos) for limb in (1, 2))


@pytest.mark.parametrize("name", GEOMETRIES)
def test_cranks_at_the_command_paths_positions_hold_the_foot_at_the_pose(name):
    geometry = GEOMETRIES[name]
    model = load(geometry=geometry)
    data = mujoco.MjData(model)
    worst_angle, worst_gap, poses, universal = 0.0, 0.0, 0, 0.0
    for leg in ak.LEGS:
        _, status = ak.actuator_positions(leg, WORKSPACE, geometry=geometry)
        for q in WORKSPACE[status == ak.Status.OK]:
            qP = hold(model, data, leg, q, geometry)
            close_loops(model, data, legs=(leg,))
            worst_gap = max(worst_gap, gap(model, data, leg))
            # the universal joints' second hinges stay far from the quarter turn where they lock
            universal = max(universal, *(abs(joint(model, data, f"{leg}_rod{limb}_x")) for limb in (1, 2)))
            worst_angle = max(worst_angle, abs(joint(model, data, f"{leg}_pitch") - q[0]),
                              abs(joint(model, data, f"{leg}_roll") - q[1]))
            # the cranks did not move, and the sensors read the joints
            assert [joint(model, data, f"{leg}_crank{limb}") for limb in (1, 2)] == list(qP)
            mujoco.mj_forward(model, data)
            assert data.sensor(f"{leg}_pitch_pos").data[0] == joint(model, data, f"{leg}_pitch")
            poses += 1
    print(f"{name}: {poses} poses, worst angle error {worst_angle:.2e} rad, worst residual {worst_gap:.2e} m, "
          f"largest universal joint angle {universal:.3f} rad")
    assert poses >= 60
    assert universal < 0.2
    assert worst_gap < 1e-9
    assert worst_angle < 1e-6


def test_a_model_of_another_geometry_does_not_hold_the_pose():
    """The check has teeth: lengths 1 mm off move the foot by far more than its tolerance."""
    other = Geometry({**DEFAULT, "C1P1": DEFAULT["C1P1"] + 1.0})
    model = load(geometry=other)
    data = mujoco.MjData(model)
    q = (0.2, 0.1)
    hold(model, data, "left", q)  # the default geometry's cranks
    assert close_loops(model, data, legs=("left",)) < 1e-9
    assert abs(joint(model, data, "left_pitch") - q[0]) + abs(joint(model, data, "left_roll") - q[1]) > 1e-3


def constraint_jacobian(model, data, leg):
    """Rows: the two loops' tip-minus-foot-point positions (6); columns: every dof."""
    mujoco.mj_kinematics(model, data)
    mujoco.mj_comPos(model, data)
    rows = []
    for limb in (1, 2):
        jt, jf = np.zeros((3, model.nv)), np.zeros((3, model.nv))
        mujoco.mj_jacSite(model, data, jt, None, model.site(f"{leg}_rod{limb}_tip").id)
        mujoco.mj_jacSite(model, data, jf, None, model.site(f"{leg}_foot_point{limb}").id)
        rows.append(jt - jf)
    return np.vstack(rows)


def dofs(model, leg, names):
    return [model.joint(f"{leg}_{n}").dofadr[0] for n in names]


@pytest.mark.parametrize("name", ["default", "random0", "random1"])
def test_static_crank_torques_give_the_joint_torques_of_the_jacobian(name):
    """Static balance of the closed chain: crank torques tau, the rods free, the loops' constraint
    forces lambda (MuJoCo's Jacobians) carry them to the foot's joints as A_foot^T lambda."""
    geometry = GEOMETRIES[name]
    model = load(geometry=geometry)
    data = mujoco.MjData(model)
    rng = np.random.default_rng(7)
    worst = 0.0
    for leg in ak.LEGS:
        _, status = ak.actuator_positions(leg, WORKSPACE, geometry=geometry)
        poses = WORKSPACE[status == ak.Status.OK]
        J, _, _ = ak.jacobian(leg, poses, geometry=geometry)
        for q, Jq in zip(poses, J):
            hold(model, data, leg, q, geometry)
            close_loops(model, data, legs=(leg,))
            A = constraint_jacobian(model, data, leg)
            carried = dofs(model, leg, ("crank1", "crank2", "rod1_y", "rod1_x", "rod2_y", "rod2_x"))
            foot = dofs(model, leg, ("pitch", "roll"))
            tau = rng.uniform(-50, 50, 2)
            lam = np.linalg.solve(A[:, carried].T, -np.concatenate([tau, np.zeros(4)]))
            joint_torque = A[:, foot].T @ lam
            expected = Jq.T @ tau
            worst = max(worst, np.max(np.abs(joint_torque - expected)) / np.max(np.abs(expected)))
    print(f"{name}: worst relative torque difference {worst:.2e}")
    assert worst < 1e-6


def gait(t):
    """A gait-like ankle trajectory (joint pitch, roll) in rad: a 1.25 Hz stride within the workspace."""
    w = 2 * math.pi * 1.25
    return np.column_stack([-0.25 + 0.4 * np.sin(w * t), 0.15 * np.sin(w * t + 0.6)])


def track(model, data, t, geometry=None, prefix=""):
    """Run the closed-chain model with its crank servos on the command path's positions of gait(t),
    from the trajectory's first pose at rest; the foot's worst error per leg (rad)."""
    targets = {}
    for leg in ak.LEGS:
        qP, status = ak.actuator_positions(leg, gait(t), geometry=geometry)
        assert (status == ak.Status.OK).all()
        targets[leg] = qP
        hold(model, data, leg, gait(t[:1])[0], geometry, start_off=0.0, prefix=prefix)
    close_loops(model, data, prefix=prefix)
    data.qvel[:] = 0
    worst = {leg: 0.0 for leg in ak.LEGS}
    trace = np.empty((len(t), 4))
    for k in range(len(t)):
        for leg in ak.LEGS:
            for limb in (1, 2):
                data.actuator(f"{prefix}{leg}_crank{limb}").ctrl[0] = targets[leg][k, limb - 1]
        mujoco.mj_step(model, data)
        q = gait(np.array([data.time]))[0]
        for i, leg in enumerate(ak.LEGS):
            trace[k, 2 * i:2 * i + 2] = joint(model, data, f"{leg}_pitch"), joint(model, data, f"{leg}_roll")
            worst[leg] = max(worst[leg], np.abs(trace[k, 2 * i:2 * i + 2] - q).max())
    return worst, trace


def track_serial(t, kp=1000.0, kv=2.0):
    """The serial model on the same crank commands: the transmission gives the cranks' positions and
    rates from the joints, the same servo law (kp, kv, +-50 N·m) their torques, J^T the joints'."""
    model = load(chain="serial")
    data = mujoco.MjData(model)
    tr = ak.Transmission(rows=1)
    targets = {leg: ak.actuator_positions(leg, gait(t))[0] for leg in ak.LEGS}
    dofs = {leg: [model.joint(f"{leg}_{j}").dofadr[0] for j in ("pitch", "roll")] for leg in ak.LEGS}
    for leg in ak.LEGS:
        data.qpos[dofs[leg]] = gait(t[:1])[0]
    pose, rate, crank, crank_rate, torque, joint_torque = (np.zeros((1, 2)) for _ in range(6))
    status = np.zeros(1, np.int32)
    trace = np.empty((len(t), 4))
    for k in range(len(t)):
        for i, leg in enumerate(ak.LEGS):
            pose[0], rate[0] = data.qpos[dofs[leg]], data.qvel[dofs[leg]]
            tr.actuator_positions(leg, pose, crank, status)
            tr.actuator_velocities(leg, pose, rate, crank_rate, status)
            np.clip(kp * (targets[leg][k] - crank) - kv * crank_rate, -50.0, 50.0, out=torque)
            tr.joint_torques(leg, pose, torque, joint_torque, status)
            assert status[0] == ak.Status.OK
            data.qfrc_applied[dofs[leg]] = joint_torque[0]
        mujoco.mj_step(model, data)
        trace[k] = data.qpos[dofs["left"] + dofs["right"]]
    return trace


# The stated tracking error of the default servos (kp 1000 N·m/rad, kv 2 N·m·s/rad, crank armature
# 0.01 kg m^2) with the placeholder inertias under gravity, over a 1.25 Hz stride of 0.8 rad pitch and
# 0.3 rad roll: the servos lag by about kv/kp times the crank rate (up to 3.2 rad/s here).
TRACKING = 0.015
SERIAL = 0.01


def test_crank_servos_track_the_command_paths_trajectory():
    model = load()
    data = mujoco.MjData(model)
    t = np.arange(1, 1 + int(1.6 / model.opt.timestep)) * model.opt.timestep  # two strides
    worst, trace = track(model, data, t)
    serial = track_serial(t)
    difference = np.abs(serial - trace).max()
    print(f"worst tracking error {worst}; serial model with the transmission off the closed chain's foot by "
          f"{difference:.2e} rad, off the commanded pose by {np.abs(serial - np.hstack([gait(t), gait(t)])).max():.2e} rad")
    for leg in ak.LEGS:
        assert worst[leg] < TRACKING
        assert gap(model, data, leg) < 1e-4  # the soft loops stay closed while moving
    # The serial model lacks the cranks' armature and the rods' inertia; it follows the same foot.
    assert difference < SERIAL


def test_at_a_singular_pose_the_held_cranks_leave_the_foot_free():
    """On the singular curve, with both cranks held, the loops let the foot move to first order: the
    constraint Jacobian over the foot's and rods' joints loses a rank, as det J = 0 says. Away from
    it, it does not."""
    model = load()
    data = mujoco.MjData(model)
    free = ("pitch", "roll", "rod1_y", "rod1_x", "rod2_y", "rod2_x")
    sines = {}
    for q in (SINGULAR_LEFT, (0.0, 0.0), (-1.2, 0.0)):
        hold(model, data, "left", q, start_off=0.0)
        close_loops(model, data, legs=("left",))
        s = np.linalg.svd(constraint_jacobian(model, data, "left")[:, dofs(model, "left", free)], compute_uv=False)
        sines[q] = s[-1] / s[0]
    sine, status = ak.singularity("left", np.array([SINGULAR_LEFT]))
    assert status[0] == ak.Status.SINGULAR
    assert sines[SINGULAR_LEFT] < 1e-6
    assert min(sines[(0.0, 0.0)], sines[(-1.2, 0.0)]) > 1e-3


USER_ROBOT = """<mujoco model="robot">
  <compiler angle="degree"/>
  <worldbody>
    <body name="pelvis" pos="0 0 1">
      <freejoint name="root"/>
      <geom type="box" size="0.1 0.15 0.05" mass="8"/>
      <body name="shank" pos="0 0.1 -0.45" euler="10 -20 5">
        <joint name="knee" type="hinge" axis="0 1 0"/>
        <geom type="capsule" fromto="0 0 0 0 0 0.4" size="0.04" mass="3"/>
      </body>
    </body>
  </worldbody>
</mujoco>"""


def test_attached_under_a_robots_own_shank_it_holds_the_pose():
    """Attached under a shank that turns and hangs from a floating body, in a model whose compiler
    takes degrees, with a prefix: the names carry it and the pose holds as standalone."""
    spec = mujoco.MjSpec.from_string(USER_ROBOT)
    frame = attach(spec, "shank", "left", prefix="robot/")
    frame.pos = [0.0, 0.0, -0.05]
    model = spec.compile()
    data = mujoco.MjData(model)
    data.qpos[model.joint("knee").qposadr[0]] = 0.4
    q = (0.3, -0.2)
    qP = hold(model, data, "left", q, prefix="robot/")
    assert close_loops(model, data, legs=("left",), prefix="robot/") < 1e-9
    assert abs(joint(model, data, "robot/left_pitch") - q[0]) < 1e-6
    assert abs(joint(model, data, "robot/left_roll") - q[1]) < 1e-6
    assert [model.actuator(i).name for i in range(model.nu)] == ["robot/left_crank1", "robot/left_crank2"]
    assert model.neq == 2 and model.nsensor == 4
    assert list(qP) == [joint(model, data, f"robot/left_crank{limb}") for limb in (1, 2)]


def test_joint_indices_are_those_the_docs_list():
    """qpos (= qvel, all hinges) addresses in the standalone model of both legs, as a learning framework
    indexes them; the actuators in order; the serial model's joints alone."""
    model = load()
    per_leg = ["pitch", "roll", "crank1", "rod1_y", "rod1_x", "crank2", "rod2_y", "rod2_x"]
    names = [f"{leg}_{j}" for leg in ak.LEGS for j in per_leg]
    assert [model.joint(i).name for i in range(model.njnt)] == names
    assert [int(model.joint(n).qposadr[0]) for n in names] == list(range(16))
    assert [int(model.joint(n).dofadr[0]) for n in names] == list(range(16))
    assert {int(t) for t in model.jnt_type} == {int(mujoco.mjtJoint.mjJNT_HINGE)}
    assert [model.actuator(i).name for i in range(model.nu)] == ["left_crank1", "left_crank2", "right_crank1",
                                                                  "right_crank2"]
    serial = load(chain="serial")
    assert [serial.joint(i).name for i in range(serial.njnt)] == ["left_pitch", "left_roll", "right_pitch",
                                                                   "right_roll"]
    assert serial.nu == 0 and serial.neq == 0


def test_options_reach_the_model():
    model = load(legs=("right",), prefix="a_", actuator="motor", force_limit=30.0,
                 inertials={"foot": {"mass": 2.5}, "right_rod1": {"diaginertia": (1e-4, 1e-4, 1e-6)}})
    assert model.body("a_right_foot").mass[0] == 2.5
    assert list(model.body("a_right_rod1").inertia) == pytest.approx([1e-4, 1e-4, 1e-6])
    assert list(model.actuator("a_right_crank1").ctrlrange) == [-30.0, 30.0]
    assert model.actuator("a_right_crank1").gainprm[0] == 1.0 and model.actuator("a_right_crank1").biasprm[1] == 0
    servo = load(kp=150.0, kv=3.0)
    assert servo.actuator("left_crank2").gainprm[0] == 150.0
    assert list(servo.actuator("left_crank2").biasprm[1:3]) == [-150.0, -3.0]
    assert list(servo.actuator("left_crank2").forcerange) == [-50.0, 50.0]


@pytest.mark.parametrize("kwargs, error", [
    ({"legs": ("left", "left")}, "legs"),
    ({"legs": "left"}, "legs"),
    ({"prefix": "a b"}, "prefix"),
    ({"actuator": "velocity"}, "actuator"),
    ({"chain": "open"}, "chain"),
    ({"kp": -1.0}, "kp"),
    ({"kv": float("nan")}, "kv"),
    ({"force_limit": 0.0}, "force_limit"),
    ({"inertials": {"foot": {"mass": 0.0}}}, "foot"),
    ({"inertials": {"foot": {"weight": 1.0}}}, "weight"),
    ({"geometry": Geometry({**DEFAULT, "BC": -1.0})}, "BC_l"),
])
def test_bad_arguments_are_refused_naming_them(kwargs, error):
    with pytest.raises((TypeError, ValueError), match=error):
        ak.mjcf(**kwargs)


def test_a_geometry_without_a_zero_pose_is_refused():
    with pytest.raises(ValueError, match="no zero pose"):
        ak.mjcf(geometry=Geometry({**DEFAULT, "C1P1": 200.0}))


def run(*args, cwd=None):
    return subprocess.run([sys.executable, "-m", "ankle_kinematics.mjcf", *args], capture_output=True, text=True,
                          cwd=cwd)


def test_command_line_writes_a_model_mujoco_loads(tmp_path):
    geometry = tmp_path / "g.json"
    geometry.write_text('{"OA1_l": 291.0}')
    out = tmp_path / "ankles.xml"
    done = run("--out", str(out), "--geometry", str(geometry), "--legs", "left", "--prefix", "r_")
    assert done.returncode == 0, done.stderr
    model = mujoco.MjModel.from_xml_path(str(out))
    assert model.njnt == 8 and model.joint(0).name == "r_left_pitch"
    assert model.body("r_left_crank1").pos[2] == pytest.approx(0.291)
    assert oct(out.stat().st_mode & 0o777) == oct(0o666 & ~current_umask())
    assert "--out" in run("--help").stdout


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.parametrize("args, named", [
    (("--legs", "left"), "--out"),
    (("--out", "{tmp}/m.xml", "--legs", "middle"), "--legs"),
    (("--out", "{tmp}/m.xml", "--legs", "left", "left"), "--legs"),
    (("--out", "{tmp}/m.xml", "--kp", "x"), "--kp"),
    (("--out", "{tmp}/m.xml", "--kp", "-3"), "kp"),
    (("--out", "{tmp}/m.xml", "--description", "{tmp}/missing.json"), "--description"),
    (("--out", "{tmp}/no/such/folder/m.xml",), "--out"),
])
def test_command_line_refuses_bad_input_in_one_line(tmp_path, args, named):
    done = run(*(a.format(tmp=tmp_path) for a in args))
    assert done.returncode == 2
    lines = done.stderr.strip().splitlines()
    assert named in lines[-1] and "Traceback" not in done.stderr
    assert not (tmp_path / "m.xml").exists() and not list(tmp_path.glob(".mjcf-*"))


def test_command_line_runs_clean_with_warnings_as_errors():
    """runpy finds the command line's module unimported: no RuntimeWarning, so -W error runs clean."""
    done = subprocess.run([sys.executable, "-W", "error", "-m", "ankle_kinematics.mjcf", "--out", "-"],
                          capture_output=True, text=True)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert mujoco.MjModel.from_xml_string(done.stdout).njnt == 16


def random_description(seed, spread=5.0):
    """Both legs' six lengths each up to spread mm off the default, independently."""
    rng = np.random.default_rng(seed)
    return ak.Description({f"{name}{suffix}": value + rng.uniform(-spread, spread)
                           for suffix in ("_l", "_r") for name, value in DEFAULT.items()})


@pytest.mark.parametrize("seed", range(12))
def test_the_rest_state_has_every_loop_closed_for_any_geometry(seed):
    """The model's own state (qpos0, what mj_resetData gives) and its rest keyframe: the zero pose,
    every rod's tip on its foot point by MuJoCo's site positions, the cranks at the command path's
    positions of the zero pose, for geometries up to 5 mm off the default."""
    description = random_description(seed)
    model = load(geometry=description)
    data = mujoco.MjData(model)
    assert model.nkey == 1 and model.key(0).name == "rest"
    np.testing.assert_array_equal(model.key("rest").qpos, model.qpos0)
    mujoco.mj_resetDataKeyframe(model, data, 0)
    for leg in ak.LEGS:
        assert gap(model, data, leg) < 1e-12
        qP0, _ = ak.actuator_positions(leg, np.zeros((1, 2)), geometry=description)
        assert [joint(model, data, f"{leg}_crank{limb}") for limb in (1, 2)] == list(qP0[0])
        assert joint(model, data, f"{leg}_pitch") == joint(model, data, f"{leg}_roll") == 0.0
    # at rest nothing moves the chain apart: a step under gravity with the servos on the rest positions
    data.ctrl[:] = [data.qpos[model.joint(model.actuator(i).trnid[0]).qposadr[0]] for i in range(model.nu)]
    mujoco.mj_step(model, data)
    assert max(np.abs(data.qvel)) < 0.05


def test_joint_limits_crank_stops_and_motor_limits_come_from_the_description():
    description = ak.Description(left={"pitch_range": [-1.0, 0.5], "roll_range": [-0.3, 0.4],
                                       "crank1_torque_limit": 35.0},
                                 right={"crank2_torque_limit": 42.0})
    model = load(geometry=description)
    window = (-math.pi / 2 - 0.3401, math.pi / 2 - 0.3401)
    for leg in ak.LEGS:
        (p0, p1), (r0, r1) = description.joint_range(leg)
        assert list(model.joint(f"{leg}_pitch").range) == [p0, p1] and list(model.joint(f"{leg}_roll").range) == [r0, r1]
        assert model.jnt_limited[model.joint(f"{leg}_pitch").id] and model.jnt_limited[model.joint(f"{leg}_crank1").id]
        # every pose within the limits that the command path solves has its cranks within the stops
        rng = np.random.default_rng(3)
        q = np.column_stack([rng.uniform(p0, p1, 2000), rng.uniform(r0, r1, 2000)])
        qP, status = ak.actuator_positions(leg, q, geometry=description)
        for limb in (1, 2):
            lo, hi = model.joint(f"{leg}_crank{limb}").range
            inside = qP[status == ak.Status.OK, limb - 1]
            assert lo < inside.min() and inside.max() < hi
            assert window[0] - 1e-4 <= lo and hi <= window[1] + 1e-4
            limit = description.torque_limits(leg)[limb - 1] or 50.0
            assert list(model.actuator(f"{leg}_crank{limb}").forcerange) == [-limit, limit]


def test_the_foot_stops_at_its_joint_limit():
    """Servos commanding a pose beyond the description's upper pitch limit: the foot stops at it."""
    description = ak.Description(left={"pitch_range": [-1.0, 0.3]})
    model = load(geometry=description, legs=("left",))
    data = mujoco.MjData(model)
    mujoco.mj_resetDataKeyframe(model, data, 0)
    beyond, status = ak.actuator_positions("left", np.array([[0.6, 0.0]]), geometry=description)
    assert status[0] == ak.Status.OK
    data.ctrl[:] = beyond[0]
    for _ in range(int(1.0 / model.opt.timestep)):
        mujoco.mj_step(model, data)
    pitch = joint(model, data, "left_pitch")
    opened = gap(model, data, "left")
    print(f"pitch held at {pitch:.4f} rad against a limit of 0.3 rad, commanded 0.6 rad; loops open by {opened:.2e} m")
    assert 0.25 < pitch < 0.3 + 0.01
    assert opened < 5e-4  # the cranks' full servo torque presses the foot on its limit through the rods


def test_a_robot_with_the_ankle_attached_saves_and_loads_back():
    """attach, compile, save (MuJoCo writes 6 significant digits), load: the same names, limits and
    keyframes, the rest keyframe's loops closed to that precision, and MuJoCo warns of nothing."""
    import warnings
    description = random_description(0)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        spec = mujoco.MjSpec.from_string(USER_ROBOT)
        frame = attach(spec, "shank", "left", prefix="robot/", geometry=description)
        frame.pos = [0.0, 0.0, -0.05]
        model = spec.compile()
        xml = spec.to_xml()
        back = mujoco.MjModel.from_xml_string(xml)
    for m in (model, back):
        assert [m.joint(i).name for i in range(m.njnt)] == ["root", "knee"] + [
            f"robot/left_{j}" for j in ("pitch", "roll", "crank1", "rod1_y", "rod1_x", "crank2", "rod2_y", "rod2_x")]
        assert [m.equality(i).name for i in range(m.neq)] == ["robot/left_loop1", "robot/left_loop2"]
        assert m.key("robot/left_rest") is not None
        data = mujoco.MjData(m)
        mujoco.mj_resetDataKeyframe(m, data, m.key("robot/left_rest").id)
        assert gap(m, data, "left", prefix="robot/") < (1e-12 if m is model else 2e-6)
    np.testing.assert_allclose(back.jnt_range, model.jnt_range, rtol=1e-5, atol=1e-6)
    np.testing.assert_allclose(back.qpos0, model.qpos0, rtol=1e-5, atol=1e-6)
