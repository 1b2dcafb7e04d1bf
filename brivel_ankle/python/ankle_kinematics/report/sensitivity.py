"""What each millimetre changes: for each length of each leg, the change per +1 mm of the report's
key numbers for that leg, by central differences (the length STEP mm shorter and longer), on a grid
coarser than the report's (the extremes are searched between grid points all the same)."""

from __future__ import annotations

from functools import partial
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np

from .. import Leg, LEGS
from .extremes import CURVE_ROLLS, EXTREMES, refine, singular_curve, singular_margin
from ..geometry import LENGTHS, SUFFIX, Geometry, mirrored
from ..analysis.pool import parallel
from ..analysis.workspace import VIEW_ROLL, reached_area
from .grids import compute

STEP = 0.5
"""mm each length is shortened and lengthened by: the derivative is (f(+STEP) - f(-STEP)) / (2 STEP)."""
GRID = (91, 35)
"""Poses along pitch and roll of the sensitivity's grid."""

# The numbers the table differentiates: key (as in summary.json), label, unit.
QUANTITIES = [
    ("torque_pitch_min", "least pure pitch torque capacity", "N m"),
    ("torque_roll_min", "least pure roll torque capacity", "N m"),
    ("speed_pitch_min", "least pure pitch speed capacity", "rad/s"),
    ("speed_roll_min", "least pure roll speed capacity", "rad/s"),
    ("condition_max", "worst condition number", ""),
    ("network_worst", "network's worst error", "mrad"),
    ("reached_area_rad2", "area the command path reaches", "rad^2"),
    ("singular_margin", "margin to the singular curve", "rad"),
]


def numbers(geometry: Geometry, leg: Leg, grid: Tuple[int, int] = GRID) -> Dict[str, Optional[float]]:
    """The QUANTITIES of one leg for one geometry, on one thread."""
    a = compute(geometry, grid[0], grid[1], workers=1, legs=(leg,), view=False)
    out: Dict[str, Optional[float]] = {key: refine(leg, geometry, name, sign, a)[0] for name, sign, key in EXTREMES}
    out["reached_area_rad2"] = reached_area(leg, geometry, a["pitch"], a["roll"], a[f"{leg}.reached"])
    curve = singular_curve(leg, geometry, np.linspace(VIEW_ROLL[0], VIEW_ROLL[1], CURVE_ROLLS))
    margin = singular_margin(leg, geometry, curve)
    out["singular_margin"] = None if margin is None else margin[0]
    return out


def jobs(geometry: Geometry, step: float = STEP) -> List[Tuple[Leg, str, float]]:
    """(leg, attribute, signed step) of every evaluation the table takes: the left leg's only where
    the right leg mirrors it."""
    legs = LEGS[:1] if mirrored(geometry) else LEGS
    return [(leg, name + SUFFIX[leg], sign * step) for leg in legs for name in LENGTHS for sign in (-1, 1)]


NOISE = 1e-9
"""Two values closer than this, relative to their size, are the same: the searches behind them end
to rounding (1e-11 of a cell and less), so a closer difference is their rounding, not a change."""


def _difference(shorter: Optional[float], longer: Optional[float], step: float) -> Optional[float]:
    if shorter is None or longer is None:
        return None
    if abs(longer - shorter) <= NOISE * max(abs(longer), abs(shorter)):
        return 0.0
    return (longer - shorter) / (2 * step)


def sensitivity(geometry: Geometry, step: float = STEP, grid: Tuple[int, int] = GRID, workers: int = 1,
                done: Optional[Callable[[], None]] = None) -> Dict[str, Any]:
    """The table: ``{"step_mm", "grid", "mirrored", "legs": {leg: {attribute: {quantity: change per
    mm}}}}``; a change is None where a side has no value (no singular curve in the view). Where the
    legs mirror each other ("mirrored"), the right leg's rows are the left's."""
    todo = jobs(geometry, step)
    results = parallel([partial(numbers, geometry.changed(name, by), leg, grid) for leg, name, by in todo], workers,
                       done, processes=True)
    legs: Dict[str, Dict[str, Dict[str, Optional[float]]]] = {leg: {} for leg in LEGS}
    for k in range(0, len(todo), 2):
        leg, name, _ = todo[k]
        shorter, longer = results[k], results[k + 1]
        legs[leg][name] = {key: _difference(shorter[key], longer[key], step) for key, _, _ in QUANTITIES}
    if mirrored(geometry):
        legs["right"] = {name[:-len(SUFFIX["left"])] + SUFFIX["right"]: values for name, values in legs["left"].items()}
    return {"step_mm": step, "grid": {"pitch": grid[0], "roll": grid[1]}, "mirrored": mirrored(geometry), "legs": legs}
