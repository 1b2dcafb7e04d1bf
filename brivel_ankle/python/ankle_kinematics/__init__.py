"""Kinematics of the robot's parallel ankles over batches of poses, for tuning, simulation and
verification.

Stateless functions of a leg (``"left"`` or ``"right"``) and an (N, 2) array, NumPy in and out,
computed in C++ on the same kernels as ``daltlib_python.funcDaltrans`` with the interpreter lock
released. Every function returns a status per pose beside its values (see ``Status``).

Units and conventions
---------------------
- Angles in radians, joint and crank speeds in rad/s, torques in N·m (the capacities come in the
  unit of the ``limit`` they are given: N·m for torques, rad/s for speeds). Lengths in millimetres.
- Joint positions ``q`` are (pitch, roll); joint pitch = mechanism pitch + 0.10663, joint roll =
  mechanism roll. Actuator positions ``qP`` are (limb 1, limb 2): crank angle - 0.3401.
- Frame: the shank frame has its origin at the ankle centre, where the pitch and roll axes meet;
  x is the roll axis, y the pitch axis, z points along the shank towards the actuators. The foot
  is turned by R = Ry(pitch) Rx(roll), roll first. Positive pitch turns the foot about +y by the
  right-hand rule (+x towards -z); positive roll turns it about +x (+y towards +z).
- Limbs: limb 1 has the long rod and the high crank pivot (C1P1 = OA1 = 290 mm by default), limb 2
  the short ones (C2P2 = OA2 = 220 mm). On the left ankle limb 1's pivot and foot point lie at
  y = -AB and limb 2's at +AB; the right ankle is the mirror image in the x-z plane (limb 1 at +AB).
  A crank at angle a has its end at pivot + BC (-cos a, 0, sin a): at a = 0 it points along -x,
  and a positive angle raises it.
- Geometry: a fresh ``funcDaltrans``'s (``_core.DEFAULT_GEOMETRY``) unless ``geometry`` is given: a
  ``funcDaltrans`` instance or any object with the attributes ``BC_l``, ``OA1_l``, ``OA2_l``,
  ``C1P1_l``, ``C2P2_l``, ``AB_l`` (and ``_r`` for the right leg); only those six lengths of the
  leg are read, the foot points and pivot sides stay the default ones.
- Range of the exact estimate (``joint_positions(exact=True)``): over the workspace enlarged by 0.2
  rad (pitch -1.4..0.8, roll -0.55..0.55) every pose that ``actuator_positions`` solves comes back
  to 1e-12 rad with the default geometry; with geometries whose lengths differ from it by up to
  2 mm, all but a few in 10^4 of them (near the corners pitch -1.4, roll +-0.55), the rest
  reported ``NOT_CONVERGED``. A singular curve (det J = 0, where two poses share their cranks)
  crosses pitch -1.46..-1.52 for |roll| <= 0.4 with the default geometry; the estimate keeps to
  the workspace's side of it.

Statuses
--------
==  =============================  ==============================================  ==========
 0  ``OK``                         solved / converged
 1  ``LIMB1_UNREACHABLE``          limb 1's rod cannot reach its foot point        ErrorID00
 2  ``LIMB2_UNREACHABLE``          limb 2's rod cannot reach its foot point        ErrorID01
 3  ``LIMB1_ROOT_A_OUT_OF_RANGE``  limb 1's cosine root a beyond +-1               ErrorID02
 4  ``LIMB1_ROOT_B_OUT_OF_RANGE``  limb 1's cosine root b beyond +-1               ErrorID03
 5  ``LIMB2_ROOT_A_OUT_OF_RANGE``  limb 2's cosine root a beyond +-1               ErrorID04
 6  ``LIMB2_ROOT_B_OUT_OF_RANGE``  limb 2's cosine root b beyond +-1               ErrorID05
 7  ``LIMB1_NO_ROOT_IN_WINDOW``    no limb-1 crank angle in the window +-pi/2      ErrorID06
 8  ``LIMB2_NO_ROOT_IN_WINDOW``    no limb-2 crank angle in the window +-pi/2      ErrorID07
 9  ``NOT_FINITE``                 an input value is NaN or infinite
10  ``NOT_CONVERGED``              Newton did not close both loops within its cap
                                   (a pose may still exist)
11  ``SINGULAR``                   the Jacobian is singular within rounding
==  =============================  ==============================================  ==========

Statuses 1-8 are those of the transform's position solution, 1 + the number of the ``ErrorID``
line the command path prints for the pose. Values are NaN wherever the status is not ``OK``,
except that the capacities keep their values at ``SINGULAR``.
"""

from __future__ import annotations

import enum
import math
import numbers
from typing import Any, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _core

__all__ = [
    "LEGS", "NEWTON_CAP", "Status", "Leg",
    "actuator_positions", "joint_positions", "jacobian", "torque_capacity", "speed_capacity",
]

# A union of one-value literals rather than Literal["left", "right"], which is the same type, so that
# stubtest sees the union the stub declares.
Leg = Union[Literal["left"], Literal["right"]]
LEGS: Tuple[Literal["left"], Literal["right"]] = ("left", "right")
NEWTON_CAP: int = _core.NEWTON_CAP
"""The most Newton steps ``joint_positions(exact=True)`` takes from one start (it starts at most twice)."""

Status = enum.IntEnum("Status", _core.STATUSES, module=__name__)  # type: ignore[misc]
Status.__doc__ = "How the computation of one pose ended; every function's status array holds these values."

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


def _poses(x: Any, name: str) -> Array:
    """x as a C-contiguous float64 (N, 2) array; only real numbers (integers and floats) are poses."""
    if x is None:
        raise TypeError(f"{name} must be an array of shape (N, 2), got None")
    a = np.asarray(x)
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{name} must hold real numbers (integers or floats), got dtype {a.dtype}")
    if a.ndim != 2 or a.shape[1] != 2:
        raise ValueError(f"{name} must have shape (N, 2), got shape {a.shape}")
    return np.ascontiguousarray(a, dtype=np.float64)


def _flag(value: Any, name: str) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a bool, got {type(value).__name__}")
    return bool(value)


def _limit(limit: Any) -> float:
    if isinstance(limit, (bool, np.bool_)) or not isinstance(limit, numbers.Real):
        raise TypeError(f"limit must be a real number, got {type(limit).__name__}")
    value = float(limit)
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"limit must be finite and positive, got {limit!r}")
    return value


def actuator_positions(leg: Leg, q: npt.ArrayLike, geometry: Any = None) -> Tuple[Array, StatusArray]:
    """Actuator positions (N, 2) in rad of joint positions q (N, 2) in rad, and a status (N,).

    The status is ``OK``, one of the position solution's failures (1-8, the ``ErrorID`` line the
    command path prints) or ``NOT_FINITE``. Where it is ``OK`` the positions are, bit for bit,
    those that ``set_s_des``, ``calcJointPosRefLeft``/``Right`` and ``get_p_des`` give; nothing
    is printed.
    """
    left = _left(leg)
    return _core.actuator_positions(left, _poses(q, "q"), _lengths(leg, geometry))


def joint_positions(leg: Leg, qP: npt.ArrayLike, exact: bool = True, geometry: Any = None,
                    q0: Optional[npt.ArrayLike] = None) -> Tuple[Array, StatusArray]:
    """Joint positions (N, 2) in rad of actuator positions qP (N, 2) in rad, and a status (N,).

    ``exact=True``: Newton on the two loop-closure equations until both loops close (the result
    inverts ``actuator_positions`` to 1e-12 rad over the range in the module's docstring), from
    the estimator network's estimate or from the joint positions ``q0`` (N, 2) where given (a warm
    start, for time series), and once more from a first-order estimate if that does not close
    within ``NEWTON_CAP`` steps. It keeps to the workspace's side of the singular curve. Statuses:
    ``OK``; ``NOT_CONVERGED`` where it did not close both loops (a pose may still exist);
    ``SINGULAR`` where the pose it reached is within about 1e-3 (the sine of the angle between the
    loops' gradients) of a singular pose, where two poses with these cranks meet; ``NOT_FINITE``
    for NaN or infinite input.

    ``exact=False``: the network alone, bit for bit what ``set_p_est``, ``calcFK`` and
    ``get_s_state`` give; status ``OK`` for every finite input, ``q0`` unused.
    """
    left = _left(leg)
    flag = _flag(exact, "exact")
    poses = _poses(qP, "qP")
    start = None if q0 is None else _poses(q0, "q0")
    if start is not None and start.shape != poses.shape:
        raise ValueError(f"q0 must have the shape of qP {poses.shape}, got shape {start.shape}")
    return _core.joint_positions(left, poses, flag, _lengths(leg, geometry), start)


def jacobian(leg: Leg, q: npt.ArrayLike, geometry: Any = None) -> Tuple[Array, Array, StatusArray]:
    """Jacobians (N, 2, 2) at joint positions q (N, 2) in rad, their 2-norm condition numbers (N,)
    and the status of ``actuator_positions``.

    Rows are crank 1 and crank 2, columns pitch and roll: (crank rates) = J (pitch rate, roll rate),
    in rad/s per rad/s. Each equals what ``calcJLeft``/``calcJRight`` store once the position
    solution has put the pose's crank angles into the estimated block. The condition number is
    infinite where J is exactly singular.
    """
    left = _left(leg)
    J, cond, status = _core.jacobian(left, _poses(q, "q"), _lengths(leg, geometry))
    return J, cond, status


def torque_capacity(leg: Leg, q: npt.ArrayLike, limit: float = 50.0,
                    geometry: Any = None) -> Tuple[Array, StatusArray]:
    """Largest pure pitch and pure roll joint torques (N, 2) at joint positions q (N, 2) that crank
    torques within +-limit give, and a status.

    The joint torque of crank torques t is J^T t; a pure joint torque needs t = J^-T tau, so the
    capacity is limit |det J| / max |row of adj J|: the command path's mapping (the pseudo-inverse
    of J^T, in ``calc_joint_tor_des``) to rounding wherever J is regular, and 0 in the limit of a
    singular J, where no crank torques give a pure joint torque. The unit is the limit's (N·m for
    the command path's default 50). Status: that of ``actuator_positions``, or ``SINGULAR`` where
    |det J| is at most 1e-12 of |J00 J11| + |J01 J10|, with the (vanishing) capacity.
    """
    left = _left(leg)
    value = _limit(limit)
    return _core.torque_capacity(left, _poses(q, "q"), value, _lengths(leg, geometry))


def speed_capacity(leg: Leg, q: npt.ArrayLike, limit: float,
                   geometry: Any = None) -> Tuple[Array, StatusArray]:
    """Largest pure pitch and pure roll joint speeds (N, 2) at joint positions q (N, 2) whose crank
    speeds J qDotS stay within +-limit (rad/s for a limit in rad/s), and a status.

    J maps joint speeds to crank speeds and stays finite at a singular pose, so this capacity does
    not collapse there; ``SINGULAR`` is reported as by ``torque_capacity``, with the value.
    """
    left = _left(leg)
    value = _limit(limit)
    return _core.speed_capacity(left, _poses(q, "q"), value, _lengths(leg, geometry))
