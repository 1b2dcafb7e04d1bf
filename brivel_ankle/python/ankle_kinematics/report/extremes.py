"""Searching the extremes: every worst and least value between grid points, since they lie against
the edge of the reach where a grid undersamples them; and the singular curve with the workspace's
margin to it."""

from __future__ import annotations

from typing import Dict, Optional, Tuple

import numpy as np

from .. import Leg, Status
from .. import singularity as ak_singularity
from ..geometry import Geometry
from ..analysis.refine import refine_grid_maximum
from ..analysis.workspace import VIEW_PITCH, VIEW_ROLL, WORKSPACE_PITCH, WORKSPACE_ROLL, Array, rows
from .grids import pointwise

# The extremes the page states, each refined between grid points: the array of compute it is
# taken from, +1 for a largest and -1 for a least value, and its key in summary.json.
EXTREMES = [("network_error_mrad", 1, "network_worst"), ("condition", 1, "condition_max"),
            ("torque_pitch", -1, "torque_pitch_min"), ("torque_roll", -1, "torque_roll_min"),
            ("speed_pitch", -1, "speed_pitch_min"), ("speed_roll", -1, "speed_roll_min")]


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
