"""Searching the extremes: every worst and least value between grid points, since they lie against
the edge of the reach where a grid undersamples them; and the singular curve with the workspace's
margin to it."""

from __future__ import annotations

from typing import Callable, Dict, Optional, Tuple

import numpy as np
import numpy.typing as npt

from .. import Leg, Status
from .. import singularity as ak_singularity
from ..geometry import Geometry
from .grids import VIEW_PITCH, VIEW_ROLL, WORKSPACE_PITCH, WORKSPACE_ROLL, Array, pointwise, rows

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
        pattern = rows(offsets, offsets)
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
    # a pattern search: move to the pattern's best pose while it is better (by more than rounding,
    # which would otherwise keep a search moving at the smallest scales), else halve the pattern
    half = np.repeat((half / REFINE_DENSER)[None, :], len(centres), axis=0)
    smallest = half[0] * 0.5 ** REFINE_LEVELS
    for _ in range(REFINE_STEPS):
        going = np.nonzero(half[:, 0] > smallest[0])[0]
        if not len(going):
            break
        candidates, values = around(centres[going], half[going], REFINE_POINTS)
        j = np.argmax(values, axis=1)
        top = values[np.arange(len(going)), j]
        better = top > best[going] + 4 * np.finfo(np.float64).eps * np.abs(best[going])
        moved = going[better]
        centres[moved] = candidates[np.arange(len(going)), j][better]
        best[moved] = top[better]
        half[going[~better]] /= 2
    i = int(np.argmax(best))
    return float(best[i]), centres[i]


# The extremes the page states, each refined between grid points: the array of compute it is
# taken from, +1 for a largest and -1 for a least value, and its key in summary.json.
EXTREMES = [("network_error_mrad", 1, "network_worst"), ("condition", 1, "condition_max"),
            ("torque_pitch", -1, "torque_pitch_min"), ("torque_roll", -1, "torque_roll_min"),
            ("speed_pitch", -1, "speed_pitch_min"), ("speed_roll", -1, "speed_roll_min")]


def refine_grid_maximum(f: Callable[[Array], Array], p: Array, r: Array, values: Array,
                        pitch: Tuple[float, float], roll: Tuple[float, float]) -> Tuple[float, Array]:
    """Largest value of f inside the box and its pose, from values = f on the grid p x r."""
    cells = local_maxima(values, REFINE_SEEDS)
    seeds = np.concatenate([np.stack([p[cells[:, 0]], r[cells[:, 1]]], axis=1), edge_points(f, p, r, values)])
    return refine_maximum(f, seeds, (float(p[1] - p[0]), float(r[1] - r[0])), pitch, roll)


def refine(leg: Leg, geometry: Geometry, name: str, sign: int, a: Dict[str, Array]) -> Tuple[float, Array]:
    """The largest (sign 1) or least (sign -1) value of the array name of compute over the
    workspace, and its pose."""

    def f(q: Array) -> Array:
        return sign * pointwise(leg, geometry, name, q)

    best, pose = refine_grid_maximum(f, a["pitch"], a["roll"], sign * a[f"{leg}.{name}"], WORKSPACE_PITCH,
                                     WORKSPACE_ROLL)
    return sign * best, pose


# ---- The singular curve ----

CURVE_POINTS = 401
"""Poses along pitch of the view in which the singular curve's sign changes are looked for."""
ROOT = 1e-9
"""The largest |sine| at a bisected sign change that is a root of the measure rather than a pole."""
CURVE_ROLLS = 281
"""Rolls of the view at which the singular curve is found."""

def singularity(leg: Leg, geometry: Geometry, q: Array) -> Array:
    """The package's singularity sine at poses q (0 on the singular curve, scale-free); NaN where the
    command path does not reach the pose."""
    sine, status = ak_singularity(leg, q, geometry)
    return np.where((status == Status.OK) | (status == Status.SINGULAR), sine, np.nan)


def singular_curve(leg: Leg, geometry: Geometry, rolls: Array, pitch: Tuple[float, float] = VIEW_PITCH,
                   n: int = CURVE_POINTS) -> Array:
    """Poses (pitch, roll) where det J = 0, in order of roll: for each roll, every sign change of
    the singularity measure between neighbours of n poses along pitch, bisected to rounding. The
    measure changes sign through a pole of det J too (a rod at a dead point of its crank, where a
    row of J turns over through infinity), but stays away from 0 there: being scale-free, a root
    is where it ends within ROOT of 0."""
    ps = np.linspace(pitch[0], pitch[1], n)
    sine = singularity(leg, geometry, rows(ps, rolls)).reshape(n, len(rolls))
    with np.errstate(invalid="ignore"):
        change = np.isfinite(sine[:-1]) & np.isfinite(sine[1:]) & (np.sign(sine[:-1]) * np.sign(sine[1:]) < 0)
    i, j = np.nonzero(change)
    a, b, r = ps[i], ps[i + 1], rolls[j]
    fa = sine[i, j]
    for _ in range(64):
        m = 0.5 * (a + b)
        fm = singularity(leg, geometry, np.stack([m, r], axis=1))
        left = np.sign(fm) == np.sign(fa)
        a, fa = np.where(left, m, a), np.where(left, fm, fa)
        b = np.where(left, b, m)
    m = 0.5 * (a + b)
    root = np.abs(singularity(leg, geometry, np.stack([m, r], axis=1))) < ROOT
    q = np.stack([m[root], r[root]], axis=1)
    return q[np.lexsort((q[:, 0], q[:, 1]))]


def box_distance(q: Array) -> Array:
    """Signed distance (rad) in the (pitch, roll) plane from the workspace to poses q: positive
    outside it, negative inside (minus the distance to its nearest side)."""
    lo, hi = np.array([WORKSPACE_PITCH[0], WORKSPACE_ROLL[0]]), np.array([WORKSPACE_PITCH[1], WORKSPACE_ROLL[1]])
    beyond = np.maximum(np.maximum(lo - q, q - hi), 0.0)
    outside = np.hypot(beyond[:, 0], beyond[:, 1])
    inside = np.min(np.minimum(q - lo, hi - q), axis=1)
    signed: Array = np.where(outside > 0, outside, -inside)
    return signed


def singular_margin(leg: Leg, geometry: Geometry, curve: Array) -> Optional[Tuple[float, Array]]:
    """The workspace's margin to the singular curve (rad, the least distance in the (pitch, roll)
    plane, negative where the curve enters the workspace) and the curve's nearest pose; None where
    the curve does not cross the view. From the curve's nearest point, refined along the curve by
    SciPy's bounded scalar minimiser, each curve point a root of the measure along pitch (Brent)."""
    if not len(curve):
        return None
    from scipy.optimize import brentq, minimize_scalar  # type: ignore[import-untyped,unused-ignore]

    distance = box_distance(curve)
    k = int(np.argmin(distance))
    best, where = float(distance[k]), curve[k]
    d_pitch = (VIEW_PITCH[1] - VIEW_PITCH[0]) / (CURVE_POINTS - 1)
    d_roll = (VIEW_ROLL[1] - VIEW_ROLL[0]) / (CURVE_ROLLS - 1)

    def crossing(roll: float) -> Optional[float]:
        def measure(pitch: float) -> float:
            return float(singularity(leg, geometry, np.array([[pitch, roll]]))[0])
        a, b = where[0] - d_pitch, where[0] + d_pitch
        fa, fb = measure(a), measure(b)
        if not (np.isfinite(fa) and np.isfinite(fb) and fa * fb < 0):
            return None
        return float(brentq(measure, a, b, xtol=1e-14, rtol=4 * np.finfo(float).eps))

    def distance_at(roll: float) -> float:
        pitch = crossing(roll)
        return np.inf if pitch is None else float(box_distance(np.array([[pitch, roll]]))[0])

    found = minimize_scalar(distance_at, bounds=(where[1] - d_roll, where[1] + d_roll), method="bounded",
                            options={"xatol": 1e-12})
    if np.isfinite(found.fun) and found.fun < best:
        pitch = crossing(float(found.x))
        assert pitch is not None
        best, where = float(found.fun), np.array([pitch, float(found.x)])
    return best, where
