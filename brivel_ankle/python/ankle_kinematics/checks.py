"""The checks of the package's arguments: a leg's name, its lengths from any geometry=, poses as an
(N, 2) array, a joint range (a description's joint limits by default), workers=; each refuses bad input with a TypeError or ValueError that
names the argument. The batch functions and the tools built on them check theirs alike."""

from __future__ import annotations

import math
import numbers
import os
from collections.abc import Mapping
from typing import Any, Literal, Optional, Tuple

import numpy as np
import numpy.typing as npt

from . import _core
from .geometry import Geometry

LEGS: Tuple[Literal["left"], Literal["right"]] = ("left", "right")
JOINT_RANGE: Tuple[Tuple[float, float], Tuple[float, float]] = _core.JOINT_RANGE

Array = npt.NDArray[np.float64]


def default_workers() -> int:
    """Every core this process may run on (its CPU affinity), the default of ``workers=``."""
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)


def worker_count(workers: Any) -> int:
    """workers= as a number of threads: every core for None, else a whole number of at least 1."""
    if workers is None:
        return default_workers()
    if isinstance(workers, (bool, np.bool_)) or not isinstance(workers, numbers.Integral):
        raise TypeError(f"workers must be a whole number or None, got {type(workers).__name__}")
    if workers < 1:
        raise ValueError(f"workers must be at least 1, got {workers!r}")
    return int(workers)


def leg_is_left(leg: str) -> bool:
    """Whether leg is the left one; a ValueError for anything but "left" or "right"."""
    if not isinstance(leg, str) or leg not in LEGS:
        raise ValueError(f"leg must be 'left' or 'right', not {leg!r}")
    return leg == "left"


def leg_lengths(leg: str, geometry: Any) -> Array:
    """The leg's six lengths of geometry, each checked as a pose's values are: a real number (not a
    bool or a string), finite and positive, or a TypeError/ValueError naming the length."""
    if geometry is None:
        return np.array([_core.DEFAULT_GEOMETRY[name] for name in _core.LENGTHS])
    if isinstance(geometry, Geometry):
        return np.array(geometry.leg(leg))
    if isinstance(geometry, (Mapping, str, os.PathLike)):  # lengths, or a description's file
        return np.array(Geometry.of(geometry).leg(leg))
    suffix = "_l" if leg == "left" else "_r"
    values = []
    for name in (n + suffix for n in _core.LENGTHS):
        if not hasattr(geometry, name):
            raise TypeError(f"geometry must be a funcDaltrans or have the {leg} leg's lengths: it has no {name}")
        value = getattr(geometry, name)
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
            raise TypeError(f"geometry length {name} must be a real number in mm, got {value!r}")
        if not (math.isfinite(value) and float(value) > 0):
            raise ValueError(f"geometry length {name} must be finite and positive, got {value!r}")
        values.append(float(value))
    return np.array(values)


def pose_array(x: Any, name: str) -> Array:
    """x as a C-contiguous float64 (N, 2) array; only real numbers (integers and floats) are poses."""
    if x is None:
        raise TypeError(f"{name} must be an array of shape (N, 2), got None")
    a = np.asarray(x)
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers (integers or floats), got dtype {a.dtype}")
    if a.ndim != 2 or a.shape[1] != 2:
        raise ValueError(f"{name} must have shape (N, 2), got shape {a.shape}")
    return np.ascontiguousarray(a, dtype=np.float64)


def boolean(value: Any, name: str) -> bool:
    """value as a bool: only a bool is one (a TypeError naming it otherwise)."""
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a bool, got {type(value).__name__}")
    return bool(value)


def joint_limits(value: Any) -> Tuple[Tuple[float, float], Tuple[float, float]]:
    """joint_range as ((pitch lower, upper), (roll lower, upper)): real numbers, lower below upper,
    holding the zero pose, within [-pi, pi]; a TypeError/ValueError naming it otherwise."""
    if value is None:
        return JOINT_RANGE
    try:
        a = np.asarray(value)
    except Exception:  # a ragged nesting NumPy refuses
        a = np.asarray(None)
    if a.shape != (2, 2) or a.dtype.kind not in "iuf":
        raise TypeError(f"joint_range must be ((pitch lower, upper), (roll lower, upper)) in rad, got {value!r}")
    lo, hi = a[:, 0].astype(float), a[:, 1].astype(float)
    if not (np.all(np.isfinite(a)) and np.all(lo < hi) and np.all(lo <= 0) and np.all(hi >= 0)
            and np.all(lo >= -math.pi) and np.all(hi <= math.pi)):
        raise ValueError(f"joint_range must hold the zero pose, each lower limit below its upper, within "
                         f"[-pi, pi], got {value!r}")
    return (float(lo[0]), float(hi[0])), (float(lo[1]), float(hi[1]))


def leg_joint_limits(leg: str, geometry: Any, joint_range: Any) -> Tuple[Tuple[float, float], Tuple[float, float]]:
    """joint_range checked, or where it is None the leg's joint limits of geometry where that is a
    description (``Geometry``, or a description file's path), else ``JOINT_RANGE``."""
    if joint_range is None and isinstance(geometry, (Geometry, str, os.PathLike)):
        return Geometry.of(geometry).joint_range(leg)
    return joint_limits(joint_range)


def positive_limit(limit: Any) -> float:
    """A capacity's limit: a real number, finite and positive."""
    if isinstance(limit, (bool, np.bool_)) or not isinstance(limit, numbers.Real):
        raise TypeError(f"limit must be a real number, got {type(limit).__name__}")
    value = float(limit)
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"limit must be finite and positive, got {limit!r}")
    return value


def readings(qP: npt.ArrayLike, q0: Optional[npt.ArrayLike]) -> Tuple[Array, Optional[Array]]:
    """The estimate's crank readings and warm starts, checked as poses and against each other."""
    poses = pose_array(qP, "qP")
    start = None if q0 is None else pose_array(q0, "q0")
    if start is not None and start.shape != poses.shape:
        raise ValueError(f"q0 must have the shape of qP {poses.shape}, got shape {start.shape}")
    return poses, start
