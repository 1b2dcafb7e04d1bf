"""The workspace report: the numbers of summary.json against arrays computed here from the mechanism
model (a loop-closure reference of the cranks and the Jacobian by implicit differentiation), for the
default geometry and a changed one; the true worst network error against dense sampling, the
singular curve and the margin to it against the reference's det J, the threshold regions, the
sensitivity table against the reference's central differences, a comparison of two geometries, and
the page against summary.json and in a real browser; on a small grid. The command line's bad input
ends in one line, exit status 2 and the output left as it was."""

import base64
import fcntl
import html.parser
import io
import json
import math
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import ankle_kinematics as ak
from ankle_kinematics import report
from ankle_kinematics.analysis import progress, refine, workspace
from ankle_kinematics.analysis.folder import MARKER
from ankle_kinematics.report import cli, extremes, figures, grids, page as page_module, sensitivity, writer

PITCH_OFFSET, CRANK_OFFSET = 0.10663, 0.3401
DEFAULT = {"BC": 35.0, "AB": 29.81625, "OA1": 290.0, "OA2": 220.0, "C1P1": 290.0, "C2P2": 220.0}
FOOT = (-31.57, 29.81625, 15.12)  # x, |y| and z of both foot points, whatever AB is
CHANGE = "C1P1_l"  # the length the changed geometry makes 1 mm longer
WORKSPACE = ((-1.2, 0.6), (-0.35, 0.35))
WINDOW = 1.570796327  # the crank angles the mechanism takes, a little wider than pi/2
N_PITCH, N_ROLL = 91, 37


# ---- Reference: one limb, solved from its geometry ----

def side(leg, limb):
    """The sign of y of the limb's pivot and foot point: on the left leg limb 1 sits at -y; the right
    leg is its mirror."""
    return -1.0 if (limb == 1) == (leg == "left") else 1.0


def lengths(leg, g=None):
    """A leg's lengths of a geometry given as {attribute: mm} (the default where not given)."""
    g = g or {}
    return {name: g.get(name + ("_l" if leg == "left" else "_r"), value) for name, value in DEFAULT.items()}


def rotation(q):
    """R = Ry(mechanism pitch) Rx(roll), (N, 3, 3)."""
    p, r = q[:, 0] - PITCH_OFFSET, q[:, 1]
    cp, sp, cr, sr = np.cos(p), np.sin(p), np.cos(r), np.sin(r)
    zero, one = np.zeros_like(p), np.ones_like(p)
    Ry = np.stack([cp, zero, sp, zero, one, zero, -sp, zero, cp], axis=1).reshape(-1, 3, 3)
    Rx = np.stack([one, zero, zero, zero, cr, -sr, zero, sr, cr], axis=1).reshape(-1, 3, 3)
    return Ry, Ry @ Rx


def foot_point(leg, limb, q):
    P = np.array([FOOT[0], side(leg, limb) * FOOT[1], FOOT[2]])
    return rotation(q)[1] @ P


def crank_roots(leg, limb, q, g=None):
    """Both crank angles that close the limb's rod (NaN where it cannot reach): the rod's sphere
    about the foot point meets the crank's circle where 2 BC (dx cos a - dz sin a) = rhs."""
    L = lengths(leg, g)
    BC = L["BC"]
    Q = foot_point(leg, limb, q)
    dx, dy, dz = Q[:, 0], Q[:, 1] - side(leg, limb) * L["AB"], Q[:, 2] - L[f"OA{limb}"]
    rhs = L[f"C{limb}P{limb}"] ** 2 - dx ** 2 - dy ** 2 - dz ** 2 - BC ** 2
    amplitude, phi = 2 * BC * np.hypot(dx, dz), np.arctan2(dz, dx)
    with np.errstate(invalid="ignore"):
        spread = np.arccos(rhs / amplitude)
    return [np.angle(np.exp(1j * a)) for a in (spread - phi, -spread - phi)]


def in_window(a):
    return np.abs(a) <= WINDOW


def crank(leg, limb, q, g=None):
    """The crank angle in [-pi/2, pi/2] (the mechanism's window), or NaN."""
    first, second = crank_roots(leg, limb, q, g)
    return np.where(in_window(first), first, np.where(in_window(second), second, np.nan))


def ambiguous(leg, q, g=None):
    """Poses where a limb has both roots in the window, so that the choice is the command path's rule."""
    return np.any([np.all([in_window(a) for a in crank_roots(leg, limb, q, g)], axis=0) for limb in (1, 2)], axis=0)


def actuators(leg, q, g=None):
    return np.stack([crank(leg, 1, q, g), crank(leg, 2, q, g)], axis=1) - CRANK_OFFSET


def jacobian(leg, q, g=None):
    """d(actuator)/d(pitch, roll) by differentiating |Q - C(a)|^2 = L^2: the foot point turns about
    the shank's y axis with pitch and about the foot's x axis (R_y e_x) with roll."""
    L = lengths(leg, g)
    BC = L["BC"]
    Ry, _ = rotation(q)
    J = np.empty((len(q), 2, 2))
    for limb in (1, 2):
        a = crank(leg, limb, q, g)
        Q = foot_point(leg, limb, q)
        C = np.stack([-BC * np.cos(a), np.full_like(a, side(leg, limb) * L["AB"]), L[f"OA{limb}"] + BC * np.sin(a)],
                     axis=1)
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


def network_error_mrad(leg, q, g=None):
    """The network's estimate of the reference actuator positions, against the pose itself."""
    net, _ = ak.joint_positions(leg, actuators(leg, q, g), exact=False)
    return 1e3 * np.max(np.abs(net - q), axis=1)


def workspace_grid(n_pitch, n_roll):
    P, R = np.meshgrid(np.linspace(*WORKSPACE[0], n_pitch), np.linspace(*WORKSPACE[1], n_roll), indexing="ij")
    return np.stack([P.ravel(), R.ravel()], axis=1)


def det(J):
    return J[:, 0, 0] * J[:, 1, 1] - J[:, 0, 1] * J[:, 1, 0]


# ---- The reports, once: the default geometry, and one length 1 mm longer ----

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


class Report:
    """A report folder as written: its summary, what its page states, its arrays."""

    def __init__(self, out):
        self.out = out
        with open(os.path.join(out, "summary.json"), encoding="utf-8") as f:
            self.summary = json.load(f)
        self.stated = Stated()
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            self.html = f.read()
        self.stated.feed(self.html)
        self.arrays = dict(np.load(os.path.join(out, "arrays.npz"))) if os.path.exists(
            os.path.join(out, "arrays.npz")) else None


THRESHOLDS = {"torque": 60.0, "speed": 0.5, "condition": 3.0}
SENSITIVITY_GRID = (37, 15)
GEOMETRIES = {"default": {}, "changed": {CHANGE: DEFAULT["C1P1"] + 1}}


@pytest.fixture(scope="module")
def reports(tmp_path_factory):
    out = {}
    for name, g in GEOMETRIES.items():
        folder = str(tmp_path_factory.mktemp(name))
        report.write(folder, N_PITCH, N_ROLL, geometry=g, workers=2, thresholds=THRESHOLDS,
                     with_sensitivity=name == "default", sensitivity_grid=SENSITIVITY_GRID)
        out[name] = Report(folder)
    return out


@pytest.fixture(scope="module")
def page(reports):
    return reports["default"]


# ---- summary.json against the reference ----

def reference_arrays(leg, q, g=None):
    """What the report computes, from the reference: NaN where a limb cannot close its rod."""
    J = jacobian(leg, q, g)
    torque, speed = capacities(J, 50.0, 1.0)
    cond = np.full(len(q), np.nan)
    finite = np.all(np.isfinite(J), axis=(1, 2))
    cond[finite] = np.linalg.cond(J[finite])
    return {"network_error_mrad": network_error_mrad(leg, q, g), "condition": cond,
            "torque_pitch": torque[:, 0], "torque_roll": torque[:, 1], "speed_pitch": speed[:, 0],
            "speed_roll": speed[:, 1]}


@pytest.mark.parametrize("name", GEOMETRIES)
@pytest.mark.parametrize("leg", ak.LEGS)
def test_summary_numbers_hold_for_the_reference(reports, name, leg):
    summary, g = reports[name].summary, GEOMETRIES[name]
    n = summary["legs"][leg]
    assert summary["grid"] == {"pitch": N_PITCH, "roll": N_ROLL}
    assert (summary["torque_limit"], summary["speed_limit"]) == (50.0, 1.0)
    # the lengths it describes, and when and by what it was made
    assert summary["geometry_changed"] == g
    assert summary["geometry"] == {f"{k}{s}": g.get(f"{k}{s}", v) for s in ("_l", "_r") for k, v in DEFAULT.items()}
    assert summary["version"] and summary["date"].startswith(("20", "21"))
    q = workspace_grid(N_PITCH, N_ROLL)
    reached = np.all(np.isfinite(actuators(leg, q, g)), axis=1)
    assert (n["poses"], n["reached"]) == (len(q), reached.sum())
    # the area reached, against the centres of cells 16 times finer each way
    M, K = 16 * N_PITCH, 16 * N_ROLL
    P, R = np.meshgrid(-1.2 + (np.arange(M) + 0.5) * 1.8 / M, -0.35 + (np.arange(K) + 0.5) * 0.7 / K, indexing="ij")
    centres = np.stack([P.ravel(), R.ravel()], axis=1)
    covered = np.mean(np.all(np.isfinite(actuators(leg, centres, g)), axis=1)) * 1.8 * 0.7
    assert n["reached_area_rad2"] == pytest.approx(covered, abs=1e-4)
    q = q[reached]
    ref = reference_arrays(leg, q, g)

    # extremes on the grid, and medians
    for name_, sign, key in extremes.EXTREMES:
        values = ref[name_]
        at = np.argmax(sign * values)
        tolerance = {"abs": 1e-3} if name_ == "network_error_mrad" else {"rel": 1e-9}
        assert n[f"{key}_grid"] == pytest.approx(values[at], **tolerance), key
        assert [n[f"{key}_grid_pitch"], n[f"{key}_grid_roll"]] == pytest.approx(q[at]), key
    assert n["network_median"] == pytest.approx(np.median(ref["network_error_mrad"]), abs=1e-3)
    assert n["condition_median"] == pytest.approx(np.median(ref["condition"]), rel=1e-9)
    assert n["condition_below_2"] == pytest.approx(np.mean(ref["condition"] < 2))
    for key in ("torque_pitch", "torque_roll", "speed_pitch", "speed_roll"):
        assert n[f"{key}_median"] == pytest.approx(np.median(ref[key]), rel=1e-9), key
        assert n[f"{key}_max"] == pytest.approx(np.max(ref[key]), rel=1e-9), key

    # the network's estimates the command path refuses, and whether the exact estimate returns the pose
    net, _ = ak.joint_positions(leg, actuators(leg, q, g), exact=False)
    refused = ~np.all(np.isfinite(actuators(leg, net, g)), axis=1)
    exact, _ = ak.joint_positions(leg, actuators(leg, q[refused], g), geometry=report.Geometry(g))
    assert n["network_refused"] == refused.sum()
    assert n["recovered"] == np.sum(np.max(np.abs(exact - q[refused]), axis=1) < 1e-9)
    assert n["exact_ok"] == len(q) and n["exact_worst_rad"] < 1e-12


def test_a_changed_length_changes_its_leg_only(reports):
    """1 mm more of the left leg's long rod: the left leg's least roll torque falls (29.05 to 27.32 N m,
    measured through the module before the report could), the right leg's numbers stay bit for bit."""
    default, changed = (reports[k].summary["legs"] for k in ("default", "changed"))
    assert default["left"]["torque_roll_min"] == pytest.approx(29.05, abs=0.005)
    assert changed["left"]["torque_roll_min"] == pytest.approx(27.32, abs=0.005)
    same = {k: v for k, v in default["right"].items()}
    assert {k: changed["right"][k] for k in same} == same


def test_threshold_regions_hold_for_the_reference(page):
    """The poses beyond each threshold are the reference's; the area measured between grid points
    lies between the cells whose four corners are beyond and those with any corner beyond (a
    bilinear cell takes its extremes at its corners), and the regions' spans hold every such pose."""
    q = workspace_grid(N_PITCH, N_ROLL)
    cell = (1.8 / (N_PITCH - 1)) * (0.7 / (N_ROLL - 1))
    checked = 0
    for leg in ak.LEGS:
        ref = reference_arrays(leg, q)
        regions = page.summary["legs"][leg]["thresholds"]
        assert len(regions) == 5  # pitch and roll torque and speed, condition
        for option, value in THRESHOLDS.items():
            for name in [k for k in ref if k.startswith(option)]:
                side = "above" if option == "condition" else "below"
                region = regions[f"{name}_{side}"]
                with np.errstate(invalid="ignore"):
                    beyond = (ref[name] > value if side == "above" else ref[name] < value).reshape(N_PITCH, N_ROLL)
                reached = ~np.isnan(ref[name]).reshape(N_PITCH, N_ROLL)
                assert (region["threshold"], region["poses"]) == (value, beyond.sum()), name
                corners = [x[:-1, :-1] for x in (beyond, reached)] + [x[1:, :-1] for x in (beyond, reached)] + \
                    [x[:-1, 1:] for x in (beyond, reached)] + [x[1:, 1:] for x in (beyond, reached)]
                b, ok = np.array(corners[0::2]), np.array(corners[1::2]).all(axis=0)
                inner, outer = np.sum(b.all(axis=0) & ok) * cell, np.sum(b.any(axis=0) & ok) * cell
                assert inner - 1e-12 <= region["area_rad2"] <= outer + 1e-12, name
                assert region["area_rad2"] == pytest.approx(sum(x["area_rad2"] for x in region["regions"]))
                if beyond.any():
                    checked += 1
                    P, R = q[:, 0].reshape(N_PITCH, N_ROLL), q[:, 1].reshape(N_PITCH, N_ROLL)
                    spans = [(x["pitch"], x["roll"]) for x in region["regions"]]
                    inside_any = [any(sp[0] - 1e-9 <= pp <= sp[1] + 1e-9 and sr[0] - 1e-9 <= rr <= sr[1] + 1e-9
                                      for sp, sr in spans)
                                  for pp, rr in zip(P[beyond & _interior(reached)], R[beyond & _interior(reached)])]
                    assert all(inside_any), name
                else:
                    assert region["regions"] == [] and region["area_rad2"] == 0
    assert checked >= 6  # regions that exist: speed and condition on both legs at least


def _interior(reached):
    """Poses whose every neighbouring cell has four reached corners (contourpy leaves out a cell
    with an unreached corner, so a pose beside one may lie outside every outline)."""
    ok = np.zeros_like(reached)
    ok[1:-1, 1:-1] = reached[:-2, :-2] & reached[:-2, 1:-1] & reached[:-2, 2:] & reached[1:-1, :-2] & \
        reached[1:-1, 2:] & reached[2:, :-2] & reached[2:, 1:-1] & reached[2:, 2:]
    return ok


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
    n = page.summary["legs"][leg]
    ref = reference_arrays(leg, dense)
    for name, sign, key in extremes.EXTREMES:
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

    values = f(workspace.rows(p, r)).reshape(11, 11)
    found, pose = refine.refine_grid_maximum(f, p, r, values, (0.0, 1.0), (0.0, 1.0))
    np.testing.assert_allclose(pose, where, atol=1e-6)
    assert found == pytest.approx(best, abs=1e-6)
    assert found > np.nanmax(values)  # which the grid misses


@pytest.mark.parametrize("leg", ak.LEGS)
def test_singular_curve_is_where_the_reference_det_J_changes_sign(page, leg):
    summary = page.summary
    n = summary["legs"][leg]
    curve = np.array(n["singular_curve"])
    for dp in (-1e-7, 1e-7):
        assert np.all(np.isfinite(actuators(leg, curve + [dp, 0])))
    # Where a limb has both roots in the window the reference need not take the command path's, so
    # those poses are left out here and below.
    plain_curve = curve[~ambiguous(leg, curve)]
    assert len(plain_curve) > 0.9 * len(curve)
    below, above = det(jacobian(leg, plain_curve - [1e-7, 0])), det(jacobian(leg, plain_curve + [1e-7, 0]))
    assert np.all(below * above < 0)
    # every roll of the view where the reference's det J changes sign along pitch has a point
    pitch = np.linspace(*summary["view"]["pitch"], 2001)
    rolls = np.linspace(*summary["view"]["roll"], extremes.CURVE_ROLLS)
    # (det J has no pole inside the reach: a rod stands at a dead point of its crank only where
    # the two roots meet, at the edge of the reach).
    checked = mismatched = 0
    for roll in rolls:
        q = np.stack([pitch, np.full_like(pitch, roll)], axis=1)
        plain = ~ambiguous(leg, q)
        d = det(jacobian(leg, q))
        with np.errstate(invalid="ignore"):
            changes = np.sum(plain[:-1] & plain[1:] & np.isfinite(d[:-1]) & np.isfinite(d[1:]) & (d[:-1] * d[1:] < 0))
        found = np.sum(plain_curve[:, 1] == roll)
        # where the curve meets the edge of the reach, the finer sampling here can have a neighbour
        # beyond the edge
        mismatched += changes != found
        checked += min(changes, found)
    assert mismatched <= 2 and checked > 0.9 * len(curve)
    # where the command path solves with |roll| <= 0.4, the curve crosses pitch -1.46 to -1.52
    lo, hi = n["singular_pitch_within_roll_0.4"]
    assert -1.53 < lo < hi < -1.45


def reference_margin(leg, g=None, rolls=2001):
    """The workspace's least distance in the (pitch, roll) plane to where the reference's det J
    changes sign along pitch below it, over the view's rolls, each crossing bisected."""
    q_roll = np.linspace(-0.8, 0.8, rolls)
    pitch = np.linspace(-1.6, -1.2, 401)
    P, R = np.meshgrid(pitch, q_roll, indexing="ij")
    d = det(jacobian(leg, np.stack([P.ravel(), R.ravel()], axis=1), g)).reshape(P.shape)
    with np.errstate(invalid="ignore"):
        i, j = np.nonzero(np.isfinite(d[:-1]) & np.isfinite(d[1:]) & (d[:-1] * d[1:] < 0))
    a, b, r = pitch[i], pitch[i + 1], q_roll[j]
    fa = d[i, j]
    for _ in range(60):
        m = 0.5 * (a + b)
        fm = det(jacobian(leg, np.stack([m, r], axis=1), g))
        same = np.sign(fm) == np.sign(fa)
        a, fa, b = np.where(same, m, a), np.where(same, fm, fa), np.where(same, b, m)
    outside_roll = np.maximum(np.abs(r) - 0.35, 0)
    return float(np.min(np.hypot(-1.2 - a, outside_roll)))


@pytest.mark.parametrize("name", GEOMETRIES)
@pytest.mark.parametrize("leg", ak.LEGS)
def test_singular_margin_is_the_references(reports, name, leg):
    """The margin is no larger than the reference's over 2001 rolls and within their spacing of it,
    and its pose is on the reference's singular curve."""
    n = reports[name].summary["legs"][leg]
    g = GEOMETRIES[name]
    ref = reference_margin(leg, g)
    assert ref - 1e-6 <= n["singular_margin"] <= ref + 1e-12
    pose = np.array([[n["singular_margin_pitch"], n["singular_margin_roll"]]])
    assert det(jacobian(leg, pose - [1e-7, 0], g)) * det(jacobian(leg, pose + [1e-7, 0], g)) < 0
    assert n["singular_margin"] == pytest.approx(max(-1.2 - pose[0, 0], 0) if abs(pose[0, 1]) <= 0.35 else
                                                 math.hypot(-1.2 - pose[0, 0], abs(pose[0, 1]) - 0.35))


# ---- What each millimetre changes ----

def reference_least_roll_torque(leg, g):
    """The least pure roll torque capacity over the workspace by the reference, sampled on a fine
    grid and finer along its lowest pitch, where it lies with these geometries."""
    q = np.concatenate([workspace_grid(361, 141), np.stack([np.full(20001, -1.2), np.linspace(-0.35, 0.35, 20001)],
                                                           axis=1)])
    values = reference_arrays(leg, q, g)["torque_roll"]
    k = np.nanargmin(values)
    return values[k], q[k]


def test_sensitivity_is_the_references_central_difference(page):
    table = page.summary["sensitivity"]
    h = table["step_mm"]
    assert table["grid"] == {"pitch": SENSITIVITY_GRID[0], "roll": SENSITIVITY_GRID[1]}
    assert set(table["legs"]["left"]) == {f"{k}_l" for k in DEFAULT}
    assert set(table["legs"]["right"]) == {f"{k}_r" for k in DEFAULT}
    row = table["legs"]["left"][CHANGE]
    # the least roll torque stays on the workspace's lowest pitch (moving from one side to the other)
    (shorter, at_shorter), (longer, at_longer) = (reference_least_roll_torque("left", {CHANGE: DEFAULT["C1P1"] + s})
                                                  for s in (-h, h))
    assert at_shorter[0] == at_longer[0] == -1.2
    assert row["torque_roll_min"] == pytest.approx((longer - shorter) / (2 * h), rel=1e-6)
    margins = [reference_margin("left", {CHANGE: DEFAULT["C1P1"] + s}) for s in (-h, h)]
    assert row["singular_margin"] == pytest.approx((margins[1] - margins[0]) / (2 * h), abs=2e-6 / h)
    # with the same lengths on both legs the right leg's rows are the left's, since a length of the
    # right leg changes the right leg as its twin does the left
    assert table["mirrored"] and table["legs"]["right"] == {k[:-2] + "_r": v for k, v in table["legs"]["left"].items()}
    for name in ("BC", "C2P2"):
        left, right = (sensitivity.numbers(report.Geometry().changed(f"{name}_{leg[0]}", h), leg, SENSITIVITY_GRID)
                       for leg in ak.LEGS)
        assert right == pytest.approx(left, rel=1e-6), name
    # with different lengths, each leg has its own evaluations
    assert {leg for leg, _, _ in sensitivity.jobs(report.Geometry(GEOMETRIES["changed"]))} == set(ak.LEGS)
    # every length moves something
    assert all(any(abs(v) > 1e-6 for v in values.values() if v is not None)
               for values in table["legs"]["left"].values())


def test_page_states_the_sensitivity_table(page):
    for leg in ak.LEGS:
        for name, values in page.summary["sensitivity"]["legs"][leg].items():
            for key, _, _ in sensitivity.QUANTITIES:
                assert page.stated.values[f"sensitivity.{leg}.{name}.{key}"] == \
                    page_module.number("{:+.4g}", values[key]), (name, key)


def test_summary_states_the_tolerance_robustness_the_design_search_optimises(page):
    """The report's figures are the design package's function for each leg alone, on the grid the
    summary names, at the default tolerance; the page shows them in mrad."""
    from ankle_kinematics import design
    t = page.summary["tolerance"]
    assert (t["tolerance_mm"], t["grid"]) == (0.1, {"pitch": 25, "roll": 11})
    for leg in ak.LEGS:
        figures = design.robustness(report.Geometry(), report.Target(), (leg,), 0.1, (25, 11))
        assert t["legs"][leg] == figures
        assert figures["method"] == "linearised" and 0 < figures["linearised_rad"] < math.inf
        assert page.stated.values[f"tolerance.{leg}.linearised_rad"] == f"{1e3 * figures['linearised_rad']:.4g}"
        assert page.stated.values[f"tolerance.{leg}.loss.torque_roll"] == f"{figures['loss']['torque_roll']:.4g}"


# ---- Two geometries side by side ----

@pytest.fixture(scope="module")
def comparison(reports, tmp_path_factory):
    out = str(tmp_path_factory.mktemp("compare"))
    report.compare(out, "default", GEOMETRIES["changed"], N_PITCH, N_ROLL, names=["default", "C1P1_l + 1 mm"],
                   workers=1)
    return Report(out)


def test_comparison_states_both_and_their_difference(reports, comparison):
    c = comparison.summary
    assert c["names"] == ["default", "C1P1_l + 1 mm"]
    for side, name in (("a", "default"), ("b", "changed")):
        alone = reports[name].summary
        for leg in ak.LEGS:
            for key, _, _ in page_module.ROWS:
                assert c[side]["legs"][leg][key] == alone["legs"][leg][key], (side, leg, key)
    for leg in ak.LEGS:
        for key, _, fmt in page_module.ROWS:
            a, b = c["a"]["legs"][leg][key], c["b"]["legs"][leg][key]
            assert c["difference"][leg][key] == b - a, key
            assert comparison.stated.values[f"a.{leg}.{key}"] == page_module.number(fmt, a)
            assert comparison.stated.values[f"b.{leg}.{key}"] == page_module.number(fmt, b)
            assert comparison.stated.values[f"difference.{leg}.{key}"] == page_module.number("{:+.4g}", b - a)
        if leg == "right":
            assert not any(c["difference"][leg].values())
    assert c["difference"]["left"]["torque_roll_min"] < -1.5
    assert comparison.stated.images == figures.files(figures.COMPARE_FIGURES)
    for name in comparison.stated.images:
        assert os.path.exists(os.path.join(comparison.out, name))


# ---- The page and the figures ----

def test_page_states_the_summary(page):
    for leg in ak.LEGS:
        for key, _, fmt in page_module.ROWS:
            assert page.stated.values[f"{leg}.{key}"] == page_module.number(fmt, page.summary["legs"][leg][key]), key
        for length in DEFAULT:
            assert page.stated.values[f"geometry.{length}_{leg[0]}"] == f"{DEFAULT[length]:g}"
    assert page.summary["date"] in page.html and page.summary["version"] in page.html
    linkage = [f"linkage_{leg}.png" for leg in ak.LEGS]
    assert page.stated.images == linkage + figures.files(figures.FIGURES)
    for name in page.stated.images:
        with open(os.path.join(page.out, name), "rb") as f:
            head = f.read(24)
        # the PNG signature, then the size: twice the 80 dpi of a screen (the linkage: as the page shows it)
        assert head[:8] == b"\x89PNG\r\n\x1a\n"
        assert (int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")) == \
            ((960, 640) if name in linkage else (figures.SIZE[0] * figures.DPI, figures.SIZE[1] * figures.DPI))


def test_status_classes_are_the_command_paths_in_words(page):
    summary, a = page.summary, page.arrays
    view = workspace.rows(a["view_pitch"], a["view_roll"])
    for leg in ak.LEGS:
        _, status = ak.actuator_positions(leg, view)
        classes = a[f"{leg}.view_class"].ravel()
        np.testing.assert_array_equal(classes > 0, status != ak.Status.OK)
        np.testing.assert_array_equal(classes[status != 0], status[status != 0])
        # what the exact estimate makes of the solved poses: its own status where it is not OK, and
        # where it is, the pose itself or (for a pose not of the robot's assembly mode) another
        solved = status == ak.Status.OK
        exact, exact_status = ak.joint_positions(leg, ak.actuator_positions(leg, view[solved])[0])
        ours = classes[solved]
        failed = exact_status != ak.Status.OK
        np.testing.assert_array_equal(ours[failed], grids.EXACT - exact_status[failed])
        elsewhere = ~failed & (np.max(np.abs(exact - view[solved]), axis=1) > 1e-9)
        np.testing.assert_array_equal(ours == grids.OTHER_POSE, elsewhere)
        assert failed.any()  # the band beyond the singular curve
        counts = summary["legs"][leg]["view_classes"]
        assert sum(counts.values()) == len(view)
        assert counts["limb 1 unreachable"] == np.sum(status == ak.Status.LIMB1_UNREACHABLE)
        assert not any("error" in name.lower() for name in counts)
    assert [grids.words(s) for s in (ak.Status.LIMB2_UNREACHABLE, ak.Status.LIMB1_NO_ROOT_IN_WINDOW)] == \
        ["limb 2 unreachable", "limb 1 no root in window"]
    # every class has a colour of its own
    assert len(set(figures.CLASS_COLOURS.values())) == len(figures.CLASS_COLOURS)
    assert figures.UNREACHED_COLOUR not in figures.CLASS_COLOURS.values()


def test_every_array_is_documented(page):
    """arrays.npz holds the arrays the docs list, and summary.json says what each is."""
    docs = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "ankle_report.md").read_text(encoding="utf-8")
    names = {key.split(".", 1)[-1] for key in page.arrays}
    assert names == set(grids.ARRAYS) | set(grids.AXES)
    for name in names:
        assert f"`{name}`" in docs, name
        assert (f"<leg>.{name}" in page.summary["arrays"]) or (name in page.summary["arrays"])


def test_workers_change_nothing():
    g = report.Geometry({CHANGE: 291.0})
    one, three = (grids.compute(g, 31, 13, workers=w) for w in (1, 3))
    assert one.keys() == three.keys()
    for key in one:
        np.testing.assert_array_equal(one[key], three[key])


class Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("stream", [Terminal(), io.StringIO()], ids=["terminal", "log"])
def test_progress_has_a_time_estimate_on_a_terminal_and_stays_out_of_a_log(stream):
    bar = progress.Bar(4, "workspace report", None, file=stream, delay=0, mininterval=0)
    for _ in range(4):
        bar.step()
    bar.close()
    if isinstance(stream, Terminal):
        # tqdm's "elapsed<remaining" after the count
        assert re.search(r"\d+/100% \[\d\d:\d\d<\d\d:\d\d", stream.getvalue()), stream.getvalue()
    else:
        assert stream.getvalue() == ""


def test_progress_weighs_each_step_by_its_cost():
    """A figure is weighed as 32 slices of the grids, as it takes (docs/benchmarks.md): the grids'
    80 steps are a small share of the bar, not most of it as when every step counted alike."""
    cost = writer.costs(workspace.N_PITCH, workspace.N_ROLL)
    assert cost["figure"] / cost["chunk"] > 30
    total = writer._analyse_cost(workspace.N_PITCH, workspace.N_ROLL) + len(figures.FIGURES) * 2 * cost["figure"]
    bar = progress.Bar(total, "workspace report", True, file=io.StringIO())
    for _ in range(grids.compute_steps(workspace.N_PITCH)):
        bar.step(cost["chunk"])
    assert bar.bar.n < 20  # percent; counted alike, the grids' 80 of 108 steps were 74 %
    for _ in range(2 * (len(extremes.EXTREMES) + 1)):
        bar.step(cost["extreme"])
    for _ in range(2 * len(figures.FIGURES)):
        bar.step(cost["figure"])
    assert bar.bar.n == pytest.approx(100)
    bar.close()


# ---- Geometry and the command line ----

@pytest.mark.parametrize("kind", ["toml", "json", "mapping", "object", "set"])
def test_every_way_of_giving_a_geometry_gives_the_same(tmp_path, kind):
    """C1P1 (both legs, no suffix) 291 mm, then the right leg's BC 36 mm."""
    want = report.Geometry({"C1P1_l": 291.0, "C1P1_r": 291.0, "BC_r": 36.0})
    if kind == "toml":
        (tmp_path / "g.toml").write_text("C1P1 = 291\nBC_r = 36.0\n")
        got = ak.Geometry.of(tmp_path / "g.toml")
    elif kind == "json":
        (tmp_path / "g.json").write_text('{"C1P1": 291, "BC_r": 36}')
        got = ak.Geometry.of(str(tmp_path / "g.json"))
    elif kind == "mapping":
        got = ak.Geometry.of({"C1P1": 291, "BC_r": 36})
    elif kind == "object":
        from daltlib_python import funcDaltrans
        t = funcDaltrans()
        t.C1P1_l, t.C1P1_r, t.BC_r = 291.0, 291.0, 36.0
        got = ak.Geometry.of(t)
    else:
        got = cli.setting(cli.setting(report.Geometry(), "C1P1=291"), "BC_r = 36")
    assert got == want
    assert got.differences() == {"C1P1_l": 291.0, "C1P1_r": 291.0, "BC_r": 36.0}
    # and the module reads it as a geometry: the right leg's crank moves, the left's does not
    q = np.array([[0.3, 0.1]])
    assert ak.actuator_positions("left", q, got)[0].tolist() == \
        ak.actuator_positions("left", q, report.Geometry({"C1P1_l": 291.0}))[0].tolist()
    assert ak.actuator_positions("right", q, got)[0].tolist() != \
        ak.actuator_positions("right", q, report.Geometry({"C1P1_r": 291.0}))[0].tolist()


BAD = [
    (["--set", "C1P2_l=290"], "unknown length 'C1P2_l'"),
    (["--set", "C1P1_l=long"], "C1P1_l must be a length in mm, not 'long'"),
    (["--set", "C1P1_l"], "must be NAME=MM"),
    (["--set", "BC=0"], "BC must be finite and positive, not '0'"),
    (["--set", "AB_r=-3"], "AB_r must be finite and positive"),
    (["--set", "OA1=nan"], "OA1 must be finite and positive, not 'nan'"),
    (["--set", "OA2_l=inf"], "OA2_l must be finite and positive, not 'inf'"),
    (["--geometry", "{missing}"], "cannot read it"),
    (["--geometry", "{toml}"], "not valid TOML"),
    (["--geometry", "{json}"], "C1P1_l must be a length in mm, not True"),
    (["--set", "C1P1_l=1"], "the command path reaches no pose of the left leg's workspace"),
    (["--compare", "default", "{missing}"], "cannot read it"),
    (["--out", "{file}/sub"], "cannot write there"),
    (["--out", "{file}"], "is a file, not a folder"),
    (["--resolution", "2"], "--resolution must be at least 9"),
    (["--resolution", "1000000000"], "--resolution must be at most 2001"),
    (["--torque", "-30"], "--torque must be finite and positive"),
    (["--tolerance", "0"], "--tolerance must be finite and positive, not '0'"),
    (["--workers", "two"], "--workers must be a whole number, not 'two'"),
]


def earlier_report(out):
    """A folder as the report leaves it: its files and the marker naming them."""
    out.mkdir()
    (out / "index.html").write_text("an earlier report")
    (out / MARKER).write_text(json.dumps({"tool": writer.TOOL, "files": ["index.html"]}))
    return out


@pytest.mark.parametrize("args, says", BAD, ids=[" ".join(a) for a, _ in BAD])
def test_bad_input_ends_in_one_line_and_leaves_the_output_alone(tmp_path, capsys, args, says):
    (tmp_path / "bad.toml").write_text("C1P1_l = = 3\n")
    (tmp_path / "bad.json").write_text('{"C1P1_l": true}')
    (tmp_path / "a_file").write_text("")
    names = {"missing": tmp_path / "none.toml", "toml": tmp_path / "bad.toml", "json": tmp_path / "bad.json",
             "file": tmp_path / "a_file"}
    args = [a.format(**names) for a in args]
    out = earlier_report(tmp_path / "report")
    before = sorted(os.listdir(tmp_path))
    if "--out" not in args:
        args = ["--out", str(out)] + args
    with pytest.raises(SystemExit) as end:
        cli.main(args + ["--resolution", "9"] if "--resolution" not in args else args)
    assert end.value.code == 2
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and says in err and err.startswith(cli.PROG + ": error: "), err
    assert sorted(os.listdir(tmp_path)) == before
    assert (out / "index.html").read_text() == "an earlier report"


# (name, the folder --out names and the files it holds, the line refusing it or None where a report is
# written); "{cwd}" is the working directory of the run, "{home}" its $HOME
OUTS = [
    ("a user's folder", "design", {"notes.txt": "mine"}, "design: is a folder this tool did not write"),
    ("a report with a user's file", "report", {"index.html": "old", MARKER: "{marker}", "notes.txt": "mine"},
     "report: holds notes.txt, which this tool did not write"),
    ("a marker of another tool", "report", {"index.html": "old", MARKER: '{"files": ["index.html"]}'},
     "report: is a folder this tool did not write"),
    ("the working directory", "{cwd}", {}, "holds the working directory"),
    ("the dot", ".", {}, ".: holds the working directory"),
    ("above the working directory", "{cwd}/..", {}, "holds the working directory"),
    ("the home folder", "{home}", {}, "holds the home folder"),
    ("above the home folder", "{home}/..", {}, "holds the home folder"),
    ("the geometry's folder", "design", {"g.toml": "BC = 35\n"}, "design: holds the input"),
    ("the geometry's folder, a report", "report", {"g.toml": "BC = 35\n", MARKER: "{marker}"},
     "report: holds the input"),
    ("an empty folder", "empty", {}, None),
    ("an earlier report", "report", {"index.html": "old", MARKER: "{marker}"}, None),
    ("a new folder", "new/sub", None, None),
]


@pytest.mark.parametrize("name, out, files, says", OUTS, ids=[case[0] for case in OUTS])
def test_out_never_loses_a_file_the_tool_did_not_write(tmp_path, monkeypatch, capsys, name, out, files, says):
    cwd, home = tmp_path / "work", tmp_path / "users" / "home"
    cwd.mkdir(), home.mkdir(parents=True)
    (cwd / "mine.txt").write_text("mine")
    (home / ".profile").write_text("mine")
    monkeypatch.chdir(cwd)
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("MPLCONFIGDIR", str(tmp_path.parent / f"{tmp_path.name}-matplotlib"))  # not in HOME
    marker = json.dumps({"tool": writer.TOOL, "files": ["index.html", "g.toml"]})
    folder = pathlib.Path(out.format(cwd=cwd, home=home))
    if files is not None:
        folder.mkdir(parents=True, exist_ok=True)
        for file, text in files.items():
            (folder / file).write_text(text.format(marker=marker) if text == "{marker}" else text)
    geometry = ["--geometry", str(folder / "g.toml")] if files and "g.toml" in files else []

    def snapshot():
        return {str(p): p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}

    before = snapshot()
    if says is None:
        assert cli.main(["--out", str(folder), "--resolution", "9", "--workers", "1"] + geometry) == 0
        written = json.loads((folder / MARKER).read_text())
        assert written["tool"] == writer.TOOL
        assert sorted(written["files"] + [MARKER]) == sorted(os.listdir(folder))
        after = snapshot()
        assert {k: v for k, v in after.items() if not k.startswith(str(folder.resolve()) + os.sep)} == \
            {k: v for k, v in before.items() if not k.startswith(str(folder.resolve()) + os.sep)}
        return
    with pytest.raises(SystemExit) as end:
        cli.main(["--out", out.format(cwd=cwd, home=home), "--resolution", "9"] + geometry)
    err = capsys.readouterr().err
    assert end.value.code == 2 and err.count("\n") == 1 and says in err, err
    assert snapshot() == before


def children(pid):
    """The process ids of pid's children, from /proc."""
    found = set()
    for task in pathlib.Path(f"/proc/{pid}/task").glob("*"):
        try:
            found |= {int(c) for c in (task / "children").read_text().split()}
        except OSError:
            pass
    return found


def alive(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] != "Z"
    except OSError:
        return False


@pytest.mark.parametrize("signum, code", [(signal.SIGTERM, 143), (signal.SIGINT, 130)], ids=["SIGTERM", "SIGINT"])
def test_a_signal_ends_the_workers_removes_staging_and_keeps_the_old_report(tmp_path, signum, code):
    """Sent while the forked workers search the extremes: the command ends with one line and the
    usual status, no worker is left, and the folder is as before."""
    out = earlier_report(tmp_path / "report")
    run = subprocess.Popen([sys.executable, "-m", "ankle_kinematics.report", "--out", str(out), "--resolution", "361",
                            "--workers", "2", "--sensitivity"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    seen = set()
    while run.poll() is None and len(seen) < 2:
        seen |= children(run.pid)
        time.sleep(0.05)
    assert len(seen) >= 2, "the report ended before its workers started"
    time.sleep(0.2)
    run.send_signal(signum)
    stdout, stderr = run.communicate(timeout=120)
    assert run.returncode == code, stderr
    assert stderr.count("\n") == 1 and stderr.startswith(cli.PROG) and "is as it was" in stderr, stderr
    assert stdout == ""
    assert sorted(os.listdir(tmp_path)) == ["report"]  # no staging folder
    assert sorted(os.listdir(out)) == sorted(["index.html", MARKER])
    assert (out / "index.html").read_text() == "an earlier report"
    for pid in seen:
        deadline = time.monotonic() + 30
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not alive(pid), f"worker {pid} is still running"


def test_command_line_writes_the_page(tmp_path):
    (tmp_path / "g.toml").write_text("BC_r = 35.5\n")
    out = tmp_path / "page"
    run = subprocess.run([sys.executable, "-m", "ankle_kinematics.report", "--out", str(out), "--resolution", "21",
                          "--geometry", str(tmp_path / "g.toml"), "--set", "C1P1_l=291", "--torque", "40",
                          "--csv", "--svg"], capture_output=True, text=True)
    assert run.returncode == 0 and run.stderr == "", run.stderr  # no progress frames in a log
    assert run.stdout.strip() == str(out / "index.html")
    pngs = figures.files(figures.FIGURES)
    assert sorted(os.listdir(out)) == sorted(["arrays.npz", "grid.csv", "index.html", "summary.json", MARKER,
                                              "linkage_left.png", "linkage_right.png"] + pngs
                                             + [n[:-4] + ".svg" for n in pngs])
    summary = json.loads((out / "summary.json").read_text())
    assert summary["geometry_changed"] == {"C1P1_l": 291.0, "BC_r": 35.5}
    assert summary["thresholds"] == {"torque": 40.0}
    # the CSV holds the arrays: a row per leg and pose
    a = np.load(out / "arrays.npz")
    with open(out / "grid.csv", encoding="utf-8") as f:
        header = f.readline().strip().split(",")
    grid = np.loadtxt(out / "grid.csv", delimiter=",", skiprows=1)
    assert header[:3] == ["leg", "pitch", "roll"] and grid.shape == (2 * a["left.reached"].size, len(header))
    for k, leg in enumerate(ak.LEGS):
        rows = grid[grid[:, 0] == k]
        for column, name in enumerate(header[3:], start=3):
            np.testing.assert_array_equal(rows[:, column], a[f"{leg}.{name}"].ravel())
    # --help says what every option does, in whole sentences
    helped = subprocess.run([sys.executable, "-m", "ankle_kinematics.report", "--help"], capture_output=True,
                            text=True, check=True).stdout
    for action in cli.parser()._actions:
        assert action.help and action.option_strings[-1] in helped
    assert "C1P1_l" in helped and "Example" in helped


# ---- The page in a real browser ----

OUTPUTS = pathlib.Path(__file__).resolve().parents[2] / "build" / "test-outputs" / "report"
WIDTHS = {"desktop": 1280, "phone": 420}


class Browser:
    """Debian's chromium, headless, driven over the DevTools protocol on a pipe (fds 3 and 4)."""

    def __init__(self, profile):
        binary = shutil.which("chromium")
        assert binary, "chromium is not installed: scripts/setup.sh installs it"
        reads, self._to = os.pipe()
        self._from, writes = os.pipe()
        # the child's ends above 4, so that moving them to 3 and 4 overwrites neither
        commands, replies = (fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (reads, writes))
        self.process = subprocess.Popen(
            ["bash", "-c", f'exec "$0" "$@" 3<&{commands} 4>&{replies}', binary, "--headless", "--no-sandbox",
             "--disable-gpu", "--remote-debugging-pipe", f"--user-data-dir={profile}", "--no-first-run",
             "about:blank"], pass_fds=(commands, replies), stdout=subprocess.DEVNULL,
            stderr=open(pathlib.Path(profile, "chromium.log"), "wb"))
        self.log = pathlib.Path(profile, "chromium.log")
        for fd in (reads, writes, commands, replies):
            os.close(fd)
        self._buffer, self._id, self.events = b"", 0, []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Runtime", "Log", "Page", "Network"):
            self.call(f"{domain}.enable", session=True)

    def _message(self):
        while b"\0" not in self._buffer:
            chunk = os.read(self._from, 1 << 20)
            assert chunk, "chromium closed its pipe: " + self.log.read_text(errors="replace")[-2000:]
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(line)

    def call(self, method, session=False, **params):
        self._id += 1
        message = {"id": self._id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        os.write(self._to, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._message()
            if reply.get("id") == self._id:
                assert "error" not in reply, reply
                return reply["result"]
            self.events.append(reply)

    def wait(self, method):
        while not any(e.get("method") == method for e in self.events):
            self.events.append(self._message())

    def load(self, url, width):
        """Loads url at a width (a phone's below 600 px); what went wrong: console errors, uncaught
        exceptions, failed loads, and images that did not load."""
        self.events = []
        self.call("Emulation.setDeviceMetricsOverride", session=True, width=width, height=900, deviceScaleFactor=1,
                  mobile=width < 600)
        self.call("Page.navigate", session=True, url=url)
        self.wait("Page.loadEventFired")
        broken = self.call("Runtime.evaluate", session=True, returnByValue=True, expression=(
            "[...document.images].filter(i => !i.complete || i.naturalWidth === 0).map(i => i.getAttribute('src'))"
        ))["result"]["value"]
        faults = [f"image {src} did not load" for src in broken]
        for e in self.events:
            p = e.get("params", {})
            if e.get("method") == "Runtime.consoleAPICalled" and p["type"] in ("error", "assert"):
                faults.append("console: " + " ".join(str(a.get("value", a.get("description"))) for a in p["args"]))
            elif e.get("method") == "Runtime.exceptionThrown":
                faults.append("exception: " + p["exceptionDetails"].get("text", ""))
            elif e.get("method") == "Log.entryAdded" and p["entry"]["level"] == "error":
                faults.append("log: " + p["entry"]["text"])
            elif e.get("method") == "Network.loadingFailed":
                faults.append("failed: " + p.get("errorText", ""))
        return faults

    def width(self):
        """The page's width in CSS pixels: wider than the window means sideways scrolling."""
        return self.call("Runtime.evaluate", session=True, returnByValue=True,
                         expression="document.documentElement.scrollWidth")["result"]["value"]

    def screenshot(self, path):
        size = self.call("Page.getLayoutMetrics", session=True)["cssContentSize"]
        shot = self.call("Page.captureScreenshot", session=True, format="png", captureBeyondViewport=True,
                         clip={"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1})
        path.write_bytes(base64.b64decode(shot["data"]))

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self._to)
        os.close(self._from)


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    b = Browser(tmp_path_factory.mktemp("chromium"))
    yield b
    b.close()


def test_browser_check_finds_a_missing_image_and_a_console_error(browser, tmp_path):
    """The check below can fail: a page with both faults."""
    (tmp_path / "index.html").write_text('<!doctype html><html><body><img src="gone.png">'
                                         '<script>console.error("broken")</script></body></html>')
    faults = browser.load((tmp_path / "index.html").as_uri(), 800)
    assert "image gone.png did not load" in faults and "console: broken" in faults, faults


@pytest.mark.parametrize("report_name", ["default", "comparison"])
def test_page_loads_in_a_browser_at_desktop_and_phone_widths(browser, page, comparison, report_name):
    folder = page.out if report_name == "default" else comparison.out
    OUTPUTS.mkdir(parents=True, exist_ok=True)
    for device, width in WIDTHS.items():
        faults = browser.load(pathlib.Path(folder, "index.html").as_uri(), width)
        assert faults == [], (device, faults)
        # nothing runs off the side of a phone: wide tables scroll in their own box
        assert browser.width() <= width, device
        browser.screenshot(OUTPUTS / f"{report_name}-{device}.png")
        assert (OUTPUTS / f"{report_name}-{device}.png").stat().st_size > 10000
