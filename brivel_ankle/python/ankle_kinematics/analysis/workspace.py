"""The workspace every tool judges over: the box of joint poses the ankle is meant to reach, the wider
view around it, the cranks' default limits, the report's full grid; grids over a box and the area
the command path reaches on one."""

from __future__ import annotations

from typing import Tuple

import numpy as np
import numpy.typing as npt

from .. import Leg, Status, actuator_positions
from ..geometry import Geometry

WORKSPACE_PITCH = (-1.2, 0.6)
WORKSPACE_ROLL = (-0.35, 0.35)
VIEW_PITCH = (-1.6, 1.0)
VIEW_ROLL = (-0.8, 0.8)
TORQUE_LIMIT = 50.0
"""Crank torque limit (N m): the command path's."""
SPEED_LIMIT = 1.0
"""Crank speed limit (rad/s) of the speed capacity; the capacity scales linearly with it."""
N_PITCH, N_ROLL = 721, 281
"""The report's grid; a coarser one (``--resolution``) keeps the roll/pitch ratio."""

Array = npt.NDArray[np.float64]


def grid(pitch: Tuple[float, float], roll: Tuple[float, float], n_pitch: int, n_roll: int) -> Tuple[Array, Array]:
    """Pitch values, roll values."""
    return np.linspace(pitch[0], pitch[1], n_pitch), np.linspace(roll[0], roll[1], n_roll)


def rows(p: Array, r: Array) -> Array:
    """Every (pitch, roll) pose of the grid p x r, pitch-major: (len(p) * len(r), 2)."""
    P, R = np.meshgrid(p, r, indexing="ij")
    return np.stack([P.ravel(), R.ravel()], axis=1)


def reached_area(leg: Leg, geometry: Geometry, p: Array, r: Array, reached: Array) -> float:
    """Area (rad^2) of the workspace the command path reaches: along each pitch row of the grid the
    reached length, with every edge crossing bisected to rounding, integrated over pitch by the
    trapezoidal rule."""
    ok = reached.astype(bool)
    i, j = np.nonzero(ok[:, :-1] != ok[:, 1:])
    inside = np.where(ok[i, j], r[j], r[j + 1])
    outside = np.where(ok[i, j], r[j + 1], r[j])
    for _ in range(60):
        middle = 0.5 * (inside + outside)
        _, status = actuator_positions(leg, np.stack([p[i], middle], axis=1), geometry)
        good = status == Status.OK
        inside, outside = np.where(good, middle, inside), np.where(good, outside, middle)
    edge = 0.5 * (inside + outside)
    # a row's length: the sum of its runs' ends minus their starts; a run starts where it goes from
    # unreached to reached (or at the first roll) and ends where it goes back (or at the last roll)
    length = np.where(ok[:, -1], r[-1], 0.0) - np.where(ok[:, 0], r[0], 0.0)
    np.add.at(length, i, np.where(ok[i, j], edge, -edge))
    return float(np.sum(0.5 * (length[1:] + length[:-1]) * np.diff(p)))
