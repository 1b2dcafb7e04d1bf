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
WORKSPACE = ((-1.2, 0.6), (-0.35, 0.35))
MESSAGES = ["ErrorID00 : Cannot solved !", "ErrorID01 : Cannot solved !", "ErrorID02 : !!!!!!limb1 !",
            "ErrorID03 : !!!!!!limb1 !", "ErrorID04 : !!!!!!limb2 !", "ErrorID05 : !!!!!!limb2 !",
            "ErrorID06 : !!!!!!limb1 out of range !", "ErrorID07 : !!!!!!limb2 out of range !"]


# ---- Reference: the model of one limb, solved another way ----

def side_y(leg, limb):
    """y of pivot and foot point: on the left leg limb 1 sits at -AB; the right leg is its mirror."""
    return -AB if (limb == 1) == (leg == "left") else AB


def foot_points(leg, limb, q):
    """Foot point of the limb in the shank frame for joint poses q (N, 2): roll first, pitch second."""
    pitch, roll = q[:, 0] - PITCH_OFFSET, q[:, 1]
    x, y, z = -31.57, side_y(leg, limb), 15.12
    y1, z1 = np.cos(roll) * y - np.sin(roll) * z, np.sin(roll) * y + np.cos(roll) * z
    return np.stack([np.cos(pitch) * x + np.sin(pitch) * z1, y1, -np.sin(pitch) * x + np.cos(pitch) * z1], axis=1)


def crank_ends(leg, limb, alpha):
    return np.stack([-BC * np.cos(alpha), np.full_like(alpha, side_y(leg, limb)), OA[limb] + BC * np.sin(alpha)],
                    axis=1)


def rod_lengths(leg, limb, q, alpha):
    return np.linalg.norm(foot_points(leg, limb, q) - crank_ends(leg, limb, alpha), axis=1)


def reference_cranks(leg, limb, q):
    """Crank angle in [-pi/2, pi/2] that closes the limb's rod, or NaN: the rod's sphere meets the
    crank's circle where A cos(a - phi) = b; atan2 and acos give the roots, Newton steps on the
    rod length polish them."""
    Q = foot_points(leg, limb, q)
    dx, dz = Q[:, 0], Q[:, 2] - OA[limb]
    # |Q - C|^2 = L^2 with C = pivot + BC (-cos a, 0, sin a):
    # 2 BC (dx cos a - dz sin a) = L^2 - |Q - pivot|^2 - BC^2
    rhs = ROD[limb] ** 2 - (dx ** 2 + (Q[:, 1] - side_y(leg, limb)) ** 2 + dz ** 2) - BC ** 2
    A = 2 * BC * np.hypot(dx, dz)
    phi = np.arctan2(-dz, dx)
    with np.errstate(invalid="ignore"):
        spread = np.arccos(rhs / A)
    best = np.full(len(q), np.nan)
    for a in (phi + spread, phi - spread):
        a = np.angle(np.exp(1j * a))
        for _ in range(3):
            C = crank_ends(leg, limb, a)
            u = Q - C
            f = np.sum(u * u, axis=1) - ROD[limb] ** 2
            dC = np.stack([BC * np.sin(a), np.zeros_like(a), BC * np.cos(a)], axis=1)
            a = a + f / (2 * np.sum(u * dC, axis=1))
        inside = np.abs(a) <= math.pi / 2
        best = np.where(inside & np.isnan(best), a, best)
    return best


def reference_actuators(leg, q):
    return np.stack([reference_cranks(leg, 1, q), reference_cranks(leg, 2, q)], axis=1) - CRANK_OFFSET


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
    for limb in (1, 2):
        assert np.max(np.abs(rod_lengths(leg, limb, back, qP[:, limb - 1] + CRANK_OFFSET) - ROD[limb])) < 1e-9

    # and from the reference's actuator positions, which the module did not compute
    again, closed = ak.joint_positions(leg, reference)
    assert np.all(closed == ak.Status.OK)
    assert np.max(np.abs(again - q)) < 1e-12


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
        ("SINGULAR", 11)]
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
    ("left", [["a", "b"]], {}, ValueError),
    ("left", Q, {"geometry": NoGeometry()}, TypeError),
    ("right", Q, {"geometry": NaNGeometry()}, ValueError),
], ids=["leg-case", "leg-empty", "leg-None", "leg-int", "shape-2", "shape-3x3", "shape-3d", "scalar", "strings",
        "geometry-missing", "geometry-nan"])
def test_bad_arguments_raise(call, leg, q, kw, error):
    with pytest.raises(error):
        call(leg, q, **kw)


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
    qP = np.array([[1.1, -1.3], [-1.3, 1.1], [0.2, 0.2]])
    for leg in ak.LEGS:
        q, status = ak.joint_positions(leg, qP)
        assert list(status) == [ak.Status.NOT_CONVERGED, ak.Status.NOT_CONVERGED, ak.Status.OK]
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
