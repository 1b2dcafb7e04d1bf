"""Kinematics of the robot's parallel ankles over batches of poses, for tuning, simulation and
verification.

Stateless functions of a leg (``"left"`` or ``"right"``) and an (N, 2) array, NumPy in and out,
computed in C++ on the same kernels as ``daltlib_python.funcDaltrans`` with the interpreter lock
released. Joint positions are (pitch, roll) as ``funcDaltrans`` exchanges them (joint pitch =
mechanism pitch + 0.10663); actuator positions are (limb 1, limb 2), crank angle minus 0.3401.

Every function returns a status per pose beside its values; poses with a non-zero status get
NaN values. The geometry is that of a fresh ``funcDaltrans`` unless ``geometry`` is given: a
``funcDaltrans`` instance (its ``BC_l`` ... ``AB_r`` attributes are read) or any object with
those attributes.
"""

from __future__ import annotations

import enum
import math
from typing import Any, Literal, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _core

__all__ = [
    "LEGS", "NEWTON_STEPS", "Status",
    "actuator_positions", "joint_positions", "jacobian", "torque_capacity", "speed_capacity",
]

# A union of one-value literals rather than Literal["left", "right"], which is the same type, so that
# stubtest sees the union the stub declares.
Leg = Union[Literal["left"], Literal["right"]]
LEGS: Tuple[Literal["left"], Literal["right"]] = ("left", "right")
NEWTON_STEPS: int = _core.NEWTON_STEPS
"""Newton steps taken after the network estimate by ``joint_positions(exact=True)``."""

Status = enum.IntEnum("Status", _core.STATUSES, module=__name__)
Status.__doc__ = """How the computation of one pose ended; every function's status array holds these values."""


Array = npt.NDArray[np.float64]
StatusArray = npt.NDArray[np.int32]


def _left(leg: str) -> bool:
    if not isinstance(leg, str) or leg not in LEGS:
        raise ValueError(f"leg must be 'left' or 'right', not {leg!r}")
    return leg == "left"


def _lengths(leg: str, geometry: Any) -> Array:
    if geometry is None:
        return np.array([_core.DEFAULT_GEOMETRY[name] for name in _core.LENGTHS])
    suffix = "_l" if leg == "left" else "_r"
    try:
        values = np.array([float(getattr(geometry, name + suffix)) for name in _core.LENGTHS])
    except AttributeError as e:
        raise TypeError(f"geometry must be a funcDaltrans or have its {suffix} lengths: {e}") from None
    if not np.all(np.isfinite(values)) or not np.all(values > 0):
        raise ValueError(f"geometry lengths must be finite and positive, got {values.tolist()}")
    return values


def _poses(x: npt.ArrayLike, name: str) -> Array:
    a = np.ascontiguousarray(x, dtype=np.float64)
    if a.ndim != 2 or a.shape[1] != 2:
        raise ValueError(f"{name} must have shape (N, 2), got {a.shape}")
    return a


def _limit(limit: float) -> float:
    value = float(limit)
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"limit must be finite and positive, got {limit!r}")
    return value


def actuator_positions(leg: Leg, q: npt.ArrayLike, geometry: Any = None) -> Tuple[Array, StatusArray]:
    """Actuator positions (N, 2) of joint positions q (N, 2), and a status (N,).

    The status is 0, or 1 + the number of the failure the command path prints (1 for
    ``ErrorID00``, ..., 8 for ``ErrorID07``). Where it is 0 the positions are, bit for bit, those
    that ``set_s_des``, ``calcJointPosRefLeft``/``Right`` and ``get_p_des`` give; nothing is printed.
    """
    left = _left(leg)
    return _core.actuator_positions(left, _poses(q, "q"), _lengths(leg, geometry))


def joint_positions(leg: Leg, qP: npt.ArrayLike, exact: bool = True,
                    geometry: Any = None) -> Tuple[Array, StatusArray]:
    """Joint positions (N, 2) of actuator positions qP (N, 2), and a status (N,).

    ``exact=True``: the estimator network, then ``NEWTON_STEPS`` Newton steps on the two
    loop-closure equations, the same number for every pose. Status ``CLOSED`` where both loops
    close (the result inverts ``actuator_positions`` to 1e-12 rad), ``NOT_CLOSED`` where they do
    not (no pose of the leg has these actuator positions), ``NOT_FINITE`` for NaN or infinite input.

    ``exact=False``: the network alone, bit for bit what ``set_p_est``, ``calcFK`` and
    ``get_s_state`` give; status ``CLOSED`` for every finite input.
    """
    left = _left(leg)
    return _core.joint_positions(left, _poses(qP, "qP"), bool(exact), _lengths(leg, geometry))


def jacobian(leg: Leg, q: npt.ArrayLike, geometry: Any = None) -> Tuple[Array, Array, StatusArray]:
    """Jacobians (N, 2, 2) at joint positions q (N, 2), their 2-norm condition numbers (N,) and
    the status of ``actuator_positions``.

    Rows are crank 1 and crank 2, columns pitch and roll: (crank rates) = J (pitch rate, roll rate).
    Each equals what ``calcJLeft``/``calcJRight`` store once the position solution has put the
    pose's crank angles into the estimated block.
    """
    left = _left(leg)
    J, cond, status = _core.jacobian(left, _poses(q, "q"), _lengths(leg, geometry))
    return J, cond, status


def torque_capacity(leg: Leg, q: npt.ArrayLike, limit: float = 50.0,
                    geometry: Any = None) -> Tuple[Array, StatusArray]:
    """Largest pure pitch and pure roll joint torques (N, 2) at joint positions q (N, 2) whose
    crank torques stay within +-limit, and the status of ``actuator_positions``.

    Crank torques are mapped as ``calc_joint_tor_des`` maps them, through the pseudo-inverse of
    the transposed Jacobian; the default limit is the command path's 50.
    """
    left = _left(leg)
    return _core.torque_capacity(left, _poses(q, "q"), _limit(limit), _lengths(leg, geometry))


def speed_capacity(leg: Leg, q: npt.ArrayLike, limit: float,
                   geometry: Any = None) -> Tuple[Array, StatusArray]:
    """Largest pure pitch and pure roll joint speeds (N, 2) at joint positions q (N, 2) whose
    crank speeds J qDotS stay within +-limit, and the status of ``actuator_positions``.
    """
    left = _left(leg)
    return _core.speed_capacity(left, _poses(q, "q"), _limit(limit), _lengths(leg, geometry))
