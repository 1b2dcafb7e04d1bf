"""Robustness to build tolerances: a robot built with every length of a leg off by up to +-t mm from
its model, read through the model's exact estimate. Its figures: the worst pose error of the
estimate over the target's poses, and the loss of each least capacity.

Two ways to the worst pose error, and their check against each other:

- linearised: the exact estimate's pose error per mm of each length the robot has beyond the model
  (``ankle_kinematics.sensitivity.pose_sensitivity``); the error of a pose is linear in the six
  offsets, so its worst within the box +-t is t times the sum of the row's magnitudes, reached at a
  corner of the box;
- Monte Carlo: SAMPLES corners of the box, drawn from a fixed seed (a pure function of the
  geometry, so that the search's objective is too), each built robot's actuator positions read
  back through the model's exact estimate. Below the linearised bound to second order; a reading
  the estimate cannot place (not OK) is an infinite error, never a small one.

The capacities' loss is taken from the same sample: each least capacity over the poses of the
built robot against the model's, the worst drop.

The report states these figures for each leg (``stated``); the design search takes them as an
objective, on the same grid by default."""

from __future__ import annotations

import itertools
import math
from typing import Any, Dict, List, Optional, Tuple

import numpy as np

from .. import LEGS, Leg, Status, actuator_positions, joint_positions, speed_capacity, torque_capacity
from ..geometry import LENGTHS, SUFFIX, Geometry
from .targets import Target, verdict
from .workspace import Array, grid, rows

TOLERANCE = 0.1
"""mm every length may be off by, by default."""
SAMPLES = 16
"""Corners of the tolerance box the Monte Carlo draws."""
SEED = 20260
"""The Monte Carlo's fixed seed."""
CAPACITIES = ("torque_pitch", "torque_roll", "speed_pitch", "speed_roll")
GRID = (25, 11)
"""The grid over the target's box (pitch x roll poses) the robustness is measured on: coarse, since
each of the Monte Carlo's robots costs a grid's capacities; the design search's coarse grid too."""


def poses(target: Target, grid_size: Tuple[int, int]) -> Array:
    """The target's poses: its list, or its box on the grid."""
    if target.box is None:
        return np.array(target.poses, dtype=float)
    return rows(*grid(target.box[0], target.box[1], grid_size[0], grid_size[1]))


def corners(t: float, samples: int = SAMPLES, seed: int = SEED) -> Array:
    """samples offsets (samples, 6) in mm, each length +t or -t, from the fixed seed."""
    signs = np.random.default_rng(seed).integers(0, 2, size=(samples, len(LENGTHS))) * 2 - 1
    return t * signs.astype(float)


def built(geometry: Geometry, leg: Leg, offset: Array) -> Geometry:
    """geometry with the leg's six lengths longer by offset (mm)."""
    return geometry.updated({name + SUFFIX[leg]: value + d
                             for name, value, d in zip(LENGTHS, geometry.leg(leg), offset)})


def _least_capacities(leg: Leg, q: Array, geometry: Geometry, target: Target) -> Array:
    torque, t_status = torque_capacity(leg, q, target.torque_rating, geometry, workers=1)
    speed, s_status = speed_capacity(leg, q, target.speed_rating, geometry, workers=1)
    out = []
    for values, status in ((torque, t_status), (speed, s_status)):
        for axis in (0, 1):
            ok = status == Status.OK
            out.append(float(np.min(values[ok, axis])) if ok.all() else 0.0)  # a pose lost holds nothing
    return np.array(out)


def monte_carlo(geometry: Geometry, leg: Leg, q: Array, target: Target, t: float,
                samples: int = SAMPLES) -> Tuple[float, Array]:
    """The worst pose error (rad) of the model's exact estimate over the sample's built robots at
    poses q, and each capacity's worst loss (model's least minus the built robot's least)."""
    nominal = _least_capacities(leg, q, geometry, target)
    worst, loss = 0.0, np.zeros(len(CAPACITIES))
    for offset in corners(t, samples):
        robot = built(geometry, leg, offset)
        qP, status = actuator_positions(leg, q, robot, workers=1)
        if (status != Status.OK).any():
            return math.inf, np.maximum(loss, nominal)
        est, est_status = joint_positions(leg, qP, geometry=geometry, workers=1)
        if (est_status != Status.OK).any():
            worst = math.inf
        else:
            worst = max(worst, float(np.max(np.abs(est - q))))
        loss = np.maximum(loss, nominal - _least_capacities(leg, q, robot, target))
    return worst, loss


def linearised(geometry: Geometry, leg: Leg, q: Array, t: float) -> Optional[float]:
    """The worst pose error (rad) at poses q to first order: t times the largest row sum of the
    pose sensitivity's magnitudes over the six lengths; inf where the estimate has none at a pose.
    None where this build has no ``ankle_kinematics.sensitivity``."""
    try:
        from .. import sensitivity
    except ImportError:
        return None
    names = tuple(name + SUFFIX[leg] for name in LENGTHS)
    S, status = sensitivity.pose_sensitivity(leg, q, geometry, names=names, workers=1)
    if (status != Status.OK).any():
        return math.inf
    return float(t * np.max(np.sum(np.abs(S), axis=2)))


def robustness(geometry: Geometry, target: Target, legs: Tuple[Leg, ...], t: float = TOLERANCE,
               grid_size: Tuple[int, int] = GRID, samples: int = SAMPLES, check: bool = True) -> Dict[str, Any]:
    """The tolerance's figures, the worst over the legs: ``worst_error_rad`` (linearised where the
    sensitivity is available, else the Monte Carlo's), ``method``, ``linearised_rad``,
    ``monte_carlo_rad`` (the check), ``loss`` (each capacity's worst drop over the sample),
    ``tolerance_mm``, ``samples``, ``poses`` (the poses measured over, summed over the legs).
    ``check=False`` leaves the Monte Carlo out where the linearised figure is available (the search's
    own evaluations; the front's check and the start take it): its two figures are then None."""
    q_all = poses(target, grid_size)
    lin: Optional[float] = None
    mc, loss = 0.0, np.zeros(len(CAPACITIES))
    measured = 0
    for leg in legs:
        # over the poses the model reaches: a design that fails the target is still measured (the
        # start a search compares with), and one that meets it reaches them all
        q = q_all[actuator_positions(leg, q_all, geometry, workers=1)[1] == Status.OK]
        measured += len(q)
        # a leg that reaches none of the poses bounds nothing: its figures are infinite, never zero
        value = math.inf if not len(q) else linearised(geometry, leg, q, t)
        lin = None if value is None else max(lin or 0.0, value)
        if check or lin is None:
            worst, lost = (math.inf, np.full(len(CAPACITIES), math.inf)) if not len(q) else \
                monte_carlo(geometry, leg, q, target, t, samples)
            mc, loss = max(mc, worst), np.maximum(loss, lost)
    sampled = check or lin is None
    return {"tolerance_mm": t, "samples": samples, "poses": measured,
            "method": "monte carlo" if lin is None else "linearised",
            "worst_error_rad": mc if lin is None else lin, "linearised_rad": lin,
            "monte_carlo_rad": mc if sampled else None,
            "loss": {name: float(v) for name, v in zip(CAPACITIES, loss)} if sampled else None}


def stated(geometry: Geometry, target: Target, t: float = TOLERANCE,
           grid_size: Tuple[int, int] = GRID) -> Dict[str, Any]:
    """What the report states: each leg's ``robustness`` alone, checked by Monte Carlo, with the
    tolerance, the sample's size and the grid over the target's box it was measured on (None where
    the target is a list of poses)."""
    return {"tolerance_mm": t, "samples": SAMPLES,
            "grid": None if target.box is None else {"pitch": grid_size[0], "roll": grid_size[1]},
            "legs": {leg: robustness(geometry, target, (leg,), t, grid_size) for leg in LEGS}}


BOX_SAMPLES = 8
"""Points inside the tolerance box, besides its 64 corners, that the as-built check draws."""


def box(t: float, samples: int = BOX_SAMPLES, seed: int = SEED) -> Array:
    """Offsets (64 + samples, 6) in mm: every corner of the box +-t over a leg's six lengths, then
    samples points inside it drawn from the fixed seed."""
    signs = np.array(list(itertools.product((-1.0, 1.0), repeat=len(LENGTHS))))
    inner = np.random.default_rng(seed).uniform(-1.0, 1.0, size=(samples, len(LENGTHS)))
    return t * np.vstack([signs, inner])


def as_built(geometry: Geometry, target: Target, legs: Tuple[Leg, ...], t: float = TOLERANCE,
             grid_size: Tuple[int, int] = GRID, samples: int = BOX_SAMPLES) -> Dict[str, Any]:
    """Every robot built within the tolerance box (its 64 corners and samples inside), leg by leg,
    judged as it is built: ``met`` whether each meets the target (its own verdict on the grid: reach,
    the exact estimate, every capacity asked for), ``worst_error_rad`` the exact worst pose error of
    the model's exact estimate reading each robot's cranks over the target's poses (inf where a pose
    is lost or not placed; no linearisation), ``share_failing`` the share of robots that fail the
    target, ``failing`` the first one that does (leg, offsets in mm, the row it fails), ``loss`` each
    least capacity's worst drop."""
    q = poses(target, grid_size)
    offsets = box(t, samples)
    worst = 0.0
    loss = np.zeros(len(CAPACITIES))
    failed: List[Dict[str, Any]] = []
    for leg in legs:
        nominal = _least_capacities(leg, q, geometry, target)
        for offset in offsets:
            robot = built(geometry, leg, offset)
            judged = verdict(robot, target, grid_size[0], grid_size[1], workers=1, legs=(leg,), stated=())
            qP, status = actuator_positions(leg, q, robot, workers=1)
            error = math.inf
            if (status == Status.OK).all():
                est, est_status = joint_positions(leg, qP, geometry=geometry, workers=1)
                if (est_status == Status.OK).all():
                    error = float(np.max(np.abs(est - q)))
            worst = max(worst, error)
            loss = np.maximum(loss, nominal - _least_capacities(leg, q, robot, target))
            if not judged["met"] or math.isinf(error):
                row = next((r for r in judged["legs"][leg] if r["met"] is False), None)
                failed.append({"leg": leg, "offset_mm": [float(v) for v in offset],
                               "fails": row["target"] if row is not None else "the exact estimate's error",
                               "pose": row.get("pose") if row is not None else None})
    robots = len(offsets) * len(legs)
    return {"tolerance_mm": t, "corners": 2 ** len(LENGTHS), "samples": samples, "robots": robots,
            "grid": list(grid_size) if target.box is not None else None, "poses": int(len(q)),
            "met": not failed, "share_failing": len(failed) / robots, "failing": failed[0] if failed else None,
            "worst_error_rad": worst, "loss": {name: float(v) for name, v in zip(CAPACITIES, loss)}}
