"""Computing the grids: every array of the report over the workspace and the wider view, for one
geometry, in chunks of pitch rows spread over a thread pool (the package's batch functions release
the interpreter lock). The chunks do not depend on the number of workers, so neither do the results."""

from __future__ import annotations

from functools import partial
from typing import Callable, Dict, Iterable, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from .. import Leg, LEGS, Status, actuator_positions, jacobian, joint_positions, speed_capacity, torque_capacity
from ..analysis.pool import parallel
from ..analysis.workspace import (SPEED_LIMIT, TORQUE_LIMIT, VIEW_PITCH, VIEW_ROLL, WORKSPACE_PITCH, WORKSPACE_ROLL,
                                  Array, grid, rows)
from ..geometry import Geometry

# Every array of compute per leg ("<leg>.<name>"), over the workspace grid unless it says the view.
ARRAYS = {
    "reached": "1 where the command path (actuator_positions) solves the pose, else 0",
    "network_error_mrad": "|network - exact estimate| of the pose's actuator positions (mrad), larger of pitch "
                          "and roll",
    "exact_error_rad": "|exact estimate - pose| (rad), the round trip through the actuator positions",
    "exact_ok": "1 where the exact estimate converges",
    "network_refused": "1 where the command path refuses the network's estimate",
    "recovered": "1 where the network's estimate is refused and the exact estimate returns the pose",
    "condition": "2-norm condition number of the Jacobian",
    "torque_pitch": "pure pitch torque capacity (N m) at the crank torque limit",
    "torque_roll": "pure roll torque capacity (N m) at the crank torque limit",
    "speed_pitch": "pure pitch speed capacity (rad/s) at the crank speed limit",
    "speed_roll": "pure roll speed capacity (rad/s) at the crank speed limit",
    "view_class": "over the view: the class of the status figure (a Status value, or below 0 what becomes of "
                  "a solved pose: -1 network estimate refused, -2 another pose returned, -100 - s the exact "
                  "estimate's status s)",
}
AXES = {"pitch": "joint pitch of the workspace grid's rows (rad)", "roll": "joint roll of its columns (rad)",
        "view_pitch": "joint pitch of the view's rows (rad)", "view_roll": "joint roll of the view's columns (rad)"}
CHUNKS = 40
"""Slices of pitch rows per leg: the unit of work of the pool and of the progress bar."""

# Classes of the status figure: the Status values of actuator_positions where it fails, and below
# zero what becomes of a pose it solves when its actuator positions go back through the exact
# estimate, whose OK is always the robot's own pose: the pose itself (OK), with the network's
# estimate refused (NETWORK_REFUSED), another pose (OTHER_POSE: this one is not of the robot's
# assembly mode), or the exact estimate's own status s, as EXACT - s.
NETWORK_REFUSED = -1
OTHER_POSE = -2
EXACT = -100
CLASS_WORDS = {
    int(Status.OK): "solved",
    NETWORK_REFUSED: "solved; network estimate refused, the exact estimate returns the pose",
    OTHER_POSE: "solved, but not the robot's own pose: the exact estimate returns another",
    EXACT - int(Status.AMBIGUOUS): "solved; two poses of the robot's assembly mode have its actuator positions",
    EXACT - int(Status.NO_POSE): "solved; no pose of the robot's assembly mode has its actuator positions",
}


def words(status: int) -> str:
    """A class of the status figure in words; statuses by their Status name."""
    if status in CLASS_WORDS:
        return CLASS_WORDS[status]
    if status <= EXACT:
        return "solved; the exact estimate: " + words(EXACT - status)
    return Status(status).name.lower().replace("limb1", "limb 1").replace("limb2", "limb 2").replace("_", " ")


def compute_steps(n_pitch: int, legs: Iterable[str] = LEGS) -> int:
    """Jobs that compute runs (and progress steps it takes): a slice of pitch rows at a time, per leg."""
    return len(tuple(legs)) * min(n_pitch, CHUNKS)


def compute(geometry: Geometry, n_pitch: int = 721, n_roll: int = 281, workers: int = 1,
            done: Optional[Callable[[], None]] = None, legs: Sequence[Leg] = LEGS,
            view: bool = True) -> Dict[str, Array]:
    """Every array of the report, keyed "<leg>.<name>" (and "pitch", "roll", "view_pitch",
    "view_roll" for the axes). Arrays over the workspace have shape (n_pitch, n_roll); NaN marks
    poses that the command path does not reach. ``view=False`` leaves out the view's classes."""
    p, r = grid(WORKSPACE_PITCH, WORKSPACE_ROLL, n_pitch, n_roll)
    vp, vr = grid(VIEW_PITCH, VIEW_ROLL, n_pitch, n_roll)
    out: Dict[str, Array] = {"pitch": p, "roll": r, "view_pitch": vp, "view_roll": vr}
    chunks = np.array_split(np.arange(n_pitch), min(n_pitch, CHUNKS))
    jobs = [(leg, part) for leg in legs for part in chunks]
    results = parallel([partial(_chunk, leg, geometry, p[part], r, vp[part] if view else None, vr)
                        for leg, part in jobs], workers, done)
    for leg in legs:
        pieces = [result for (of, _), result in zip(jobs, results) if of == leg]
        for name in pieces[0]:
            out[f"{leg}.{name}"] = np.concatenate([piece[name] for piece in pieces]).reshape(n_pitch, n_roll)
    return out


def _round_trip(leg: Leg, geometry: Geometry, q: Array,
                qP: Array) -> Tuple[npt.NDArray[np.int32], Array, npt.NDArray[np.bool_], Array]:
    """For poses q the command path solves, with their actuator positions qP: the exact estimate's
    status, its distance from the pose (rad), whether the network's estimate is refused by the
    command path, and the network's error against the exact estimate (mrad, NaN where that is not
    OK). The exact estimate is the costly call, so it is made once for all four."""
    exact, status = joint_positions(leg, qP, exact=True, geometry=geometry)
    network, _ = joint_positions(leg, qP, exact=False, geometry=geometry)
    _, again = actuator_positions(leg, network, geometry)
    with np.errstate(invalid="ignore"):
        error = np.where(status == Status.OK, 1e3 * np.max(np.abs(network - exact), axis=1), np.nan)
    return status, np.max(np.abs(exact - q), axis=1), again != Status.OK, error


def status_class(leg: Leg, geometry: Geometry, q: Array) -> Array:
    """The class of the status figure at poses q."""
    qP, status = actuator_positions(leg, q, geometry)
    classes = status.astype(np.float64)
    solved = status == Status.OK
    exact_status, miss, refused, _ = _round_trip(leg, geometry, q[solved], qP[solved])
    sub = np.zeros(int(solved.sum()))
    sub[refused] = NETWORK_REFUSED
    sub[(exact_status == Status.OK) & ~(miss <= 1e-9)] = OTHER_POSE
    failed = exact_status != Status.OK
    sub[failed] = EXACT - exact_status[failed]
    classes[solved] = sub
    return classes


def network_error(leg: Leg, geometry: Geometry, q: Array) -> Array:
    """max(|network - exact|) over pitch and roll (mrad) of the actuator positions of poses q; NaN
    where the command path does not reach the pose or the exact estimate is not OK."""
    qP, status = actuator_positions(leg, q, geometry)
    reached = status == Status.OK
    out = np.full(len(q), np.nan)
    out[reached] = _round_trip(leg, geometry, q[reached], qP[reached])[3]
    return out


def _chunk(leg: Leg, geometry: Geometry, p: Array, r: Array, vp: Optional[Array], vr: Array) -> Dict[str, Array]:
    q = rows(p, r)
    n = len(q)
    qP, status = actuator_positions(leg, q, geometry)
    reached = status == Status.OK
    nan = np.full(n, np.nan)

    def on_reached(values: Array) -> Array:
        out = nan.copy()
        out[reached] = values
        return out

    exact_status, miss, refused, error = _round_trip(leg, geometry, q[reached], qP[reached])
    exact_ok = exact_status == Status.OK
    _, cond, _ = jacobian(leg, q, geometry)
    torque, _ = torque_capacity(leg, q, TORQUE_LIMIT, geometry)
    speed, _ = speed_capacity(leg, q, SPEED_LIMIT, geometry)
    out = {
        "reached": reached.astype(np.float64),
        "network_error_mrad": on_reached(error),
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
    }
    if vp is not None:
        out["view_class"] = status_class(leg, geometry, rows(vp, vr))
    return out


def pointwise(leg: Leg, geometry: Geometry, name: str, q: Array) -> Array:
    """The array ``name`` of compute at any poses q; NaN where the command path does not reach them."""
    if name == "network_error_mrad":
        return network_error(leg, geometry, q)
    if name == "condition":
        _, values, status = jacobian(leg, q, geometry)
    else:
        quantity, axis = name.split("_")
        capacity = (torque_capacity(leg, q, TORQUE_LIMIT, geometry) if quantity == "torque"
                    else speed_capacity(leg, q, SPEED_LIMIT, geometry))
        values, status = capacity[0][:, ("pitch", "roll").index(axis)], capacity[1]
    return np.where(status == Status.OK, values, np.nan)
