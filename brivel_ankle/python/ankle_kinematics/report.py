"""Workspace report of both ankles: PNG figures, an index.html that shows them with their key
numbers, and summary.json with the same numbers for scripts and tests.

    python -m ankle_kinematics.report --out DIR [--resolution N]

Figures, per leg, over joint pitch x roll:

- status.png: where the command path solves (the status of ``actuator_positions``, in words), over
  a view wider than the workspace, with what the network's and the exact estimate make of the
  poses it solves and the singular curve (det J = 0) where it crosses the view;
- network_error.png: the network's error against the exact estimate (mrad) over the workspace, with
  the grid's worst pose and the true worst between grid points;
- condition.png: the Jacobian's 2-norm condition number, in bands that resolve the range near 1
  where most poses lie;
- torque_capacity.png, speed_capacity.png: the largest pure pitch and pure roll joint torque
  (speed) whose crank torques (speeds) stay within their limits, full range, least pose marked.

Every worst and least value is searched for between grid points too (see REFINE_METHOD), since
the extremes lie against the edge of the reach where a grid undersamples them.
The workspace is the joint range the estimator network covers: pitch -1.2 to 0.6 rad, roll -0.35 to
0.35 rad. The arrays every number comes from are written beside the page (``arrays.npz``).
"""

from __future__ import annotations

import argparse
import html
import json
import os
import sys
import time
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, TextIO, Tuple

import numpy as np
import numpy.typing as npt

from . import LEGS, Status, actuator_positions, jacobian, joint_positions, speed_capacity, torque_capacity

if TYPE_CHECKING:
    from . import Leg

WORKSPACE_PITCH = (-1.2, 0.6)
WORKSPACE_ROLL = (-0.35, 0.35)
VIEW_PITCH = (-1.6, 1.0)
VIEW_ROLL = (-0.8, 0.8)
TORQUE_LIMIT = 50.0
"""Crank torque limit (N m): the command path's."""
SPEED_LIMIT = 1.0
"""Crank speed limit (rad/s) of the speed capacity; the capacity scales linearly with it."""

# The extremes (worst network error and condition number, least capacities) between grid points.
# Seeds: the grid's REFINE_SEEDS most extreme local extremes, and the edge of the reach bisected
# along every grid row and column that crosses it. Around each seed, one cell to each side, a grid
# REFINE_DENSER times finer; from the REFINE_SEEDS best of those a pattern search of REFINE_POINTS x
# REFINE_POINTS poses, moving while it finds better and halving otherwise, REFINE_LEVELS times.
# Always inside the workspace, on poses the command path reaches.
REFINE_SEEDS = 8
REFINE_DENSER = 8
REFINE_POINTS = 7
REFINE_LEVELS = 36
REFINE_STEPS = 1000  # moves and halvings together, a bound that is not reached
REFINE_METHOD = (f"from the grid's {REFINE_SEEDS} most extreme local extremes and the edge of the reach, "
                 "bisected along every grid row and column that crosses it; around each, one cell to each "
                 f"side, a grid {REFINE_DENSER} times finer; from the {REFINE_SEEDS} best of those a "
                 f"{REFINE_POINTS} \u00d7 {REFINE_POINTS} pattern search that moves while it finds better and "
                 f"halves otherwise, {REFINE_LEVELS} times; inside the workspace and on poses the command path "
                 "reaches")

# Classes of the status figure: the Status values of actuator_positions where it fails, and below
# zero what becomes of a pose it solves.
NETWORK_REFUSED = -1
EXACT_ELSEWHERE = -2
EXACT_FAILS = -3
CLASS_WORDS = {
    int(Status.OK): "solved",
    NETWORK_REFUSED: "solved; network estimate refused, the exact estimate returns the pose",
    EXACT_ELSEWHERE: "solved; the exact estimate returns another pose with these actuator positions",
    EXACT_FAILS: "solved; the exact estimate does not converge (or is singular)",
}
# Paul Tol's muted scheme, told apart with every common colour vision deficiency.
CLASS_COLOURS = {
    int(Status.OK): "#88CCEE", NETWORK_REFUSED: "#CC6677", EXACT_ELSEWHERE: "#882255",
    EXACT_FAILS: "#DDDDDD",
    int(Status.LIMB1_UNREACHABLE): "#DDCC77", int(Status.LIMB2_UNREACHABLE): "#117733",
    int(Status.LIMB1_ROOT_A_OUT_OF_RANGE): "#44AA99", int(Status.LIMB1_ROOT_B_OUT_OF_RANGE): "#999933",
    int(Status.LIMB2_ROOT_A_OUT_OF_RANGE): "#555555", int(Status.LIMB2_ROOT_B_OUT_OF_RANGE): "#000000",
    int(Status.LIMB1_NO_ROOT_IN_WINDOW): "#332288", int(Status.LIMB2_NO_ROOT_IN_WINDOW): "#AA4499",
}
# Poses the command path does not reach, on the colour-mapped figures: no colour of viridis.
UNREACHED_COLOUR = "#D0D0D0"
UNREACHED_WORDS = "not reached by the command path"
MARK_COLOUR = "#EE3377"

Array = npt.NDArray[np.float64]
Numbers = Dict[str, Any]


def words(status: int) -> str:
    """A class of the status figure in words; command path failures by their Status name."""
    if status in CLASS_WORDS:
        return CLASS_WORDS[status]
    return Status(status).name.lower().replace("limb1", "limb 1").replace("limb2", "limb 2").replace("_", " ")


class Progress:
    """A console progress bar that shows itself only once the work has taken longer than a second."""

    def __init__(self, total: int, label: str, stream: Optional[TextIO] = None, delay: float = 1.0) -> None:
        self.total, self.label, self.delay = total, label, delay
        self.stream = stream if stream is not None else sys.stderr
        self.start = time.monotonic()
        self.done = 0
        self.shown = False

    def advance(self, amount: int = 1) -> None:
        self.done += amount
        if self.shown or time.monotonic() - self.start >= self.delay:
            self.shown = True
            width = 30
            filled = int(width * self.done / max(self.total, 1))
            self.stream.write(f"\r{self.label} [{'#' * filled}{'.' * (width - filled)}] "
                              f"{self.done}/{self.total}")
            self.stream.flush()

    def close(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def grid(pitch: Tuple[float, float], roll: Tuple[float, float], n_pitch: int, n_roll: int) -> Tuple[Array, Array]:
    """Pitch values, roll values."""
    return np.linspace(pitch[0], pitch[1], n_pitch), np.linspace(roll[0], roll[1], n_roll)


def _rows(p: Array, r: Array) -> Array:
    P, R = np.meshgrid(p, r, indexing="ij")
    return np.stack([P.ravel(), R.ravel()], axis=1)


# ---- Arrays ----

def compute_steps(n_pitch: int) -> int:
    """Steps of the progress bar that compute takes: a slice of pitch rows at a time, per leg."""
    return 2 * min(n_pitch, 40)


def compute(n_pitch: int = 721, n_roll: int = 281, bar: Optional[Progress] = None) -> Dict[str, Array]:
    """Every array of the report, keyed "<leg>.<name>" (and "pitch", "roll", "view_pitch",
    "view_roll" for the axes). Arrays over the workspace have shape (n_pitch, n_roll); NaN marks
    poses that the command path does not reach. The bar, if given, advances compute_steps(n_pitch) times."""
    p, r = grid(WORKSPACE_PITCH, WORKSPACE_ROLL, n_pitch, n_roll)
    vp, vr = grid(VIEW_PITCH, VIEW_ROLL, n_pitch, n_roll)
    out: Dict[str, Array] = {"pitch": p, "roll": r, "view_pitch": vp, "view_roll": vr}
    shape = (n_pitch, n_roll)
    chunks = np.array_split(np.arange(n_pitch), compute_steps(n_pitch) // 2)
    for leg in LEGS:
        parts: Dict[str, List[Array]] = {}
        for rows in chunks:
            for name, value in _chunk(leg, p[rows], r, vp[rows], vr).items():
                parts.setdefault(name, []).append(value)
            if bar is not None:
                bar.advance()
        for name, pieces in parts.items():
            out[f"{leg}.{name}"] = np.concatenate(pieces).reshape(shape + pieces[0].shape[1:])
    return out


def _round_trip(leg: Leg, q: Array) -> Tuple[npt.NDArray[np.int32], Array, npt.NDArray[np.bool_]]:
    """For poses the command path solves: the exact estimate's status, its distance from the pose
    (rad) and whether the network's estimate is refused by the command path."""
    qP, _ = actuator_positions(leg, q)
    exact, status = joint_positions(leg, qP, exact=True)
    network, _ = joint_positions(leg, qP, exact=False)
    _, again = actuator_positions(leg, network)
    return status, np.max(np.abs(exact - q), axis=1), again != Status.OK


def _status_class(leg: Leg, q: Array) -> Array:
    _, status = actuator_positions(leg, q)
    classes = status.astype(np.float64)
    solved = status == Status.OK
    exact_status, miss, refused = _round_trip(leg, q[solved])
    sub = np.zeros(int(solved.sum()))
    sub[refused] = NETWORK_REFUSED
    sub[(exact_status == Status.OK) & ~(miss <= 1e-9)] = EXACT_ELSEWHERE
    sub[exact_status != Status.OK] = EXACT_FAILS
    classes[solved] = sub
    return classes


def network_error(leg: Leg, q: Array) -> Array:
    """max(|network - exact|) over pitch and roll (mrad) of the actuator positions of poses q; NaN
    where the command path does not reach the pose or the exact estimate does not converge."""
    qP, status = actuator_positions(leg, q)
    exact, closed = joint_positions(leg, qP, exact=True)
    network, _ = joint_positions(leg, qP, exact=False)
    ok = (status == Status.OK) & (closed == Status.OK)
    with np.errstate(invalid="ignore"):
        return np.where(ok, 1e3 * np.max(np.abs(network - exact), axis=1), np.nan)


def _chunk(leg: Leg, p: Array, r: Array, vp: Array, vr: Array) -> Dict[str, Array]:
    q = _rows(p, r)
    n = len(q)
    _, status = actuator_positions(leg, q)
    reached = status == Status.OK
    nan = np.full(n, np.nan)

    def on_reached(values: Array) -> Array:
        out = nan.copy()
        out[reached] = values
        return out

    exact_status, miss, refused = _round_trip(leg, q[reached])
    exact_ok = exact_status == Status.OK
    _, cond, _ = jacobian(leg, q)
    torque, _ = torque_capacity(leg, q, TORQUE_LIMIT)
    speed, _ = speed_capacity(leg, q, SPEED_LIMIT)
    return {
        "reached": reached.astype(np.float64),
        "network_error_mrad": network_error(leg, q),
        # |exact estimate - pose|: the round trip
        "exact_error_rad": on_reached(np.where(exact_ok, miss, np.nan)),
        "exact_ok": on_reached(exact_ok.astype(np.float64)),
        "network_refused": on_reached(refused.astype(np.float64)),
        "recovered": on_reached((refused & exact_ok & (miss <= 1e-9)).astype(np.float64)),
        "condition": np.where(reached, cond, nan),
        "torque_pitch": np.where(reached, torque[:, 0], nan),
        "torque_roll": np.where(reached, torque[:, 1], nan),
        "speed_pitch": np.where(reached, speed[:, 0], nan),
        "speed_roll": np.where(reached, speed[:, 1], nan),
        "view_class": _status_class(leg, _rows(vp, vr)),
    }


# ---- The true worst between grid points ----

def local_maxima(values: Array, count: int) -> npt.NDArray[np.intp]:
    """Indices (k, 2) of up to count cells that are at least as large as each of their eight
    neighbours, largest first; NaN cells are never maxima and do not count as neighbours."""
    v = np.where(np.isnan(values), -np.inf, values)
    padded = np.pad(v, 1, constant_values=-np.inf)
    rows, cols = v.shape
    neighbours = np.full(v.shape, -np.inf)
    for di in (0, 1, 2):
        for dj in (0, 1, 2):
            if (di, dj) != (1, 1):
                neighbours = np.maximum(neighbours, padded[di:di + rows, dj:dj + cols])
    peaks = np.argwhere(np.isfinite(v) & (v >= neighbours))
    order = np.argsort(-v[peaks[:, 0], peaks[:, 1]], kind="stable")
    return peaks[order[:count]]


def edge_points(f: Callable[[Array], Array], p: Array, r: Array, values: Array) -> Array:
    """Poses (k, 2) on the edge of where f is defined, one wherever a row or column of the grid
    (values = f on it) crosses it, bisected to rounding and taken on the defined side. An extreme
    against the edge of the reach sits on a ridge too sharp for a local search to follow, so the
    edge itself is sampled; where it meets a side of the workspace, that is exact."""
    defined = ~np.isnan(values)
    found = []
    for axis in (0, 1):
        d = defined if axis == 1 else defined.T
        i, j = np.nonzero(d[:, :-1] != d[:, 1:])
        fixed, moving = (p, r) if axis == 1 else (r, p)
        inside = np.where(d[i, j], moving[j], moving[j + 1])
        outside = np.where(d[i, j], moving[j + 1], moving[j])

        def poses(x: Array) -> Array:
            return np.stack([fixed[i], x] if axis == 1 else [x, fixed[i]], axis=1)

        for _ in range(64):
            middle = 0.5 * (inside + outside)
            ok = ~np.isnan(f(poses(middle)))
            inside, outside = np.where(ok, middle, inside), np.where(ok, outside, middle)
        found.append(poses(inside))
    return np.concatenate(found)


def refine_maximum(f: Callable[[Array], Array], seeds: Array, cell: Tuple[float, float],
                   pitch: Tuple[float, float], roll: Tuple[float, float]) -> Tuple[float, Array]:
    """Largest value of f (NaN where undefined) near the poses seeds (k, 2) inside the box, and its
    pose: each seed's neighbourhood (one cell to each side) sampled REFINE_DENSER times finer than
    the grid, then a pattern search from the REFINE_SEEDS best samples."""
    lo, hi = np.array([pitch[0], roll[0]]), np.array([pitch[1], roll[1]])

    def around(centres: Array, half: Array, points: int) -> Tuple[Array, Array]:
        offsets = np.linspace(-1.0, 1.0, points)
        pattern = _rows(offsets, offsets)
        candidates = np.clip(centres[:, None, :] + pattern[None, :, :] * np.reshape(half, (-1, 1, 2)), lo, hi)
        values = f(candidates.reshape(-1, 2)).reshape(len(centres), len(pattern))
        return candidates, np.where(np.isnan(values), -np.inf, values)

    centres = np.array(seeds, dtype=np.float64)
    half = np.array(cell, dtype=np.float64)
    candidates, values = around(centres, half, 2 * REFINE_DENSER + 1)
    j = np.argmax(values, axis=1)
    best = values[np.arange(len(centres)), j]
    keep = np.argsort(-best, kind="stable")[:REFINE_SEEDS]
    centres, best = candidates[keep, j[keep]], best[keep]
    # a pattern search: move to the pattern's best pose while it is better, else halve the pattern
    half = np.repeat((half / REFINE_DENSER)[None, :], len(centres), axis=0)
    smallest = half[0] * 0.5 ** REFINE_LEVELS
    for _ in range(REFINE_STEPS):
        going = half[:, 0] > smallest[0]
        if not going.any():
            break
        candidates, values = around(centres, half, REFINE_POINTS)
        j = np.argmax(values, axis=1)
        top = values[np.arange(len(centres)), j]
        better = going & (top > best)
        centres[better] = candidates[np.arange(len(centres)), j][better]
        best = np.where(better, top, best)
        half[going & ~better] /= 2
    i = int(np.argmax(best))
    return float(best[i]), centres[i]


# The extremes the page states, each refined between grid points: the array of compute it is
# taken from, +1 for a largest and -1 for a least value, and its key in summary.json.
EXTREMES = [("network_error_mrad", 1, "network_worst"), ("condition", 1, "condition_max"),
            ("torque_pitch", -1, "torque_pitch_min"), ("torque_roll", -1, "torque_roll_min"),
            ("speed_pitch", -1, "speed_pitch_min"), ("speed_roll", -1, "speed_roll_min")]


def pointwise(leg: Leg, name: str, q: Array) -> Array:
    """The array ``name`` of compute at any poses q; NaN where the command path does not reach them."""
    if name == "network_error_mrad":
        return network_error(leg, q)
    if name == "condition":
        _, values, status = jacobian(leg, q)
    else:
        quantity, axis = name.split("_")
        capacity = torque_capacity(leg, q, TORQUE_LIMIT) if quantity == "torque" else speed_capacity(leg, q, SPEED_LIMIT)
        values, status = capacity[0][:, ("pitch", "roll").index(axis)], capacity[1]
    return np.where(status == Status.OK, values, np.nan)


def refine_grid_maximum(f: Callable[[Array], Array], p: Array, r: Array, values: Array,
                        pitch: Tuple[float, float], roll: Tuple[float, float]) -> Tuple[float, Array]:
    """Largest value of f inside the box and its pose, from values = f on the grid p x r."""
    cells = local_maxima(values, REFINE_SEEDS)
    seeds = np.concatenate([np.stack([p[cells[:, 0]], r[cells[:, 1]]], axis=1), edge_points(f, p, r, values)])
    return refine_maximum(f, seeds, (float(p[1] - p[0]), float(r[1] - r[0])), pitch, roll)


def refine(leg: Leg, name: str, sign: int, a: Dict[str, Array]) -> Tuple[float, Array]:
    """The largest (sign 1) or least (sign -1) value of the array name of compute over the
    workspace, and its pose."""

    def f(q: Array) -> Array:
        return sign * pointwise(leg, name, q)

    best, pose = refine_grid_maximum(f, a["pitch"], a["roll"], sign * a[f"{leg}.{name}"], WORKSPACE_PITCH,
                                     WORKSPACE_ROLL)
    return sign * best, pose


# ---- The singular curve ----

def determinant(leg: Leg, q: Array) -> Array:
    """det J at poses q; NaN where the command path does not reach the pose."""
    J, _, status = jacobian(leg, q)
    det = J[:, 0, 0] * J[:, 1, 1] - J[:, 0, 1] * J[:, 1, 0]
    return np.where(status == Status.OK, det, np.nan)


def singular_curve(leg: Leg, rolls: Array, pitch: Tuple[float, float] = VIEW_PITCH, n: int = 401) -> Array:
    """Poses (pitch, roll) where det J = 0, in order of roll: for each roll, every sign change of
    det J between neighbours of n poses along pitch, bisected to rounding. Sign changes through a
    pole of det J (a rod at a dead point of its crank) are told from roots by |det J| growing."""
    ps = np.linspace(pitch[0], pitch[1], n)
    det = determinant(leg, _rows(ps, rolls)).reshape(n, len(rolls))
    with np.errstate(invalid="ignore"):
        change = np.isfinite(det[:-1]) & np.isfinite(det[1:]) & (np.sign(det[:-1]) * np.sign(det[1:]) < 0)
    i, j = np.nonzero(change)
    a, b, r = ps[i], ps[i + 1], rolls[j]
    fa, fb = det[i, j], det[i + 1, j]
    bound = np.minimum(np.abs(fa), np.abs(fb))
    for _ in range(64):
        m = 0.5 * (a + b)
        fm = determinant(leg, np.stack([m, r], axis=1))
        left = np.sign(fm) == np.sign(fa)
        a, fa = np.where(left, m, a), np.where(left, fm, fa)
        b = np.where(left, b, m)
    m = 0.5 * (a + b)
    root = np.abs(determinant(leg, np.stack([m, r], axis=1))) < bound
    q = np.stack([m[root], r[root]], axis=1)
    return q[np.lexsort((q[:, 0], q[:, 1]))]


# ---- Numbers ----

def _at(a: Dict[str, Array], index: Tuple[Any, ...]) -> Tuple[float, float]:
    return float(a["pitch"][index[0]]), float(a["roll"][index[1]])


def summarize(a: Dict[str, Array], refined: Dict[str, Dict[str, Tuple[float, Array]]],
              curves: Dict[str, Array]) -> Dict[str, Any]:
    """Everything the page states: the settings and, per leg, the numbers, each taken from the
    arrays of ``compute``, the refined extremes (``refined[leg][key]``) and the singular curve."""
    legs: Dict[str, Numbers] = {}
    for leg in LEGS:
        n: Numbers = {}
        reached = a[f"{leg}.reached"] == 1
        n["poses"] = int(reached.size)
        n["reached"] = int(reached.sum())
        for name, sign, key in EXTREMES:
            values = a[f"{leg}.{name}"]
            value, pose = refined[leg][key]
            n[key], n[f"{key}_pitch"], n[f"{key}_roll"] = value, float(pose[0]), float(pose[1])
            where = np.unravel_index(np.nanargmax(values) if sign > 0 else np.nanargmin(values), values.shape)
            n[f"{key}_grid"] = float(values[where])
            n[f"{key}_grid_pitch"], n[f"{key}_grid_roll"] = _at(a, where)
        err = a[f"{leg}.network_error_mrad"]
        n["network_median"] = float(np.nanmedian(err))
        n["network_refused"] = int(np.nansum(a[f"{leg}.network_refused"]))
        n["recovered"] = int(np.nansum(a[f"{leg}.recovered"]))
        n["exact_ok"] = int(np.nansum(a[f"{leg}.exact_ok"]))
        n["exact_worst_rad"] = float(np.nanmax(a[f"{leg}.exact_error_rad"]))
        cond = a[f"{leg}.condition"]
        n["condition_median"] = float(np.nanmedian(cond))
        n["condition_below_2"] = float(np.sum(cond < 2) / np.sum(np.isfinite(cond)))
        for quantity in ("torque", "speed"):
            for axis in ("pitch", "roll"):
                key = f"{quantity}_{axis}"
                n[f"{key}_median"] = float(np.nanmedian(a[f"{leg}.{key}"]))
                n[f"{key}_max"] = float(np.nanmax(a[f"{leg}.{key}"]))
        classes = a[f"{leg}.view_class"]
        n["view_classes"] = {words(int(c)): int(np.sum(classes == c)) for c in np.unique(classes)}
        curve = curves[leg]
        near = curve[np.abs(curve[:, 1]) <= 0.4]
        n["singular_pitch_within_roll_0.4"] = [float(near[:, 0].min()), float(near[:, 0].max())] \
            if len(near) else None
        n["singular_curve"] = curve.tolist()
        legs[leg] = n
    return {
        "workspace": {"pitch": list(WORKSPACE_PITCH), "roll": list(WORKSPACE_ROLL)},
        "view": {"pitch": list(VIEW_PITCH), "roll": list(VIEW_ROLL)},
        "grid": {"pitch": int(len(a["pitch"])), "roll": int(len(a["roll"]))},
        "units": {"angles": "rad", "network": "mrad", "torque": "N m", "speed": "rad/s"},
        "torque_limit": TORQUE_LIMIT,
        "speed_limit": SPEED_LIMIT,
        "refinement": REFINE_METHOD,
        "legs": legs,
    }


# ---- Figures ----

def _pose(pitch: float, roll: float) -> str:
    return f"({pitch:.5g}, {roll:.5g})"


FIGURES = [
    ("status.png", "Status of the command path in words, over a view wider than the workspace (dashed); "
                   "rose: the network's estimate is refused and the exact estimate returns the pose; "
                   "black line: the singular curve det J = 0."),
    ("network_error.png", "Network estimate against the exact estimate of the same actuator positions, "
                          "log scale; x: the grid's worst pose, star: the true worst."),
    ("condition.png", "2-norm condition number of the Jacobian, in bands finer near 1 where most poses lie; "
                      "x: the worst pose."),
    ("torque_capacity.png", f"Pure pitch and pure roll torque capacity at the \u00b1{TORQUE_LIMIT:g} N m crank "
                            "torque limit; each colour bar spans its panel's full range, x: the least pose."),
    ("speed_capacity.png", f"Pure pitch and pure roll speed capacity at \u00b1{SPEED_LIMIT:g} rad/s of crank "
                           "speed (it scales with the limit); full range, x: the least pose."),
]


def _figures(a: Dict[str, Array], out: str, summary: Dict[str, Any], bar: Progress) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib import colormaps
    from matplotlib.colors import BoundaryNorm, ListedColormap, LogNorm, Normalize
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch, Rectangle

    legs: Dict[str, Numbers] = summary["legs"]
    p, r, vp, vr = a["pitch"], a["roll"], a["view_pitch"], a["view_roll"]
    extent = (r[0] - (r[1] - r[0]) / 2, r[-1] + (r[1] - r[0]) / 2, p[0] - (p[1] - p[0]) / 2, p[-1] + (p[1] - p[0]) / 2)
    view_extent = (vr[0] - (vr[1] - vr[0]) / 2, vr[-1] + (vr[1] - vr[0]) / 2,
                   vp[0] - (vp[1] - vp[0]) / 2, vp[-1] + (vp[1] - vp[0]) / 2)
    viridis = colormaps["viridis"].with_extremes(bad=UNREACHED_COLOUR)
    unreached = Patch(facecolor=UNREACHED_COLOUR, edgecolor="0.5", label=UNREACHED_WORDS)

    def axes_labels(ax: Any, title: str) -> None:
        ax.set_title(title)
        ax.set_xlabel("joint roll (rad)")
        ax.set_ylabel("joint pitch (rad)")

    def show(ax: Any, data: Array, title: str, **kw: Any) -> Any:
        im = ax.imshow(data, origin="lower", extent=extent, aspect="auto", interpolation="nearest", **kw)
        axes_labels(ax, title)
        return im

    def marker(kind: str, label: str) -> Any:
        if kind == "*":
            return Line2D([], [], ls="", marker="*", mfc=MARK_COLOUR, mec="k", ms=16, mew=0.8, label=label)
        return Line2D([], [], ls="", marker=kind, mec=MARK_COLOUR, ms=11, mew=2.5, label=label)

    def mark(ax: Any, pitch: float, roll: float, kind: str) -> None:
        ax.add_line(marker(kind, ""))
        ax.lines[-1].set_data([roll], [pitch])
        ax.lines[-1].set_clip_on(False)
        ax.lines[-1].set_zorder(5)

    def ends(colour_bar: Any) -> None:
        """Ticks at both ends of the bar, so that its least value reads as the page states it."""
        lo, hi = colour_bar.norm.vmin, colour_bar.norm.vmax
        inner = [t for t in colour_bar.get_ticks() if lo + 0.08 * (hi - lo) < t < hi - 0.08 * (hi - lo)]
        colour_bar.set_ticks([lo] + inner + [hi], labels=[f"{lo:.4g}"] + [f"{t:g}" for t in inner] + [f"{hi:.4g}"])

    def singular(ax: Any, leg: str, box: Tuple[float, float, float, float]) -> bool:
        curve = np.array(legs[leg]["singular_curve"]).reshape(-1, 2)
        inside = (curve[:, 1] >= box[0]) & (curve[:, 1] <= box[1]) & (curve[:, 0] >= box[2]) & (curve[:, 0] <= box[3])
        curve = curve[inside]
        # one crossing per roll makes one line; more, and dots show them without joining branches
        one = len(np.unique(curve[:, 1])) == len(curve)
        ax.plot(curve[:, 1], curve[:, 0], "k-" if one else "k.", lw=2, ms=3)
        return bool(inside.any())

    # Status over the view.
    fig, axes = plt.subplots(1, 2, figsize=(11, 6.4), constrained_layout=True)
    # solved first, then what became of it, then the failures in Status order
    present = sorted({int(c) for leg in LEGS for c in np.unique(a[f"{leg}.view_class"])}, key=lambda c: (c > 0, abs(c)))
    index = {c: k for k, c in enumerate(present)}
    cmap = ListedColormap([CLASS_COLOURS[c] for c in present])
    norm = BoundaryNorm(np.arange(len(present) + 1) - 0.5, len(present))
    crossed = False
    for ax, leg in zip(axes, LEGS):
        classes = np.vectorize(index.__getitem__)(a[f"{leg}.view_class"].astype(int))
        ax.imshow(classes, origin="lower", extent=view_extent, aspect="auto", cmap=cmap, norm=norm,
                  interpolation="nearest")
        ax.add_patch(Rectangle((WORKSPACE_ROLL[0], WORKSPACE_PITCH[0]), WORKSPACE_ROLL[1] - WORKSPACE_ROLL[0],
                               WORKSPACE_PITCH[1] - WORKSPACE_PITCH[0], fill=False, lw=1.5, ls="--"))
        crossed |= singular(ax, leg, (VIEW_ROLL[0], VIEW_ROLL[1], VIEW_PITCH[0], VIEW_PITCH[1]))
        axes_labels(ax, f"{leg} leg")
    handles: List[Any] = [Patch(facecolor=CLASS_COLOURS[c], edgecolor="0.5", label=words(c)) for c in present]
    handles.append(Line2D([], [], ls="--", color="k", label="the workspace"))
    if crossed:
        handles.append(Line2D([], [], color="k", lw=2, label="singular curve: det J = 0"))
    fig.legend(handles=handles, loc="outside lower center", ncol=2, fontsize=9)
    fig.suptitle("Status of the command path (actuator_positions)")
    fig.savefig(os.path.join(out, "status.png"), dpi=80)
    plt.close(fig)
    bar.advance()

    # Network error.
    fig, axes = plt.subplots(1, 2, figsize=(11, 6), constrained_layout=True)
    err = [a[f"{leg}.network_error_mrad"] for leg in LEGS]
    lo = max(min(float(np.nanmin(e[e > 0])) for e in err), 1e-4)
    hi = max(float(legs[leg]["network_worst"]) for leg in LEGS)
    for ax, leg, e in zip(axes, LEGS, err):
        n = legs[leg]
        im = show(ax, np.where(np.isnan(e) | (e > 0), e, lo),
                  f"{leg} leg: true worst {n['network_worst']:.4g} mrad at "
                  f"{_pose(n['network_worst_pitch'], n['network_worst_roll'])}\n"
                  f"grid's worst {n['network_worst_grid']:.4g} mrad at "
                  f"{_pose(n['network_worst_grid_pitch'], n['network_worst_grid_roll'])}",
                  norm=LogNorm(lo, hi), cmap=viridis)
        mark(ax, n["network_worst_grid_pitch"], n["network_worst_grid_roll"], "x")
        mark(ax, n["network_worst_pitch"], n["network_worst_roll"], "*")
    fig.colorbar(im, ax=axes, label="|network - exact| (mrad), larger of pitch and roll")
    fig.legend(handles=[marker("x", "the grid's worst pose"), marker("*", "the true worst pose"), unreached],
               loc="outside lower center", ncol=3, fontsize=9)
    fig.suptitle("Network estimate error over the workspace (log scale)")
    fig.savefig(os.path.join(out, "network_error.png"), dpi=80)
    plt.close(fig)
    bar.advance()

    # Condition number: bands finer near 1, where most poses lie.
    fig, axes = plt.subplots(1, 2, figsize=(11, 6), constrained_layout=True)
    cond = [a[f"{leg}.condition"] for leg in LEGS]
    top = max(float(legs[leg]["condition_max"]) for leg in LEGS)
    bottom = min(float(np.nanmin(c)) for c in cond)
    levels = [x for x in (1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.8, 2.0, 2.5, 3.0, 4.0, 6.0) if bottom < x < top]
    bounds = [bottom] + levels + [top]
    band_norm = BoundaryNorm(bounds, 256)
    for ax, leg, c in zip(axes, LEGS, cond):
        n = legs[leg]
        im = show(ax, c, f"{leg} leg: {100 * n['condition_below_2']:.0f} % of poses below 2\n"
                         f"worst {n['condition_max']:.3g} at {_pose(n['condition_max_pitch'], n['condition_max_roll'])}",
                  norm=band_norm, cmap=viridis)
        mark(ax, n["condition_max_pitch"], n["condition_max_roll"], "x")
    colour_bar = fig.colorbar(im, ax=axes, label="2-norm condition number of J", spacing="uniform")
    colour_bar.set_ticks(bounds)
    colour_bar.set_ticklabels([f"{x:.3g}" for x in bounds])
    fig.legend(handles=[marker("x", "the worst pose"), unreached], loc="outside lower center", ncol=2, fontsize=9)
    fig.suptitle("Condition number of the Jacobian, in bands (1 is best)")
    fig.savefig(os.path.join(out, "condition.png"), dpi=80)
    plt.close(fig)
    bar.advance()

    # Capacities: full range, least pose marked.
    for quantity, unit, limit, name in (("torque", "N m", f"\u00b1{TORQUE_LIMIT:g} N m crank torque", "torque_capacity"),
                                        ("speed", "rad/s", f"\u00b1{SPEED_LIMIT:g} rad/s crank speed", "speed_capacity")):
        fig, axes = plt.subplots(2, 2, figsize=(11, 10.5), constrained_layout=True)
        for col, leg in enumerate(LEGS):
            n = legs[leg]
            for row, axis in enumerate(("pitch", "roll")):
                key = f"{quantity}_{axis}"
                ax = axes[row, col]
                im = show(ax, a[f"{leg}.{key}"], f"{leg} leg, pure {axis}: least {n[f'{key}_min']:.4g} {unit}\n"
                                                 f"at {_pose(n[f'{key}_min_pitch'], n[f'{key}_min_roll'])}",
                          cmap=viridis, norm=Normalize(n[f"{key}_min"], n[f"{key}_max"]))
                mark(ax, n[f"{key}_min_pitch"], n[f"{key}_min_roll"], "x")
                ends(fig.colorbar(im, ax=ax, label=f"pure {axis} {quantity} ({unit}), full range"))
        fig.legend(handles=[marker("x", "the least pose"), unreached], loc="outside lower center", ncol=2,
                   fontsize=9)
        fig.suptitle(f"{quantity.capitalize()} capacity at {limit}")
        fig.savefig(os.path.join(out, f"{name}.png"), dpi=80)
        plt.close(fig)
        bar.advance()


# ---- Page ----

# Numbers on the page, in order: key, label, format.
ROWS = [("reached", "poses the command path reaches", "{:d}"), ("poses", "poses in the workspace grid", "{:d}")]
for _key, _label, _unit, _format in [
        ("network_worst", "network error, true worst", "mrad", "{:.4f}"),
        ("network_worst_grid", "network error, the grid's worst", "mrad", "{:.4f}"),
        ("condition_max", "Jacobian condition number, worst", "", "{:.4f}"),
        ("torque_pitch_min", "pure pitch torque capacity, least", "N m", "{:.4f}"),
        ("torque_roll_min", "pure roll torque capacity, least", "N m", "{:.4f}"),
        ("speed_pitch_min", "pure pitch speed capacity, least", "rad/s", "{:.4f}"),
        ("speed_roll_min", "pure roll speed capacity, least", "rad/s", "{:.4f}")]:
    ROWS += [(_key, f"{_label}{f' ({_unit})' if _unit else ''}", _format),
             (f"{_key}_pitch", "&nbsp;&nbsp;at joint pitch (rad)", "{:.5f}"),
             (f"{_key}_roll", "&nbsp;&nbsp;at joint roll (rad)", "{:.5f}")]
ROWS += [
    ("network_median", "network error, median (mrad)", "{:.4g}"),
    ("network_refused", "network estimates the command path refuses", "{:d}"),
    ("recovered", "of those, returned by the exact estimate", "{:d}"),
    ("exact_ok", "exact estimates that converge", "{:d}"),
    ("exact_worst_rad", "exact estimate, worst round-trip error (rad)", "{:.3g}"),
    ("condition_median", "Jacobian condition number, median", "{:.4g}"),
    ("condition_below_2", "&nbsp;&nbsp;share of poses below 2", "{:.3f}"),
    ("torque_pitch_median", "pure pitch torque capacity, median (N m)", "{:.4g}"),
    ("torque_roll_median", "pure roll torque capacity, median (N m)", "{:.4g}"),
    ("speed_pitch_median", "pure pitch speed capacity, median (rad/s)", "{:.4g}"),
    ("speed_roll_median", "pure roll speed capacity, median (rad/s)", "{:.4g}"),
]


def _page(summary: Dict[str, Any]) -> str:
    legs: Dict[str, Numbers] = summary["legs"]
    cells = []
    for key, label, fmt in ROWS:
        values = "".join(f'<td data-key="{leg}.{key}">{html.escape(fmt.format(legs[leg][key]))}</td>'
                         for leg in LEGS)
        cells.append(f"<tr><th>{label}</th>{values}</tr>")
    curves = []
    for leg in LEGS:
        span = legs[leg]["singular_pitch_within_roll_0.4"]
        curves.append(f"{leg} leg: " + ("no pose with |roll| \u2264 0.4 in the view" if span is None else
                                          f"pitch {span[0]:.3f} to {span[1]:.3f} rad for |roll| \u2264 0.4"))
    figures = "\n".join(f'<figure><img src="{name}" alt="{html.escape(caption)}">'
                        f"<figcaption>{html.escape(caption)}</figcaption></figure>" for name, caption in FIGURES)
    grid_ = summary["grid"]
    return f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Ankle workspace report</title>
<style>body{{font-family:sans-serif;max-width:1000px;margin:2em auto}}td,th{{padding:2px 10px;text-align:right}}
th{{text-align:left;font-weight:normal}}img{{max-width:100%}}figure{{margin:2em 0}}</style></head><body>
<h1>Ankle workspace report</h1>
<p>Workspace: joint pitch {WORKSPACE_PITCH[0]} to {WORKSPACE_PITCH[1]} rad, roll {WORKSPACE_ROLL[0]} to
{WORKSPACE_ROLL[1]} rad (the range the estimator network covers), on a grid of {grid_['pitch']} &times;
{grid_['roll']} poses per leg. Network error: the larger of the |pitch| and |roll| differences between the
network's estimate and the exact estimate of the same actuator positions. Every worst and least value
below is searched for between grid points too, {html.escape(REFINE_METHOD)}; the grid's own worst
network error is beside it. Torque (speed) capacity: the largest pure pitch or pure roll
joint torque (speed) whose crank torques (speeds) stay within &plusmn;{TORQUE_LIMIT:g} N m
(&plusmn;{SPEED_LIMIT:g} rad/s). Every number is also in <a href="summary.json">summary.json</a>, and the
arrays behind them in arrays.npz.</p>
<table><tr><th></th>{"".join(f"<th>{leg}</th>" for leg in LEGS)}</tr>
{chr(10).join(cells)}
</table>
<p>The singular curve (det J = 0) crosses the view at {html.escape("; ".join(curves))}.</p>
{figures}
</body></html>
"""


def write(out: str, n_pitch: int = 721, n_roll: int = 281) -> Dict[str, Any]:
    """Computes everything, writes the figures, index.html, summary.json and arrays.npz into out;
    returns the summary."""
    os.makedirs(out, exist_ok=True)
    bar = Progress(compute_steps(n_pitch) + 2 * len(LEGS) + len(FIGURES), "workspace report")
    arrays = compute(n_pitch, n_roll, bar)
    refined: Dict[str, Dict[str, Tuple[float, Array]]] = {}
    curves: Dict[str, Array] = {}
    for leg in LEGS:
        refined[leg] = {key: refine(leg, name, sign, arrays) for name, sign, key in EXTREMES}
        bar.advance()
        curves[leg] = singular_curve(leg, arrays["view_roll"])
        bar.advance()
    summary = summarize(arrays, refined, curves)
    savez: Any = np.savez_compressed  # NumPy's stubs cannot type arrays passed by keyword
    savez(os.path.join(out, "arrays.npz"), **arrays)
    with open(os.path.join(out, "summary.json"), "w", encoding="utf-8") as f:
        json.dump(summary, f, indent=1)
    _figures(arrays, out, summary, bar)
    with open(os.path.join(out, "index.html"), "w", encoding="utf-8") as f:
        f.write(_page(summary))
    bar.close()
    return summary


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m ankle_kinematics.report", description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder for index.html, summary.json and the figures")
    parser.add_argument("--resolution", type=int, default=721,
                        help="grid points along pitch (roll gets 0.39 times as many); default 721")
    args = parser.parse_args(argv)
    if args.resolution < 2:
        parser.error("--resolution must be at least 2")
    n_roll = max(2, round(args.resolution * 0.39))
    write(args.out, args.resolution, n_roll)
    print(os.path.join(args.out, "index.html"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
