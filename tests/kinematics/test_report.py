"""The workspace report: the numbers of summary.json against arrays computed here from the mechanism
model (a loop-closure reference of the cranks and the Jacobian by implicit differentiation), the
true worst network error against dense sampling, the singular curve against the reference's det J,
and the page against summary.json; on a small grid."""

import html.parser
import io
import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics import report

PITCH_OFFSET, CRANK_OFFSET = 0.10663, 0.3401
BC, AB = 35.0, 29.81625
OA = {1: 290.0, 2: 220.0}
ROD = {1: 290.0, 2: 220.0}
FOOT = (-31.57, 15.12)  # x and z of both foot points; y is the pivot's
WORKSPACE = ((-1.2, 0.6), (-0.35, 0.35))
WINDOW = 1.570796327  # the crank angles the mechanism takes, a little wider than pi/2
N_PITCH, N_ROLL = 91, 37


# ---- Reference: one limb, solved from its geometry ----

def side_y(leg, limb):
    """y of pivot and foot point: on the left leg limb 1 sits at -AB; the right leg is its mirror."""
    return -AB if (limb == 1) == (leg == "left") else AB


def rotation(q):
    """R = Ry(mechanism pitch) Rx(roll), (N, 3, 3)."""
    p, r = q[:, 0] - PITCH_OFFSET, q[:, 1]
    cp, sp, cr, sr = np.cos(p), np.sin(p), np.cos(r), np.sin(r)
    zero, one = np.zeros_like(p), np.ones_like(p)
    Ry = np.stack([cp, zero, sp, zero, one, zero, -sp, zero, cp], axis=1).reshape(-1, 3, 3)
    Rx = np.stack([one, zero, zero, zero, cr, -sr, zero, sr, cr], axis=1).reshape(-1, 3, 3)
    return Ry, Ry @ Rx


def foot_point(leg, limb, q):
    P = np.array([FOOT[0], side_y(leg, limb), FOOT[1]])
    return rotation(q)[1] @ P


def crank_roots(leg, limb, q):
    """Both crank angles that close the limb's rod (NaN where it cannot reach): the rod's sphere
    about the foot point meets the crank's circle where 2 BC (dx cos a - dz sin a) = rhs."""
    Q = foot_point(leg, limb, q)
    dx, dy, dz = Q[:, 0], Q[:, 1] - side_y(leg, limb), Q[:, 2] - OA[limb]
    rhs = ROD[limb] ** 2 - dx ** 2 - dy ** 2 - dz ** 2 - BC ** 2
    amplitude, phi = 2 * BC * np.hypot(dx, dz), np.arctan2(dz, dx)
    with np.errstate(invalid="ignore"):
        spread = np.arccos(rhs / amplitude)
    return [np.angle(np.exp(1j * a)) for a in (spread - phi, -spread - phi)]


def in_window(a):
    return np.abs(a) <= WINDOW


def crank(leg, limb, q):
    """The crank angle in [-pi/2, pi/2] (the mechanism's window), or NaN."""
    first, second = crank_roots(leg, limb, q)
    return np.where(in_window(first), first, np.where(in_window(second), second, np.nan))


def ambiguous(leg, q):
    """Poses where a limb has both roots in the window, so that the choice is the command path's rule."""
    return np.any([np.all([in_window(a) for a in crank_roots(leg, limb, q)], axis=0) for limb in (1, 2)], axis=0)


def actuators(leg, q):
    return np.stack([crank(leg, 1, q), crank(leg, 2, q)], axis=1) - CRANK_OFFSET


def jacobian(leg, q):
    """d(actuator)/d(pitch, roll) by differentiating |Q - C(a)|^2 = L^2: the foot point turns about
    the shank's y axis with pitch and about the foot's x axis (R_y e_x) with roll."""
    Ry, _ = rotation(q)
    J = np.empty((len(q), 2, 2))
    for limb in (1, 2):
        a = crank(leg, limb, q)
        Q = foot_point(leg, limb, q)
        C = np.stack([-BC * np.cos(a), np.full_like(a, side_y(leg, limb)), OA[limb] + BC * np.sin(a)], axis=1)
        u = Q - C
        dC = np.stack([BC * np.sin(a), np.zeros_like(a), BC * np.cos(a)], axis=1)
        for j, axis in enumerate((np.broadcast_to([0.0, 1.0, 0.0], Q.shape), Ry[:, :, 0])):
            J[:, limb - 1, j] = np.sum(u * np.cross(axis, Q), axis=1) / np.sum(u * dC, axis=1)
    return J


def capacities(J, torque_limit, speed_limit):
    """Largest pure pitch and roll joint torques (crank torques J^-T t within the limit) and speeds
    (crank speeds J s within the limit)."""
    torque = torque_limit / np.max(np.abs(np.linalg.inv(np.swapaxes(J, 1, 2))), axis=1)
    speed = speed_limit / np.max(np.abs(J), axis=1)
    return torque, speed


def network_error_mrad(leg, q):
    """The network's estimate of the reference actuator positions, against the pose itself."""
    net, _ = ak.joint_positions(leg, actuators(leg, q), exact=False)
    return 1e3 * np.max(np.abs(net - q), axis=1)


def workspace_grid(n_pitch, n_roll):
    P, R = np.meshgrid(np.linspace(*WORKSPACE[0], n_pitch), np.linspace(*WORKSPACE[1], n_roll), indexing="ij")
    return np.stack([P.ravel(), R.ravel()], axis=1)


def det(J):
    return J[:, 0, 0] * J[:, 1, 1] - J[:, 0, 1] * J[:, 1, 0]


# ---- The report, once ----

class Stated(html.parser.HTMLParser):
    """Text of every element with a data-key attribute, and every image source."""

    def __init__(self):
        super().__init__()
        self.values, self.images, self._key = {}, [], None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "data-key" in attrs:
            self._key = attrs["data-key"]
        if tag == "img":
            self.images.append(attrs["src"])

    def handle_data(self, data):
        if self._key is not None:
            self.values[self._key] = data
            self._key = None


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    out = str(tmp_path_factory.mktemp("report"))
    report.write(out, n_pitch=N_PITCH, n_roll=N_ROLL)
    with open(os.path.join(out, "summary.json"), encoding="utf-8") as f:
        summary = json.load(f)
    stated = Stated()
    with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
        stated.feed(f.read())
    return out, summary, stated, dict(np.load(os.path.join(out, "arrays.npz")))


# ---- summary.json against the reference ----

def reference_arrays(leg, q):
    """What the report computes, from the reference: NaN where a limb cannot close its rod."""
    J = jacobian(leg, q)
    torque, speed = capacities(J, 50.0, 1.0)
    cond = np.full(len(q), np.nan)
    finite = np.all(np.isfinite(J), axis=(1, 2))
    cond[finite] = np.linalg.cond(J[finite])
    return {"network_error_mrad": network_error_mrad(leg, q), "condition": cond,
            "torque_pitch": torque[:, 0], "torque_roll": torque[:, 1], "speed_pitch": speed[:, 0],
            "speed_roll": speed[:, 1]}


@pytest.mark.parametrize("leg", ak.LEGS)
def test_summary_numbers_hold_for_the_reference(page, leg):
    _, summary, _, _ = page
    n = summary["legs"][leg]
    assert summary["grid"] == {"pitch": N_PITCH, "roll": N_ROLL}
    assert (summary["torque_limit"], summary["speed_limit"]) == (50.0, 1.0)
    q = workspace_grid(N_PITCH, N_ROLL)
    reached = np.all(np.isfinite(actuators(leg, q)), axis=1)
    assert (n["poses"], n["reached"]) == (len(q), reached.sum())
    q = q[reached]
    ref = reference_arrays(leg, q)

    # extremes on the grid, and medians
    for name, sign, key in report.EXTREMES:
        values = ref[name]
        at = np.argmax(sign * values)
        tolerance = {"abs": 1e-3} if name == "network_error_mrad" else {"rel": 1e-9}
        assert n[f"{key}_grid"] == pytest.approx(values[at], **tolerance), key
        assert [n[f"{key}_grid_pitch"], n[f"{key}_grid_roll"]] == pytest.approx(q[at]), key
    assert n["network_median"] == pytest.approx(np.median(ref["network_error_mrad"]), abs=1e-3)
    assert n["condition_median"] == pytest.approx(np.median(ref["condition"]), rel=1e-9)
    assert n["condition_below_2"] == pytest.approx(np.mean(ref["condition"] < 2))
    for key in ("torque_pitch", "torque_roll", "speed_pitch", "speed_roll"):
        assert n[f"{key}_median"] == pytest.approx(np.median(ref[key]), rel=1e-9), key
        assert n[f"{key}_max"] == pytest.approx(np.max(ref[key]), rel=1e-9), key

    # the network's estimates the command path refuses, and whether the exact estimate returns the pose
    net, _ = ak.joint_positions(leg, actuators(leg, q), exact=False)
    refused = ~np.all(np.isfinite(actuators(leg, net)), axis=1)
    exact, _ = ak.joint_positions(leg, actuators(leg, q[refused]))
    assert n["network_refused"] == refused.sum()
    assert n["recovered"] == np.sum(np.max(np.abs(exact - q[refused]), axis=1) < 1e-9)
    assert n["exact_ok"] == len(q) and n["exact_worst_rad"] < 1e-12


def module_value(leg, name, q):
    """The module's value at poses q, through its own functions."""
    if name == "network_error_mrad":
        qP, _ = ak.actuator_positions(leg, q)
        exact, _ = ak.joint_positions(leg, qP)
        net, _ = ak.joint_positions(leg, qP, exact=False)
        return 1e3 * np.max(np.abs(net - exact), axis=1)
    if name == "condition":
        return ak.jacobian(leg, q)[1]
    quantity, axis = name.split("_")
    values, _ = ak.torque_capacity(leg, q, 50.0) if quantity == "torque" else ak.speed_capacity(leg, q, 1.0)
    return values[:, ("pitch", "roll").index(axis)]


@pytest.fixture(scope="module")
def dense():
    """Workspace poses far denser than the report's grid: a 721 x 281 grid, random poses, and the
    band at the top of the workspace where the reach ends and the extremes sit, every 2e-4 rad."""
    rng = np.random.default_rng(3)
    (p0, p1), (r0, r1) = WORKSPACE
    return np.concatenate([workspace_grid(721, 281),
                           np.stack([rng.uniform(p0, p1, 40000), rng.uniform(r0, r1, 40000)], axis=1),
                           np.stack([rng.uniform(0.5, p1, 100000), rng.uniform(r0, r1, 100000)], axis=1)])


@pytest.mark.parametrize("leg", ak.LEGS)
def test_stated_extremes_are_the_true_extremes(page, dense, leg):
    """Found between grid points from a coarse grid: no denser sample of the reference beats them,
    and they are what the module gives at the stated poses."""
    _, summary, _, _ = page
    n = summary["legs"][leg]
    ref = reference_arrays(leg, dense)
    for name, sign, key in report.EXTREMES:
        pose = np.array([[n[f"{key}_pitch"], n[f"{key}_roll"]]])
        (p0, p1), (r0, r1) = WORKSPACE
        assert p0 <= pose[0, 0] <= p1 and r0 <= pose[0, 1] <= r1, key
        assert module_value(leg, name, pose)[0] == pytest.approx(n[key], rel=1e-9), key
        sampled = np.nanmax(sign * ref[name])
        assert sign * n[key] >= sampled - 1e-9 * abs(sampled), (key, sign * sampled)
        assert sign * n[key] >= sign * n[f"{key}_grid"], key
    # the network's worst against the edge of the reach, between grid points: the coarse grid's
    # worst is 1 mrad and more below it
    assert n["network_worst"] > n["network_worst_grid"] + 1.0


@pytest.mark.parametrize("case", ["peak cut by the edge", "ridge along the edge"])
def test_refinement_finds_a_maximum_between_grid_points_at_the_edge_of_the_domain(case):
    """Two maxima a coarse grid misses, each beside a domain edge (NaN beyond a line) as the
    module's extremes are, with their poses computed here: a narrow peak that the grid ranks below
    a broad one, cut by the edge (the maximum is the edge's point nearest the peak); and a value
    that climbs steeply towards the edge and gently along it (the maximum is where the edge meets
    a side of the box)."""
    p, r = np.linspace(0, 1, 11), np.linspace(0, 1, 11)

    if case == "peak cut by the edge":
        def f(q):
            broad = 1.0 * np.exp(-np.sum((q - [0.2, 0.2]) ** 2, axis=1) / 0.02)
            narrow = 1.5 * np.exp(-np.sum((q - [0.75, 0.75]) ** 2, axis=1) / 0.002)
            return np.where(q[:, 0] + q[:, 1] <= 1.46, broad + narrow, np.nan)
        where, best = [0.73, 0.73], 1.5 * math.exp(-2 * 0.02 ** 2 / 0.002) + math.exp(-2 * 0.53 ** 2 / 0.02)
    else:
        def f(q):
            gap = 1.23 - q[:, 0] - 0.31 * q[:, 1]  # the edge: pitch + 0.31 roll = 1.23
            with np.errstate(invalid="ignore"):
                return np.where(gap >= 0, q[:, 1] - 40 * np.sqrt(gap), np.nan)
        where, best = [1.23 - 0.31, 1.0], 1.0

    values = f(report._rows(p, r)).reshape(11, 11)
    found, pose = report.refine_grid_maximum(f, p, r, values, (0.0, 1.0), (0.0, 1.0))
    np.testing.assert_allclose(pose, where, atol=1e-6)
    assert found == pytest.approx(best, abs=1e-6)
    assert found > np.nanmax(values)  # which the grid misses


@pytest.mark.parametrize("leg", ak.LEGS)
def test_singular_curve_is_where_the_reference_det_J_changes_sign(page, leg):
    _, summary, _, a = page
    n = summary["legs"][leg]
    curve = np.array(n["singular_curve"])
    for dp in (-1e-7, 1e-7):
        assert np.all(np.isfinite(actuators(leg, curve + [dp, 0])))
    below, above = det(jacobian(leg, curve - [1e-7, 0])), det(jacobian(leg, curve + [1e-7, 0]))
    assert np.all(below * above < 0)
    # every roll of the view where the reference's det J changes sign along pitch has a point
    pitch = np.linspace(*summary["view"]["pitch"], 2001)
    rolls = a["view_roll"]
    # (det J has no pole inside the reach: a rod stands at a dead point of its crank only where
    # the two roots meet, at the edge of the reach). Where a limb has both roots in the window the
    # reference need not take the command path's, so those poses are left out on both sides.
    plain_curve = curve[~ambiguous(leg, curve)]
    checked = 0
    for roll in rolls:
        q = np.stack([pitch, np.full_like(pitch, roll)], axis=1)
        plain = ~ambiguous(leg, q)
        d = det(jacobian(leg, q))
        with np.errstate(invalid="ignore"):
            changes = np.sum(plain[:-1] & plain[1:] & np.isfinite(d[:-1]) & np.isfinite(d[1:]) & (d[:-1] * d[1:] < 0))
        assert changes == np.sum(plain_curve[:, 1] == roll), roll
        checked += changes
    assert checked > 0.7 * len(curve)
    # where the command path solves with |roll| <= 0.4, the curve crosses pitch -1.46 to -1.52
    lo, hi = n["singular_pitch_within_roll_0.4"]
    assert -1.53 < lo < hi < -1.45


# ---- The page and the figures ----

def test_page_states_the_summary(page):
    out, summary, stated, _ = page
    for leg in ak.LEGS:
        for key, _, fmt in report.ROWS:
            assert stated.values[f"{leg}.{key}"] == fmt.format(summary["legs"][leg][key]), key
    assert len(stated.values) == 2 * len(report.ROWS)
    assert stated.images == [name for name, _ in report.FIGURES]
    for name in stated.images:
        with open(os.path.join(out, name), "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def test_status_classes_are_the_command_paths_in_words(page):
    _, summary, _, a = page
    view = report._rows(a["view_pitch"], a["view_roll"])
    for leg in ak.LEGS:
        _, status = ak.actuator_positions(leg, view)
        classes = a[f"{leg}.view_class"].ravel()
        np.testing.assert_array_equal(classes > 0, status != ak.Status.OK)
        np.testing.assert_array_equal(classes[status != 0], status[status != 0])
        counts = summary["legs"][leg]["view_classes"]
        assert sum(counts.values()) == len(view)
        assert counts["limb 1 unreachable"] == np.sum(status == ak.Status.LIMB1_UNREACHABLE)
        assert not any("error" in name.lower() for name in counts)
    assert [report.words(s) for s in (ak.Status.LIMB2_UNREACHABLE, ak.Status.LIMB1_NO_ROOT_IN_WINDOW)] == \
        ["limb 2 unreachable", "limb 1 no root in window"]
    # every class has a colour of its own
    assert len(set(report.CLASS_COLOURS.values())) == len(report.CLASS_COLOURS)
    assert report.UNREACHED_COLOUR not in report.CLASS_COLOURS.values()


def test_progress_bar_shows_only_for_long_work():
    quick, slow = io.StringIO(), io.StringIO()
    for stream, delay in ((quick, 60.0), (slow, 0.0)):
        bar = report.Progress(4, "grid", stream=stream, delay=delay)
        for _ in range(4):
            bar.advance()
        bar.close()
    assert quick.getvalue() == ""
    assert slow.getvalue().rstrip("\n").split("\r")[-1].endswith("4/4")


def test_command_line_writes_the_page(tmp_path):
    out = tmp_path / "page"
    run = subprocess.run([sys.executable, "-m", "ankle_kinematics.report", "--out", str(out), "--resolution", "21"],
                         capture_output=True, text=True, check=True)
    assert run.stdout.strip() == str(out / "index.html")
    assert sorted(os.listdir(out)) == sorted(["arrays.npz", "index.html", "summary.json"]
                                             + [n for n, _ in report.FIGURES])
    bad = subprocess.run([sys.executable, "-m", "ankle_kinematics.report"], capture_output=True, text=True)
    assert bad.returncode == 2 and "--out" in bad.stderr
