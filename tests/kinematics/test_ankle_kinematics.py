"""ankle_kinematics against an independent loop-closure reference written here from the mechanism
model, against daltlib_python bit for bit where both compute the same thing, and with bad input.
daltlib_python's messages go to the native standard output, so they are read through capfd."""

import concurrent.futures
import enum
import math

import numpy as np
import pytest

import ankle_kinematics as ak
from daltlib_python import funcDaltrans

PITCH_OFFSET, CRANK_OFFSET = 0.10663, 0.3401
BC, AB = 35.0, 29.81625
OA = {1: 290.0, 2: 220.0}
ROD = {1: 290.0, 2: 220.0}
FOOT_X, FOOT_Y, FOOT_Z = -31.57, 29.81625, 15.12  # foot points; the geometry's lengths do not move them
DEFAULT = {"BC": BC, "OA1": OA[1], "OA2": OA[2], "C1P1": ROD[1], "C2P2": ROD[2], "AB": AB}
WORKSPACE = ((-1.2, 0.6), (-0.35, 0.35))
ENLARGED = ((-1.4, 0.8), (-0.55, 0.55))  # the workspace and 0.2 rad on each side
MESSAGES = ["ErrorID00 : Cannot solved !", "ErrorID01 : Cannot solved !", "ErrorID02 : !!!!!!limb1 !",
            "ErrorID03 : !!!!!!limb1 !", "ErrorID04 : !!!!!!limb2 !", "ErrorID05 : !!!!!!limb2 !",
            "ErrorID06 : !!!!!!limb1 out of range !", "ErrorID07 : !!!!!!limb2 out of range !"]


# ---- Reference: the model of one limb, solved another way ----

def side(leg, limb):
    """Sign of y of pivot and foot point: on the left leg limb 1 sits at -y; the right leg is its mirror."""
    return -1.0 if (limb == 1) == (leg == "left") else 1.0


def foot_points(leg, limb, q):
    """Foot point of the limb in the shank frame for joint poses q (N, 2): roll first, pitch second."""
    pitch, roll = q[:, 0] - PITCH_OFFSET, q[:, 1]
    x, y, z = FOOT_X, side(leg, limb) * FOOT_Y, FOOT_Z
    y1, z1 = np.cos(roll) * y - np.sin(roll) * z, np.sin(roll) * y + np.cos(roll) * z
    return np.stack([np.cos(pitch) * x + np.sin(pitch) * z1, y1, -np.sin(pitch) * x + np.cos(pitch) * z1], axis=1)


def crank_ends(leg, limb, alpha, g=DEFAULT):
    return np.stack([-g["BC"] * np.cos(alpha), np.full_like(alpha, side(leg, limb) * g["AB"]),
                     g[f"OA{limb}"] + g["BC"] * np.sin(alpha)], axis=1)


def rod_lengths(leg, limb, q, alpha, g=DEFAULT):
    return np.linalg.norm(foot_points(leg, limb, q) - crank_ends(leg, limb, alpha, g), axis=1)


def reference_cranks(leg, limb, q, g=DEFAULT, both=False):
    """Crank angle in [-pi/2, pi/2] that closes the limb's rod, or NaN: the rod's sphere meets the
    crank's circle where A cos(a - phi) = b; atan2 and acos give the roots, Newton steps on the
    rod length polish them. both: the two roots, each NaN outside the window."""
    Q = foot_points(leg, limb, q)
    BCg, L = g["BC"], g[f"C{limb}P{limb}"]
    dx, dz = Q[:, 0], Q[:, 2] - g[f"OA{limb}"]
    # |Q - C|^2 = L^2 with C = pivot + BC (-cos a, 0, sin a):
    # 2 BC (dx cos a - dz sin a) = L^2 - |Q - pivot|^2 - BC^2
    rhs = L ** 2 - (dx ** 2 + (Q[:, 1] - side(leg, limb) * g["AB"]) ** 2 + dz ** 2) - BCg ** 2
    A = 2 * BCg * np.hypot(dx, dz)
    phi = np.arctan2(-dz, dx)
    with np.errstate(invalid="ignore"):
        spread = np.arccos(rhs / A)
    best, roots = np.full(len(q), np.nan), []
    for a in (phi + spread, phi - spread):
        a = np.angle(np.exp(1j * a))
        for _ in range(3):
            C = crank_ends(leg, limb, a, g)
            u = Q - C
            f = np.sum(u * u, axis=1) - L ** 2
            dC = np.stack([BCg * np.sin(a), np.zeros_like(a), BCg * np.cos(a)], axis=1)
            a = a + f / (2 * np.sum(u * dC, axis=1))
        inside = np.abs(a) <= math.pi / 2
        best = np.where(inside & np.isnan(best), a, best)
        roots.append(np.where(inside, a, np.nan))
    return np.stack(roots, axis=1) if both else best


def reference_actuators(leg, q, g=DEFAULT):
    return np.stack([reference_cranks(leg, 1, q, g), reference_cranks(leg, 2, q, g)], axis=1) - CRANK_OFFSET


def grid(pitch, roll, n_pitch, n_roll):
    P, R = np.meshgrid(np.linspace(*pitch, n_pitch), np.linspace(*roll, n_roll), indexing="ij")
    return np.stack([P.ravel(), R.ravel()], axis=1)


def workspace_poses(leg, n_random=4000):
    rng = np.random.default_rng(1 if leg == "left" else 2)
    random = np.stack([rng.uniform(*WORKSPACE[0], n_random), rng.uniform(*WORKSPACE[1], n_random)], axis=1)
    return np.concatenate([grid(*WORKSPACE, 241, 95), random])


# ---- Exactness ----

@pytest.mark.parametrize("leg", ak.LEGS)
def test_exact_estimate_inverts_actuator_positions(leg):
    q = workspace_poses(leg)
    qP, status = ak.actuator_positions(leg, q)
    reached = status == 0
    assert reached.mean() > 0.99
    q, qP = q[reached], qP[reached]

    reference = reference_actuators(leg, q)
    assert np.max(np.abs(qP - reference)) < 1e-12

    back, closed = ak.joint_positions(leg, qP)
    assert np.all(closed == ak.Status.OK)
    assert np.max(np.abs(back - q)) < 1e-12
    # exact to rounding, not only within the tolerance: Newton stopped a step early leaves 1e-13
    # and more (here 6e-16 on average, 7e-15 at worst)
    assert np.mean(np.abs(back - q)) < 2e-15 and np.max(np.abs(back - q)) < 5e-14
    for limb in (1, 2):
        assert np.max(np.abs(rod_lengths(leg, limb, back, qP[:, limb - 1] + CRANK_OFFSET) - ROD[limb])) < 1e-9

    # and from the reference's actuator positions, which the module did not compute
    again, closed = ak.joint_positions(leg, reference)
    assert np.all(closed == ak.Status.OK)
    assert np.max(np.abs(again - q)) < 1e-12


class Geometry:
    """Both legs' lengths as funcDaltrans's attributes, from one dict."""

    def __init__(self, lengths):
        self.lengths = dict(lengths)
        for name, value in lengths.items():
            setattr(self, name + "_l", value)
            setattr(self, name + "_r", value)


def perturbed(seed, corners=False):
    """A geometry whose six lengths differ from the default by up to 2 mm (exactly 2 at corners)."""
    rng = np.random.default_rng(seed)
    step = rng.choice([-2.0, 2.0], 6) if corners else rng.uniform(-2.0, 2.0, 6)
    return {name: value + d for (name, value), d in zip(DEFAULT.items(), step)}


GEOMETRIES = {
    "default": DEFAULT,
    "OA1+1": dict(DEFAULT, OA1=291.0),
    "BC+1": dict(DEFAULT, BC=36.0),
    "OA1-2": dict(DEFAULT, OA1=288.0),
    "C2P2+2": dict(DEFAULT, C2P2=222.0),
    "random-1": perturbed(1),
    "random-2": perturbed(2),
    "random-3": perturbed(3),
    "corner-4": perturbed(4, corners=True),
    "corner-5": perturbed(5, corners=True),
}


@pytest.mark.parametrize("name", GEOMETRIES)
@pytest.mark.parametrize("leg", ak.LEGS)
def test_exact_estimate_over_the_enlarged_workspace(leg, name):
    """Every pose of a 0.01 rad grid and of random draws over the workspace enlarged by 0.2 rad that
    actuator_positions solves comes back to 1e-12 rad, for the default geometry and geometries up to
    2 mm off it; the actuator positions themselves agree with the reference model. No pose there is
    near the singular curve, so none may be reported SINGULAR."""
    g = GEOMETRIES[name]
    rng = np.random.default_rng(len(name) + (0 if leg == "left" else 100))
    random = np.stack([rng.uniform(*ENLARGED[0], 3000), rng.uniform(*ENLARGED[1], 3000)], axis=1)
    q = np.concatenate([grid(*ENLARGED, 221, 111), random])
    qP, status = ak.actuator_positions(leg, q, geometry=Geometry(g))
    solved = status == ak.Status.OK
    assert solved.mean() > 0.8  # the corners of the enlarged workspace lie beyond the rods' reach
    q, qP = q[solved], qP[solved]
    for limb in (1, 2):  # where both of a limb's roots lie in the window, the transform's rule picks one
        roots = reference_cranks(leg, limb, q, g, both=True) - CRANK_OFFSET
        assert np.max(np.nanmin(np.abs(roots - qP[:, limb - 1:limb]), axis=1)) < 1e-12
    back, status = ak.joint_positions(leg, qP, geometry=Geometry(g))
    assert np.all(status == ak.Status.OK), np.unique(status, return_counts=True)
    assert np.max(np.abs(back - q)) < 1e-12


@pytest.mark.parametrize("leg, q, geometry", [
    ("left", (-1.2, -0.35), dict(DEFAULT, OA1=291.0)),  # the network's start is 20-100 mrad off
    ("left", (0.69, -0.23), DEFAULT),  # just outside the workspace
    ("left", (0.48, 0.44), DEFAULT),
    ("right", (-1.2, 0.35), dict(DEFAULT, OA1=291.0)),  # the same, mirrored
    ("right", (0.69, 0.23), DEFAULT),
])
def test_exact_estimate_reaches_poses_three_steps_did_not(leg, q, geometry):
    qP, status = ak.actuator_positions(leg, [q], geometry=Geometry(geometry))
    assert status[0] == ak.Status.OK
    back, status = ak.joint_positions(leg, qP, geometry=Geometry(geometry))
    assert status[0] == ak.Status.OK
    np.testing.assert_allclose(back[0], q, rtol=0, atol=1e-12)


@pytest.mark.parametrize("leg", ak.LEGS)
def test_warm_start_replaces_the_network(leg):
    q = workspace_poses(leg, 500)
    qP, status = ak.actuator_positions(leg, q)
    q, qP = q[status == 0], qP[status == 0]
    rng = np.random.default_rng(9)
    for offset in (0.0, 0.05):  # from the pose itself, and from 50 mrad off it
        back, status = ak.joint_positions(leg, qP, q0=q + rng.uniform(-offset, offset, q.shape))
        assert np.all(status == ak.Status.OK)
        assert np.max(np.abs(back - q)) < 1e-12
    start = q[:3].copy()
    start[1, 0] = math.nan  # a start that is not finite is no start: the network's estimate serves
    back, status = ak.joint_positions(leg, qP[:3], q0=start)
    assert list(status) == [ak.Status.OK] * 3 and np.max(np.abs(back - q[:3])) < 1e-12
    with pytest.raises(ValueError, match="q0"):
        ak.joint_positions(leg, qP[:3], q0=q[:2])


def singular_pitch(leg, roll, lo, hi, det):
    """Pitch in [lo, hi] where det(roll, pitch) changes sign, by bisection down to adjacent doubles."""
    f_lo = det(np.array([[lo, roll]]))[0]
    assert f_lo * det(np.array([[hi, roll]]))[0] < 0
    while True:
        mid = 0.5 * (lo + hi)
        if mid in (lo, hi):
            return lo, hi
        f = det(np.array([[mid, roll]]))[0]
        if f * f_lo > 0:
            lo, f_lo = mid, f
        else:
            hi = mid


@pytest.mark.parametrize("leg", ak.LEGS)
def test_capacities_at_a_singular_pose(leg):
    """The torque capacity collapses continuously to 0 at det J = 0 and SINGULAR says so there; the
    speed capacity stays finite and continuous through it. The singular pose is found twice: on the
    reference model's Jacobian (finite differences of its cranks), and to the last bit on the
    module's own, and the two agree."""
    roll = 0.04 if leg == "left" else -0.04
    ref_lo, ref_hi = singular_pitch(leg, roll, -1.50, -1.43, lambda q: np.linalg.det(reference_jacobian(leg, q)))
    lo, hi = singular_pitch(leg, roll, -1.50, -1.43, lambda q: np.linalg.det(ak.jacobian(leg, q)[0]))
    assert abs(lo - ref_lo) < 1e-6 and abs(lo - (-1.4636915248664706)) < 1e-9
    at = np.array([[lo, roll], [hi, roll]])
    torque, status = ak.torque_capacity(leg, at)
    assert np.all(status == ak.Status.SINGULAR) and np.all(torque < 1e-9)
    speed, status = ak.speed_capacity(leg, at, 6.0)
    assert np.all(status == ak.Status.SINGULAR) and np.all(np.isfinite(speed)) and np.all(speed > 0)
    _, status = ak.joint_positions(leg, ak.actuator_positions(leg, at)[0])
    assert np.all(status == ak.Status.SINGULAR)

    # 1e-7 rad beside it still SINGULAR, the capacity small but not zero; 2e-3 and 4e-3 rad beside it,
    # on either side, past SINGULAR_SINE: regular, and the capacity grows in proportion.
    for sign in (-1, 1):
        near = np.array([[lo + sign * 1e-7, roll]])
        torque, status = ak.torque_capacity(leg, near)
        assert status[0] == ak.Status.SINGULAR and 0 < torque.min() < 1e-4
        np.testing.assert_allclose(ak.speed_capacity(leg, near, 6.0)[0][0], speed[0], rtol=1e-4)
        beside = np.array([[lo + sign * 2e-3, roll], [lo + sign * 4e-3, roll]])
        torque, status = ak.torque_capacity(leg, beside)
        assert np.all(status == ak.Status.OK)
        roll_capacity = torque[:, 1]
        assert 0 < roll_capacity[0] < 1  # the pitch capacity is back at tens of N m
        np.testing.assert_allclose(roll_capacity[1], 2 * roll_capacity[0], rtol=2e-2)
        # and equal to the reference's inverse, limit / max |row of J^-1|
        inv = np.linalg.inv(reference_jacobian(leg, beside[:1], h=1e-7))[0]
        np.testing.assert_allclose(torque[0], 50.0 / np.max(np.abs(inv), axis=1), rtol=0.05)


@pytest.mark.parametrize("leg", ak.LEGS)
def test_torque_capacity_is_the_inverse_away_from_singular_poses(leg):
    """limit |det J| / max |row of adj J| against limit / max |row of J^-1| on the module's own J:
    the same to 1e-13 relative (a few roundings) wherever J is regular."""
    q = grid(*ENLARGED, 45, 23)
    J, _, status = ak.jacobian(leg, q)
    ok = status == 0
    torque, st = ak.torque_capacity(leg, q[ok])
    assert np.all(st == ak.Status.OK)
    inv = np.linalg.inv(J[ok])
    for axis in (0, 1):
        np.testing.assert_allclose(torque[:, axis], 50.0 / np.max(np.abs(inv[:, axis, :]), axis=1), rtol=1e-13)


@pytest.mark.parametrize("leg", ak.LEGS)
def test_exact_estimate_finds_the_poses_the_network_loses(leg):
    q = grid(WORKSPACE[0], WORKSPACE[1], 361, 141)
    qP, status = ak.actuator_positions(leg, q)
    q, qP = q[status == 0], qP[status == 0]
    network, _ = ak.joint_positions(leg, qP, exact=False)
    _, refused = ak.actuator_positions(leg, network)
    lost = refused != 0
    assert 0 < lost.sum() < 0.01 * len(q)
    exact, closed = ak.joint_positions(leg, qP[lost])
    assert np.all(closed == ak.Status.OK)
    assert np.max(np.abs(exact - q[lost])) < 1e-12
    _, again = ak.actuator_positions(leg, exact)
    assert np.all(again == 0)


def test_legs_mirror_each_other():
    """The right ankle is the left one mirrored in the x-z plane: same cranks for the opposite roll."""
    q = workspace_poses("left", 500)
    mirrored = q * [1, -1]
    left, _ = ak.actuator_positions("left", q)
    right, _ = ak.actuator_positions("right", mirrored)
    np.testing.assert_allclose(left, right, atol=1e-12)
    left_back, _ = ak.joint_positions("left", left)
    right_back, _ = ak.joint_positions("right", left)
    np.testing.assert_allclose(left_back, right_back * [1, -1], atol=1e-12)


# ---- Bit for bit with daltlib_python ----

def sample_view(n=600):
    """Poses over a view wider than the workspace, failures of the command path included."""
    rng = np.random.default_rng(5)
    return np.stack([rng.uniform(-1.6, 1.0, n), rng.uniform(-0.8, 0.8, n)], axis=1)


def four(leg, pair):
    v = np.zeros(4)
    v[0:2] = pair if leg == "left" else 0
    v[2:4] = pair if leg == "right" else 0
    return v


def leg_pair(leg, v):
    return v[0:2] if leg == "left" else v[2:4]


@pytest.mark.parametrize("leg", ak.LEGS)
def test_actuator_positions_are_the_command_paths_bit_for_bit(leg, capfd):
    t = funcDaltrans()
    t.BC_l, t.AB_l, t.OA2_r, t.C1P1_r = 36.0, 30.5, 221.0, 289.0  # a geometry of its own
    q = sample_view()
    z = np.zeros(4)
    for geometry in (None, t):
        qP, status = ak.actuator_positions(leg, q, geometry=geometry)
        assert capfd.readouterr().out == ""  # the batch prints nothing
        solve = funcDaltrans() if geometry is None else t
        failures = 0
        for pose, mine, st in zip(q, qP, status):
            solve.set_s_des(four(leg, pose), z, z)
            ok = solve.calcJointPosRefLeft() if leg == "left" else solve.calcJointPosRefRight()
            line = capfd.readouterr().out
            assert ok == (st == 0), pose
            if ok:
                assert leg_pair(leg, solve.get_p_des()[1]).tobytes() == mine.tobytes(), pose
            else:
                failures += 1
                assert line == MESSAGES[st - 1] + "\n", pose
                assert np.all(np.isnan(mine))
        assert failures > 50


@pytest.mark.parametrize("leg", ak.LEGS)
def test_network_alone_is_the_estimation_path_bit_for_bit(leg):
    rng = np.random.default_rng(8)
    qP = rng.uniform(-1.3, 1.1, (800, 2))
    q, status = ak.joint_positions(leg, qP, exact=False)
    assert np.all(status == ak.Status.OK)
    t = funcDaltrans()
    z = np.zeros(4)
    for a, mine in zip(qP, q):
        t.set_p_est(four(leg, a), z, z)
        t.calcFK()
        assert leg_pair(leg, t.get_s_state()[1]).tobytes() == mine.tobytes(), a


@pytest.mark.parametrize("leg", ak.LEGS)
def test_jacobian_is_what_calcJ_stores(leg, capfd):
    q = sample_view(300)
    J, cond, status = ak.jacobian(leg, q)
    _, reference_status = ak.actuator_positions(leg, q)
    np.testing.assert_array_equal(status, reference_status)
    t = funcDaltrans()
    z = np.zeros(4)
    for pose, mine, st in zip(q[status == 0], J[status == 0], status[status == 0]):
        rows = []
        for unit in ([1.0, 0.0], [0.0, 1.0]):
            # J^T e_k is row k of J, exactly: the estimated joint torque for a unit crank torque
            t.set_p_est(z, z, four(leg, unit))
            t.setSState(four(leg, pose))
            t.calcJointPosEst()
            t.calcIK()
            rows.append(np.array(getattr(t, "torS_l_est" if leg == "left" else "torS_r_est")))
        assert np.stack(rows).tobytes() == mine.tobytes(), pose
    capfd.readouterr()
    good = status == 0
    np.testing.assert_allclose(cond[good], np.linalg.cond(J[good]), rtol=1e-12)
    assert np.all(np.isnan(J[~good])) and np.all(np.isnan(cond[~good]))


# ---- Capacities against the reference ----

def reference_jacobian(leg, q, h=1e-6):
    """Central differences of the reference crank angles: (crank rates) = J (pitch rate, roll rate)."""
    cols = []
    for k in (0, 1):
        d = np.zeros(2)
        d[k] = h
        cols.append((reference_actuators(leg, q + d) - reference_actuators(leg, q - d)) / (2 * h))
    return np.stack(cols, axis=2)


@pytest.mark.parametrize("leg", ak.LEGS)
def test_capacities_against_finite_differences(leg):
    q = grid((-1.15, 0.5), (-0.3, 0.3), 23, 9)
    J = reference_jacobian(leg, q)
    np.testing.assert_allclose(ak.jacobian(leg, q)[0], J, atol=1e-8)
    inv = np.linalg.inv(J)  # crank torques for joint torque tau: inv^T tau
    torque, st = ak.torque_capacity(leg, q)
    assert np.all(st == 0)
    for axis in (0, 1):
        expected = 50.0 / np.max(np.abs(inv[:, axis, :]), axis=1)
        np.testing.assert_allclose(torque[:, axis], expected, rtol=1e-7)
        speed, _ = ak.speed_capacity(leg, q, 6.0)
        np.testing.assert_allclose(speed[:, axis], 6.0 / np.max(np.abs(J[:, :, axis]), axis=1), rtol=1e-7)
    doubled, _ = ak.torque_capacity(leg, q, limit=100.0)
    np.testing.assert_allclose(doubled, 2 * torque, rtol=1e-15)


# ---- Statuses ----

def test_status_table():
    """One vocabulary for every function: values 1-8 are 1 + the number of the transform's ErrorID line."""
    assert [(s.name, int(s)) for s in ak.Status] == [
        ("OK", 0), ("LIMB1_UNREACHABLE", 1), ("LIMB2_UNREACHABLE", 2), ("LIMB1_ROOT_A_OUT_OF_RANGE", 3),
        ("LIMB1_ROOT_B_OUT_OF_RANGE", 4), ("LIMB2_ROOT_A_OUT_OF_RANGE", 5), ("LIMB2_ROOT_B_OUT_OF_RANGE", 6),
        ("LIMB1_NO_ROOT_IN_WINDOW", 7), ("LIMB2_NO_ROOT_IN_WINDOW", 8), ("NOT_FINITE", 9), ("NOT_CONVERGED", 10),
        ("SINGULAR", 11), ("NO_POSE", 12), ("AMBIGUOUS", 13)]
    assert issubclass(ak.Status, enum.IntEnum)


def test_default_geometry_is_a_fresh_funcDaltrans():
    from ankle_kinematics import _core
    t = funcDaltrans()
    for leg, suffix in (("left", "_l"), ("right", "_r")):
        assert {name: getattr(t, name + suffix) for name in _core.LENGTHS} == _core.DEFAULT_GEOMETRY
        q = workspace_poses(leg, 200)
        np.testing.assert_array_equal(ak.actuator_positions(leg, q)[0], ak.actuator_positions(leg, q, geometry=t)[0])


# ---- Bad input ----

Q = np.zeros((3, 2))
CALLS = {
    "actuator_positions": lambda leg, q, **kw: ak.actuator_positions(leg, q, **kw),
    "joint_positions": lambda leg, q, **kw: ak.joint_positions(leg, q, **kw),
    "joint_positions_network": lambda leg, q, **kw: ak.joint_positions(leg, q, exact=False, **kw),
    "jacobian": lambda leg, q, **kw: ak.jacobian(leg, q, **kw),
    "torque_capacity": lambda leg, q, **kw: ak.torque_capacity(leg, q, **kw),
    "speed_capacity": lambda leg, q, **kw: ak.speed_capacity(leg, q, 5.0, **kw),
}


class NoGeometry:
    BC_l = 35.0


class NaNGeometry:
    BC_r, OA1_r, OA2_r, C1P1_r, C2P2_r, AB_r = 35.0, 290.0, math.nan, 290.0, 220.0, 29.8


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("leg, q, kw, error", [
    ("Left", Q, {}, ValueError),
    ("", Q, {}, ValueError),
    (None, Q, {}, ValueError),
    (0, Q, {}, ValueError),
    ("left", np.zeros(2), {}, ValueError),
    ("left", np.zeros((3, 3)), {}, ValueError),
    ("left", np.zeros((2, 2, 2)), {}, ValueError),
    ("left", np.float64(0.1), {}, ValueError),
    ("left", [["a", "b"]], {}, TypeError),
    ("left", Q, {"geometry": NoGeometry()}, TypeError),
    ("right", Q, {"geometry": NaNGeometry()}, ValueError),
], ids=["leg-case", "leg-empty", "leg-None", "leg-int", "shape-2", "shape-3x3", "shape-3d", "scalar", "strings",
        "geometry-missing", "geometry-nan"])
def test_bad_arguments_raise(call, leg, q, kw, error):
    with pytest.raises(error):
        call(leg, q, **kw)


NOT_POSES = {
    "complex": (np.array([[0.2 + 5j, 0.1]]), TypeError, "complex"),
    "complex-list": ([[0.2 + 0j, 0.1]], TypeError, "complex"),
    "strings": ([["0.2", "0.1"]], TypeError, "<U"),
    "bytes": (np.array([[b"0.2", b"0.1"]]), TypeError, "S3"),
    "datetime64": (np.array([["2026-01-01", "2026-01-02"]], dtype="datetime64[D]"), TypeError, "datetime64"),
    "timedelta64": (np.array([[1, 2]], dtype="timedelta64[s]"), TypeError, "timedelta64"),
    "None-inside": ([[None, 0.1]], TypeError, "object"),
    "bools": (np.array([[True, False]]), TypeError, "bool"),
    "None": (None, TypeError, "got None"),
    "0-d": (np.float64(0.1), ValueError, r"shape \(\)"),
    "1-d": (np.zeros(2), ValueError, r"shape \(2,\)"),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
@pytest.mark.parametrize("value, error, message", NOT_POSES.values(), ids=NOT_POSES.keys())
def test_input_that_is_not_a_pose_is_refused(call, value, error, message):
    """Each function names the argument and what it really got, for every kind of non-pose."""
    with pytest.raises(error, match=message) as e:
        call("left", value)
    assert str(e.value).startswith("q must") or str(e.value).startswith("qP must")


@pytest.mark.parametrize("kw, error", [
    ({"exact": "no"}, TypeError), ({"exact": 1}, TypeError), ({"exact": None}, TypeError),
    ({"q0": [["0", "0"]]}, TypeError), ({"q0": np.zeros(2)}, ValueError),
    ({"joint_range": "wide"}, TypeError), ({"joint_range": (-1.0, 1.0)}, TypeError),
    ({"joint_range": ((-1, 1), ("-1", "1"))}, TypeError), ({"joint_range": ((-1, 1), (-1,))}, TypeError),
    ({"joint_range": ((0.1, 1.0), (-0.5, 0.5))}, ValueError), ({"joint_range": ((1.0, -1.0), (-0.5, 0.5))}, ValueError),
    ({"joint_range": ((-4.0, 1.0), (-0.5, 0.5))}, ValueError), ({"joint_range": ((-1, 1), (-0.5, math.nan))}, ValueError),
], ids=["exact-str", "exact-int", "exact-None", "q0-strings", "q0-1-d", "range-str", "range-flat", "range-strings",
        "range-ragged", "range-without-zero", "range-upside-down", "range-beyond-pi", "range-nan"])
def test_joint_positions_refuses_flags_and_starts_that_are_not_what_they_say(kw, error):
    with pytest.raises(error, match=next(iter(kw))):
        ak.joint_positions("left", np.zeros((1, 2)), **kw)


@pytest.mark.parametrize("limit", [True, np.bool_(False), "50", 50 + 0j, None, [50.0]])
def test_limits_that_are_not_real_numbers_raise_type_error(limit):
    for f in (ak.torque_capacity, ak.speed_capacity):
        with pytest.raises(TypeError, match="limit"):
            f("left", Q, limit)


def test_real_numeric_dtypes_still_convert():
    q = np.array([[0, 0], [1, 0], [-1, 0]])
    expected, _ = ak.actuator_positions("left", q.astype(np.float64))
    for dtype in (np.int8, np.int32, np.int64, np.uint8, np.float32, np.float16):
        values = q.astype(dtype) if dtype != np.uint8 else np.abs(q).astype(dtype)
        reference = expected if dtype != np.uint8 else ak.actuator_positions("left", np.abs(q).astype(float))[0]
        np.testing.assert_array_equal(ak.actuator_positions("left", values)[0], reference)
    for limit in (50, np.int32(50), np.float32(50.0)):
        np.testing.assert_array_equal(ak.torque_capacity("left", q, limit)[0], ak.torque_capacity("left", q, 50.0)[0])
    assert ak.joint_positions("left", np.zeros((1, 2)), exact=np.bool_(True))[1][0] == ak.Status.OK


@pytest.mark.parametrize("limit", [0.0, -50.0, math.nan, math.inf])
def test_bad_limits_raise(limit):
    with pytest.raises(ValueError):
        ak.torque_capacity("left", Q, limit)
    with pytest.raises(ValueError):
        ak.speed_capacity("left", Q, limit)


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_empty_batch_gives_empty_results(call):
    for leg in ak.LEGS:
        *values, status = call(leg, np.zeros((0, 2)))
        assert status.shape == (0,) and status.dtype == np.int32
        for v in values:
            assert v.shape[0] == 0 and v.dtype == np.float64
    J, cond, _ = ak.jacobian("left", np.zeros((0, 2)))
    assert J.shape == (0, 2, 2) and cond.shape == (0,)


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_non_finite_poses_are_not_finite_in_every_function(bad, capfd):
    q = np.array([[0.1, 0.0], [bad, 0.0], [0.0, bad], [0.2, 0.1], [bad, bad]])
    expected = [ak.Status.OK, ak.Status.NOT_FINITE, ak.Status.NOT_FINITE, ak.Status.OK, ak.Status.NOT_FINITE]
    for leg in ak.LEGS:
        for name, call in CALLS.items():
            *values, status = call(leg, q)
            assert list(status) == expected, name
            for v in values:
                assert np.all(np.isnan(v[status != 0])) and np.all(np.isfinite(v[status == 0])), name
    assert capfd.readouterr().out == ""


def test_actuator_positions_of_no_pose_are_not_closed():
    """Cranks pulling the foot apart: no pose of the robot's assembly mode maps near them."""
    qP = np.array([[1.1, -1.3], [-1.3, 1.1], [0.2, 0.2]])
    for leg in ak.LEGS:
        q, status = ak.joint_positions(leg, qP)
        assert list(status) == [ak.Status.NO_POSE, ak.Status.NO_POSE, ak.Status.OK]
        assert np.all(np.isnan(q[:2]))


def test_any_layout_and_type_of_input_gives_the_same_result():
    q = workspace_poses("left", 50)[::7]
    expected, _ = ak.actuator_positions("left", q)
    for variant in (q.tolist(), np.asfortranarray(q), np.concatenate([q, q], axis=1)[:, :2],
                    np.ascontiguousarray(q[::-1])[::-1]):
        np.testing.assert_array_equal(ak.actuator_positions("left", variant)[0], expected)
    ints = np.array([[0, 0], [1, 0]])
    np.testing.assert_array_equal(ak.actuator_positions("right", ints)[0],
                                  ak.actuator_positions("right", ints.astype(float))[0])


def test_calls_from_several_threads_agree():
    q = workspace_poses("right", 20000)
    qP, _ = ak.actuator_positions("right", q)
    expected, _ = ak.joint_positions("right", qP)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda _: ak.joint_positions("right", qP)[0], range(8)))
    for r in results:
        np.testing.assert_array_equal(r, expected)
