"""What the exact estimate's statuses claim, held against the independent closed-chain model of
closed_chain.py within the same joint range: OK only for the robot's own pose, AMBIGUOUS only where
the model finds two of them, NO_POSE only where it finds none, over random geometries up to 2 and
5 mm off the default, far warm starts, other joint ranges and actuator positions no pose has; and
the one singularity measure."""

import math

import numpy as np
import pytest

import ankle_kinematics as ak
from closed_chain import CRANK_OFFSET, DEFAULT, WINDOW
from closed_chain import Ankle as Model

S = ak.Status
WORKSPACE = ((-1.2, 0.6), (-0.35, 0.35))
ENLARGED = ((-1.4, 0.8), (-0.55, 0.55))


def Ankle(leg, lengths=DEFAULT, joint_range=ak.JOINT_RANGE):
    """The model's robot within the joint range the estimate is asked for (the default one)."""
    return Model(leg, lengths, mode_step=0.01, joint_range=joint_range)


class Geometry:
    """Both legs' lengths as funcDaltrans's attributes."""

    def __init__(self, lengths):
        for name, value in lengths.items():
            setattr(self, name + "_l", value)
            setattr(self, name + "_r", value)


def grid(pitch, roll, step):
    P, R = np.meshgrid(np.arange(pitch[0], pitch[1] + step / 2, step), np.arange(roll[0], roll[1] + step / 2, step),
                       indexing="ij")
    return np.stack([P.ravel(), R.ravel()], axis=1)


def perturbed(seed, spread=2.0):
    rng = np.random.default_rng(seed)
    return {name: value + d for (name, value), d in zip(DEFAULT.items(), rng.uniform(-spread, spread, 6))}


def round_trip(leg, q, lengths, **kw):
    """Poses -> actuator positions -> exact estimate, for the poses the command path solves."""
    g = Geometry(lengths)
    qP, status = ak.actuator_positions(leg, q, geometry=g)
    q, qP = q[status == S.OK], qP[status == S.OK]
    back, status = ak.joint_positions(leg, qP, geometry=g, **kw)
    return q, qP, back, status


def pinned(model, q, h=1e-6):
    """How far the pose of q's actuator positions may lie from q: 1e-12 rad, or where the cranks
    hardly move with one direction of the pose (beside a singular curve), the command path's rounding
    of the cranks (a few 1e-15 rad) over the least singular value of the model's own Jacobian: the
    model's closures of those actuator positions lie as far from q."""
    J = np.stack([(model.cranks(q + d) - model.cranks(q - d)) / (2 * h) for d in (np.array([h, 0.0]),
                                                                                  np.array([0.0, h]))], axis=2)
    with np.errstate(invalid="ignore", divide="ignore"):
        least = np.linalg.svd(np.nan_to_num(J), compute_uv=False)[:, -1]
        return np.maximum(1e-12, 1e-14 / least)


def assert_honest(model, q, qP, back, status):
    """Every status against the model. q are poses that gave qP; where the model calls q the robot's
    pose, the estimate must say OK and give q back, or say why not: AMBIGUOUS where the model finds a
    second robot's pose, SINGULAR within the threshold. Whatever q was, OK is the robot's pose."""
    ok = status == S.OK
    assert np.all(model.robot(back[ok], qP[ok])), "an OK pose that is not the robot's"
    robot = model.robot(q, qP)
    wrong = ok & robot & (np.max(np.abs(back - q), axis=1) > pinned(model, q))
    assert not wrong.any(), f"OK with another pose: {q[wrong][:5]} -> {back[wrong][:5]}"
    for i in np.nonzero(robot & ~ok)[0]:
        if status[i] == S.AMBIGUOUS:  # the pose returned and q, or the model's closures, are two
            assert model.robot(back[i:i + 1], qP[i:i + 1])[0]
            assert np.max(np.abs(back[i] - q[i])) > 1e-9 or len(model.robot_poses(qP[i])) >= 2, (
                f"AMBIGUOUS at {q[i]} with one robot's pose")
        else:
            assert status[i] == S.SINGULAR and abs(model.sine(q[i:i + 1])[0]) < 2 * ak.SINGULAR_SINE, (
                f"{S(status[i]).name} at the robot's pose {q[i]}")
    return robot


# ---- the robot's pose, and only it ----

GEOMETRIES = {"default": DEFAULT, **{f"random-{seed}": perturbed(seed) for seed in range(24)}}


@pytest.mark.parametrize("leg", ak.LEGS)
def test_ok_is_the_robots_own_pose_over_random_geometries(leg):
    """The workspace enlarged by 0.2 rad, and beyond it down to the singular curves, on a 0.02 rad
    grid, for the default geometry and 24 with every length moved by up to 2 mm: about 0.15 million
    round trips per leg. In the enlarged workspace every pose comes back as itself or, at a corner
    where a second pose of the mode has the same cranks, AMBIGUOUS."""
    q = grid((-1.6, 0.8), ENLARGED[1], 0.02)
    inside = (q[:, 0] >= ENLARGED[0][0]) & (q[:, 0] <= ENLARGED[0][1])
    counts = {}
    for name, lengths in GEOMETRIES.items():
        model = Ankle(leg, lengths)
        g = Geometry(lengths)
        qP, forward = ak.actuator_positions(leg, q, geometry=g)
        solved = forward == S.OK
        back, status = ak.joint_positions(leg, qP[solved], geometry=g)
        robot = assert_honest(model, q[solved], qP[solved], back, status)
        inner = inside[solved] & robot
        assert np.all(np.isin(status[inner], [S.OK, S.AMBIGUOUS])), name
        for s in status:
            counts[S(s).name] = counts.get(S(s).name, 0) + 1
    assert counts["OK"] > 140_000, counts


# Twelve lengths each up to 5 mm off the default, drawn with a seed; the left leg takes the first six.
FIVE_MM = {f"5mm-{seed}": perturbed(100 + seed, 5.0) for seed in range(8)}


def in_range(q, joint_range=ak.JOINT_RANGE, slack=1e-12):
    (p0, p1), (r0, r1) = joint_range
    return (q[:, 0] >= p0 - slack) & (q[:, 0] <= p1 + slack) & (q[:, 1] >= r0 - slack) & (q[:, 1] <= r1 + slack)


@pytest.mark.parametrize("leg", ak.LEGS)
def test_exact_over_the_workspace_for_geometries_5mm_off(leg):
    """Every pose of the workspace (0.02 rad grid) that the command path solves comes back as
    itself, for 8 seeded random geometries up to 5 mm off the default, or AMBIGUOUS where the model
    finds a second robot's pose within the joint range with the same cranks. A mode taken over the
    whole torus took poses with the foot turned up 150 degrees for the robot's, and said AMBIGUOUS
    for most of some legs' workspace."""
    q = grid(*WORKSPACE, 0.02)
    counts = {"round trips": 0, "ambiguous": 0}
    for name, lengths in FIVE_MM.items():
        model = Ankle(leg, lengths)
        q_, qP, back, status = round_trip(leg, q, lengths)
        robot = assert_honest(model, q_, qP, back, status)
        assert robot.all(), f"{name}: the model's mode misses {q_[~robot][:5]}"
        exact = (status == S.OK) & (np.max(np.abs(back - q_), axis=1) <= 1e-12)
        for i in np.nonzero(~exact)[0]:
            assert status[i] == S.AMBIGUOUS, f"{name}: {S(status[i]).name} at {q_[i]}"
            assert len(model.robot_poses(qP[i])) >= 2, f"{name}: AMBIGUOUS at {q_[i]} with one robot's pose"
        counts["round trips"] += len(q_)
        counts["ambiguous"] += int((~exact).sum())
    assert counts["ambiguous"] <= 0.001 * counts["round trips"], counts


@pytest.mark.parametrize("leg", ak.LEGS)
def test_warm_starts_never_reach_beyond_the_joint_range(leg):
    """Warm starts a turn away (once OK at (2.639, -0.033), a foot turned up, where the cold start
    said AMBIGUOUS), and starts right at the poses beyond the range that share a reading's cranks,
    give the cold start's status and pose; no OK lies outside the range."""
    lengths = FIVE_MM["5mm-0"]
    g = Geometry(lengths)
    model = Ankle(leg, lengths)
    q, qP, cold, cold_status = round_trip(leg, grid(*WORKSPACE, 0.05), lengths)
    for shift in ((3.0, 0.0), (1.0, 0.0), (-3.0, 0.0), (0.0, 3.0), (2.5, 0.5)):
        back, status = ak.joint_positions(leg, qP, geometry=g, q0=q + np.array(shift))
        np.testing.assert_array_equal(status, cold_status, err_msg=str(shift))
        np.testing.assert_allclose(back, cold, rtol=0, atol=1e-12, err_msg=str(shift))
        assert in_range(back[status == S.OK]).all()
    beyond = 0
    for i in np.random.default_rng(8).choice(len(q), 40, replace=False):
        closures = model.closures(qP[i])
        for c in closures[~in_range(closures)]:
            back, status = ak.joint_positions(leg, qP[i:i + 1], geometry=g, q0=c[None])
            assert status[0] == cold_status[i], (q[i], c, S(status[0]).name)
            np.testing.assert_allclose(back[0], cold[i], rtol=0, atol=1e-12)
            beyond += 1
    assert beyond >= 40  # every reading has closures beyond the range


@pytest.mark.parametrize("seed", [0, 11])
def test_readings_no_pose_of_the_mode_has_are_no_pose(seed):
    """Readings over the whole window, on a 0.04 rad grid, for the default geometry and one up to
    5 mm off: none is left NOT_CONVERGED (2 % of them were, over 13 such geometries, nearly all with
    no pose of the mode: the search gave up where the map could not rule one out), and those beside
    an OK reading, where a pose of the mode would be if any were missed, have none by the model."""
    lengths = DEFAULT if seed == 0 else perturbed(seed, 5.0)
    a = np.arange(-WINDOW - CRANK_OFFSET, WINDOW - CRANK_OFFSET, 0.04)
    qP = np.stack(np.meshgrid(a, a, indexing="ij"), axis=-1).reshape(-1, 2)
    for leg in ak.LEGS:
        model = Ankle(leg, lengths)
        back, status = ak.joint_positions(leg, qP, geometry=Geometry(lengths))
        assert not np.any(status == S.NOT_CONVERGED)
        ok = status == S.OK
        assert np.all(model.robot(back[ok], qP[ok])), "an OK pose that is not the robot's"
        settled = np.isin(status, (S.OK, S.AMBIGUOUS)).reshape(len(a), len(a))
        beside = np.zeros_like(settled)
        for di in (-1, 0, 1):
            for dj in (-1, 0, 1):
                beside |= np.roll(np.roll(settled, di, axis=0), dj, axis=1)
        rows = np.flatnonzero(beside.ravel() & (status == S.NO_POSE))
        assert len(rows) > 50
        for i in rows:
            assert len(model.robot_poses(qP[i])) == 0, (leg, qP[i])


@pytest.mark.parametrize("seed, leg, qP", [
    (2, "left", (-1.871, -0.6109999999999989)), (2, "right", (-1.6709999999999998, -1.851)),
    (3, "left", (-0.8509999999999991, -1.811)), (7, "left", (-1.871, -0.8309999999999991)),
    (11, "left", (-1.851, -1.1909999999999994)), (12, "left", (-1.791, -1.6109999999999998))])
def test_a_reading_beside_a_reach_edge_is_its_poses(seed, leg, qP):
    """Readings of regular poses (sine 0.2 to 0.97) beside a limb's reach edge, where a crank moves
    500 to 35,000 times as fast as the pose and the command path's crank steps by up to 1.6e-12 rad
    from one representable pose to the next, so that no pose gives the reading back to 1e-12 rad:
    no start reached them and they came back NOT_CONVERGED. They are found by the scan of the closures
    and taken where the cranks of the poses a few units in the last place around bracket the reading."""
    lengths = perturbed(seed, 5.0)
    [pose] = Ankle(leg, lengths).robot_poses(np.array(qP))
    back, status = ak.joint_positions(leg, np.array([qP]), geometry=Geometry(lengths))
    assert S(status[0]) == S.OK
    assert np.abs(back[0] - pose).max() <= 1e-13


def test_a_narrower_joint_range_is_the_robots():
    """With the robot's own, narrower joint limits, a pose within them comes back as itself and one
    beyond them is nobody's: NO_POSE where the model finds no robot's pose within the limits, and
    where the pose lies more than 0.05 rad beyond them, NO_POSE without exception (a search that
    leads only beyond the range once said NOT_CONVERGED)."""
    limits = ((-0.6, 0.4), (-0.2, 0.25))
    model = Ankle("left", DEFAULT, joint_range=limits)
    q, qP, back, status = round_trip("left", grid(*WORKSPACE, 0.02), DEFAULT, joint_range=limits)
    assert_honest(model, q, qP, back, status)
    inside = in_range(q, limits)
    assert np.all(status[inside] == S.OK) and np.max(np.abs(back[inside] - q[inside])) <= 1e-12
    assert not np.any(status[~inside] == S.OK)
    far = ~in_range(q, limits, slack=0.05)
    assert np.all(status[far] == S.NO_POSE), q[far & (status != S.NO_POSE)][:5]
    for i in np.random.default_rng(4).choice(np.nonzero(~inside)[0], 60, replace=False):
        found = len(model.robot_poses(qP[i]))
        assert found == 0 and status[i] in (S.NO_POSE, S.NOT_CONVERGED), (q[i], S(status[i]).name, found)


@pytest.mark.parametrize("leg, lengths, q, expected", [
    # the network's start is 0.4-0.8 rad off near the top edge of this geometry
    ("left", {"BC": 33.207734498532396, "OA1": 288.2390876825082, "OA2": 219.03531465128594,
              "C1P1": 289.47989816738703, "C2P2": 220.25294555730275, "AB": 31.44234312396387},
     (0.78, -0.01), S.OK),
    # above the singular curve: a second pose of the mode, (-1.4631, -0.2921), has the same cranks
    ("left", DEFAULT, (-1.4616, 0.3029), S.AMBIGUOUS),
    ("right", DEFAULT, (-1.4616, -0.3029), S.AMBIGUOUS),
    ("left", DEFAULT, (-1.4, -0.55), S.OK),
    ("left", DEFAULT, (0.78, -0.01), S.OK),  # three poses beyond pitch 1.5 share its cranks
    ("left", DEFAULT, (-1.4636915248664706, 0.04), S.SINGULAR),
])
def test_reported_poses(leg, lengths, q, expected):
    model = Ankle(leg, lengths)
    q = np.array([q])
    q_, qP, back, status = round_trip(leg, q, lengths)
    assert len(q_) == 1 and status[0] == expected
    assert_honest(model, q, qP, back, status)
    if expected == S.OK:
        np.testing.assert_allclose(back, q, rtol=0, atol=1e-12)


@pytest.mark.parametrize("leg, side", [("left", 1.0), ("right", -1.0)])
@pytest.mark.parametrize("roll_range", [(-0.1, 1.5), (-1.5, 1.5)])
def test_a_pocket_narrower_than_the_map_is_the_robots(leg, side, roll_range):
    """A regular pose of the mode (sine 0.36) near the tip of a pocket narrower than the map's step,
    which no corner of its grid cell reaches, comes back as itself from the cold start and from a
    warm start at the pose (both said NOT_CONVERGED), with joint ranges that hold it. The model
    finds the pocket joined to the zero pose on a grid of 0.0025 rad (its grids of 0.01 and 0.005
    miss it); a range that holds that one holds its component too."""
    joint_range = ((-1.6, 0.1), tuple(sorted(side * r for r in roll_range)))
    q = np.array([[-1.382345532495129, side * 1.4319747927963213]])
    qP, status = ak.actuator_positions(leg, q)
    if roll_range == (-0.1, 1.5):
        model = Model(leg, DEFAULT, mode_step=0.0025, joint_range=joint_range)
        assert status[0] == S.OK and model.robot(q, qP)[0] and model.sine(q)[0] > 0.3
    for q0 in (None, q):
        back, status = ak.joint_positions(leg, qP, q0=q0, joint_range=joint_range)
        assert status[0] == S.OK
        np.testing.assert_allclose(back, q, rtol=0, atol=1e-12)


@pytest.mark.parametrize("leg, q, edge", [
    ("right", (0.3947728178848854, 0.5400000000000018), "window"),
    ("left", (0.3209238040792839, 0.720000000000002), "window"),
    ("left", (-0.7157020879411192, -1.0099999999999996), "reach"),
    ("left", (-0.5191283342923331, 1.110000000000002), "reach"),
    ("left", (-0.9799999999999995, -0.9398873263631858), "reach"),
])
def test_a_pose_at_the_edge_of_what_the_command_path_solves_is_the_robots(leg, q, edge):
    """A regular pose of the mode at an edge of what the command path solves comes back as itself,
    cold and warm, with a range up to roll 1.5 (each once said NOT_CONVERGED): a crank on the
    window's edge (found by bisection to the last pose the command path solves), where Newton's pose
    lands a rounding beyond the edge; or 1e-6 rad inside a limb's reach edge, where its two crank
    roots nearly meet and a rounding of the pose moves the crank by 1e-12 rad."""
    joint_range = ((-1.6, 1.0), (-1.5, 1.5))
    q = np.array([q])
    model = Ankle(leg, joint_range=joint_range)
    qP, status = ak.actuator_positions(leg, q)
    assert status[0] == S.OK and model.robot(q, qP)[0] and model.sine(q)[0] > 0.8
    if edge == "window":
        assert abs(np.max(np.abs(model.cranks(q))) - WINDOW) < 1e-9
    else:
        roots = np.stack([model._roots(limb, q)[:, 0] for limb in (1, 2)])
        assert np.min(np.abs(roots[:, 0] - roots[:, 1])) < 0.01
    for q0 in (None, q):
        back, status = ak.joint_positions(leg, qP, q0=q0, joint_range=joint_range)
        assert status[0] == S.OK
        np.testing.assert_allclose(back, q, rtol=0, atol=1e-12)


# ---- the edges of wider joint ranges ----

WIDE = ((-1.6, 1.0), (-1.5, 1.5))


def lengths(BC, OA1, OA2, C1P1, C2P2, AB):
    return dict(BC=BC, OA1=OA1, OA2=OA2, C1P1=C1P1, C2P2=C2P2, AB=AB)


@pytest.mark.parametrize("leg, q", [
    ("left", (-1.4225157543685087, -1.49)), ("right", (-1.4211887954238234, 1.5)), ("left", (-1.42, -1.5))])
def test_a_channel_narrower_than_the_map_is_the_robots(leg, q):
    """Poses at the tip of a wedge of the mode between two limbs' reach edges, 0.0104 rad wide at
    roll 1.49 and narrower than the map's step for 0.05 rad of roll, no node of the map inside it:
    they came back NO_POSE, cold and from a start at the pose (the last cold only). The model's flood
    on a grid of 0.0025 rad, within a range that holds the wedge and the zero pose, has them in the
    mode; a wider range holds that component too."""
    side = 1.0 if leg == "left" else -1.0
    narrow = ((-1.6, 0.1), tuple(sorted((side * -1.5, side * 0.1))))
    model = Model(leg, DEFAULT, mode_step=0.0025, joint_range=narrow)
    q = np.array([q])
    qP, status = ak.actuator_positions(leg, q)
    assert status[0] == S.OK and model.robot(q, qP)[0] and model.sine(q)[0] > 0.3
    for joint_range in (WIDE, narrow):
        for q0 in (None, q):
            back, status = ak.joint_positions(leg, qP, q0=q0, joint_range=joint_range)
            assert S(status[0]) == S.OK, (joint_range, q0)
            np.testing.assert_allclose(back, q, rtol=0, atol=1e-12)


@pytest.mark.parametrize("leg, geometry, joint_range, q", [
    # the chain between the two poses skims the singular curve (least sine 2e-4); sine 0.039 at q
    ("right", lengths(39.723196397343855, 285.902682304927, 216.40943774965754, 293.3832298588197,
                      222.25103809544996, 28.5678934889493), ((-2.0, 1.2), (-1.2, 1.2)), (-2.0, 0.49)),
    # both regular, sines 0.452 and 0.987
    ("left", lengths(37.05108046734389, 286.46008855486883, 215.74179350955927, 288.24441160094557,
                     224.84207111223597, 33.16480756287029), ak.JOINT_RANGE, (-1.54, 0.5)),
])
def test_two_poses_of_the_mode_with_one_reading_are_ambiguous_cold_and_warm(leg, geometry, joint_range, q):
    """Where the model finds two poses of the mode within the range with the same readings, the
    estimate says AMBIGUOUS from the cold start and from every warm start, with one of the two: the
    first came back OK with the other pose cold (AMBIGUOUS from a start at q), the second OK with q
    from 1,760 of 2,000 starts within 0.05 rad of it (AMBIGUOUS cold)."""
    g = Geometry(geometry)
    model = Model(leg, geometry, mode_step=0.01, joint_range=joint_range)
    qP, status = ak.actuator_positions(leg, np.array([q]), geometry=g)
    assert status[0] == S.OK
    poses = model.robot_poses(qP[0])
    assert len(poses) == 2 and np.abs(poses - q).max(axis=1).min() < 1e-12
    starts = np.concatenate([poses, q + np.random.default_rng(40).uniform(-0.05, 0.05, (300, 2))])
    readings = np.repeat(qP, len(starts) + 1, axis=0)
    back, status = ak.joint_positions(leg, readings, geometry=g, joint_range=joint_range,
                                      q0=np.concatenate([[[np.nan, np.nan]], starts]))
    assert np.all(status == S.AMBIGUOUS), np.unique(status, return_counts=True)
    assert np.all(np.abs(back[:, None, :] - poses[None]).max(axis=2).min(axis=1) <= 1e-12)
    np.testing.assert_allclose(back[1:3], poses, rtol=0, atol=1e-12)  # a start at a pose returns it


def test_a_crank_on_the_windows_edge_beside_a_reach_edge_is_its_pose():
    """A reading with crank 1 on the window's edge, where limb 1's two roots lie 2.4e-4 rad apart:
    the representable poses around the model's put crank 1 either a few 1e-12 rad inside the window
    or beyond it, where the command path does not solve them, and the bracket of the reading by the
    cranks around the pose failed on that side (NOT_CONVERGED, cold and warm, sine 0.9997). Of the
    model's four closures of the reading one is in the mode, with limb 1's root on the window's edge."""
    geometry = lengths(33.44913105815452, 294.58685846843326, 218.65685388415827, 293.1919667237853,
                       218.7412137320072, 33.635921397973185)
    model = Model("right", geometry, mode_step=0.01)
    qP = np.array([(-1.9108963270000001, -1.2908963269999996)])
    a = qP + CRANK_OFFSET
    closures = model.closures(qP[0])
    mine = closures[model.in_mode(closures) & (model.sine(closures, a=np.repeat(a, len(closures), 0)) > 0)]
    assert len(mine) == 1 and model.sine(mine, a=a)[0] > 0.99
    roots = model._roots(1, mine)[:, 0]
    assert abs(roots[0 if model.branch[1] > 0 else 1] + WINDOW) < 1e-9 and abs(roots[0] - roots[1]) < 1e-3
    for q0 in (None, mine):
        back, status = ak.joint_positions("right", qP, geometry=Geometry(geometry), q0=q0)
        assert S(status[0]) == S.OK
        np.testing.assert_allclose(back, mine, rtol=0, atol=1e-12)
        again, status = ak.actuator_positions("right", back, geometry=Geometry(geometry))
        assert status[0] == S.OK and np.abs(again - qP).max() <= 1e-9


def test_actuator_positions_no_robots_pose_has():
    """A grid of actuator positions over [-3, 3]^2: every OK maps back to its input and is the
    model's robot's pose; NO_POSE wherever a crank lies outside the window; where the model finds no
    robot's pose, never OK. The model's closures are checked on a sample."""
    qP = grid((-3, 3), (-3, 3), 0.05)
    rng = np.random.default_rng(5)
    for leg in ak.LEGS:
        model = Ankle(leg)
        back, status = ak.joint_positions(leg, qP)
        ok = status == S.OK
        again, st = ak.actuator_positions(leg, back[ok])
        assert np.all(st == S.OK) and np.max(np.abs(again - qP[ok])) <= 1e-12
        assert np.all(model.robot(back[ok], qP[ok]))
        outside = np.any(np.abs(qP + CRANK_OFFSET) > WINDOW, axis=1)
        assert np.all(status[outside] == S.NO_POSE)
        assert np.all(np.isnan(back[~ok & (status != S.AMBIGUOUS)]))
        missed = 0
        for i in rng.choice(np.nonzero(~outside)[0], 120, replace=False):
            found = len(model.robot_poses(qP[i]))
            allowed = {0: [S.NO_POSE, S.NOT_CONVERGED], 1: [S.OK, S.SINGULAR]}.get(found, [S.AMBIGUOUS])
            # NOT_CONVERGED says no more than that none was found: allowed, but rare
            missed += found > 0 and status[i] == S.NOT_CONVERGED
            assert status[i] in allowed + [S.NOT_CONVERGED], f"{qP[i]}: {S(status[i]).name}, the model finds {found}"
        assert missed <= 3, missed


@pytest.mark.parametrize("leg", ak.LEGS)
def test_warm_starts_far_or_not_finite(leg):
    """A warm start anywhere ends in the robot's pose or an honest status, the cold start's; one that
    is not finite is the cold start; angles come back in [-pi, pi)."""
    model = Ankle(leg)
    rng = np.random.default_rng(3)
    q = np.stack([rng.uniform(*ENLARGED[0], 4000), rng.uniform(*ENLARGED[1], 4000)], axis=1)
    q, qP, cold, cold_status = round_trip(leg, q, DEFAULT)
    for spread in (1.0, 3.0, 10.0):
        back, status = ak.joint_positions(leg, qP, q0=q + rng.uniform(-spread, spread, q.shape))
        assert_honest(model, q, qP, back, status)
        np.testing.assert_array_equal(status, cold_status)
        assert np.all(back[status == S.OK] >= -math.pi) and np.all(back[status == S.OK] < math.pi)
    for start in ([math.nan, 0.0], [math.inf, -math.inf]):
        back, status = ak.joint_positions(leg, qP[:1], q0=[start])
        assert status[0] == cold_status[0]
        np.testing.assert_array_equal(back, cold[:1])
    # (-1.4, -0.55) from (2.2, 0) once came back at pitch 3.76 with OK
    pose = [[-1.4, -0.55 if leg == "left" else 0.55]]
    back, status = ak.joint_positions(leg, ak.actuator_positions(leg, pose)[0], q0=[[2.2, 0.0]])
    assert status[0] == S.OK
    np.testing.assert_allclose(back, pose, rtol=0, atol=1e-12)


# ---- the one singularity measure ----

@pytest.mark.parametrize("leg", ak.LEGS)
def test_singularity_is_the_models_sine(leg):
    """singularity() is the sine between the loops' gradients, as the model's central differences
    give it, positive over the workspace; SINGULAR within SINGULAR_SINE, in every function."""
    model = Ankle(leg)
    q = grid((-1.6, 0.8), ENLARGED[1], 0.05)
    sine, status = ak.singularity(leg, q)
    solved = np.isin(status, [S.OK, S.SINGULAR])
    np.testing.assert_allclose(sine[solved], model.sine(q[solved]), rtol=0, atol=1e-7)
    workspace = (q[:, 0] >= ENLARGED[0][0]) & solved
    assert np.all(sine[workspace] > 0.1)
    np.testing.assert_array_equal(status[solved] == S.SINGULAR, np.abs(sine[solved]) <= ak.SINGULAR_SINE)


@pytest.mark.parametrize("q", [(-1.464129401365746, 0.0), (-1.4636915248664706, 0.04)])
def test_singular_curve_is_flagged_by_every_function(q):
    """At roll 0 the rows of J are parallel but tiny in their second column: a test of det J against
    its own terms said OK there; the sine says SINGULAR."""
    at = np.array([q])
    sine, status = ak.singularity("left", at)
    assert status[0] == S.SINGULAR and abs(sine[0]) < 1e-9
    for capacity in (ak.torque_capacity("left", at), ak.speed_capacity("left", at, 6.0)):
        assert capacity[1][0] == S.SINGULAR
    assert ak.torque_capacity("left", at)[0].max() < 1e-6
    _, status = ak.joint_positions("left", ak.actuator_positions("left", at)[0])
    assert status[0] in (S.SINGULAR, S.NOT_CONVERGED, S.AMBIGUOUS)  # a pose of the mode may share them


def test_results_that_overflow_are_not_ok():
    q = np.array([[0.1, 0.0]])
    capacity, status = ak.torque_capacity("left", q, limit=1e308)
    assert status[0] == S.NOT_FINITE and not np.isfinite(capacity).all()
    back, status = ak.joint_positions("left", [[1e47, 1e47], [0.0, 0.0]], exact=False)
    assert list(status) == [S.NO_POSE, S.OK] and np.isnan(back[0]).all()


# ---- geometries are checked like poses ----

@pytest.mark.parametrize("value, error, shown", [
    ("35", TypeError, "'35'"), (None, TypeError, "None"), (True, TypeError, "True"),
    (math.nan, ValueError, "nan"), (-1.0, ValueError, "-1.0"), (0, ValueError, "0"), (math.inf, ValueError, "inf"),
])
def test_geometry_lengths_are_checked_and_named(value, error, shown):
    g = Geometry(dict(DEFAULT, BC=value))
    with pytest.raises(error, match=rf"BC_l.*{shown}"):
        ak.actuator_positions("left", [[0.0, 0.0]], geometry=g)
