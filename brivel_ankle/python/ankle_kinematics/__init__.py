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
  ``Description`` (the built robot's ankles, ``Geometry`` by its older name: lengths, crank signs
  and offsets, joint limits, from a mapping, a TOML or JSON file or a ``funcDaltrans``), the path
  of a description file, a mapping of lengths (read as ``Description(mapping)``), a
  ``funcDaltrans`` instance or any object
  with the attributes ``BC_l``, ``OA1_l``, ``OA2_l``, ``C1P1_l``, ``C2P2_l``, ``AB_l`` (and ``_r``
  for the right leg); only those six lengths of the leg are read, the foot points and pivot sides
  stay the default ones.
- Cores: every function takes ``workers=``, the threads it computes on: by default every core this
  process may use (``default_workers()``, from ``os.sched_getaffinity``). A batch of more than
  ``CHUNK`` poses is cut into chunks of ``CHUNK`` poses, whatever the number of workers, computed
  on a thread pool with the interpreter lock released; each pose's result depends on that pose
  alone, so the results are bit for bit those of ``workers=1``.
- The exact estimate returns ``OK`` only for a pose of the robot's assembly mode, checked; where it
  holds, as measured, and what the mode is: docs/ankle_kinematics.md ("The robot's assembly mode",
  "Where the exact estimate holds").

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
 9  ``NOT_FINITE``                 an input value is NaN or infinite, or a
                                   capacity overflows
10  ``NOT_CONVERGED``              no start reached the robot's pose (one may
                                   still exist)
11  ``SINGULAR``                   within SINGULAR_SINE of a singular pose
12  ``NO_POSE``                    no pose of the robot's assembly mode has these
                                   actuator positions
13  ``AMBIGUOUS``                  two poses of the assembly mode have them
==  =============================  ==============================================  ==========

Statuses 1-8 are those of the transform's position solution, 1 + the number of the ``ErrorID``
line the command path prints for the pose. Values are NaN wherever the status is not ``OK``,
except that the capacities and ``singularity`` keep their values at ``SINGULAR`` and the exact
estimate returns one of the poses at ``AMBIGUOUS``.
"""

from __future__ import annotations

import enum
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable, Literal, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _core, checks
from .checks import LEGS, default_workers
from .description import Description, DescriptionError
from .geometry import Geometry, GeometryError

__all__ = [
    "LEGS", "NEWTON_CAP", "SINGULAR_SINE", "JOINT_RANGE", "CHUNK", "Status", "Leg", "Description", "DescriptionError",
    "Geometry", "GeometryError",
    "default_workers",
    "actuator_positions", "joint_positions", "jacobian", "singularity", "torque_capacity", "speed_capacity",
    "Transmission", "mjcf", "calibrate",
]

# A union of one-value literals rather than Literal["left", "right"], which is the same type, so that
# stubtest sees the union the stub declares.
Leg = Union[Literal["left"], Literal["right"]]
NEWTON_CAP: int = _core.NEWTON_CAP
"""The most Newton steps ``joint_positions(exact=True)`` takes from one start."""
SINGULAR_SINE: float = _core.SINGULAR_SINE
"""The singularity sine (see ``singularity``) at or below which every function reports ``SINGULAR``."""
JOINT_RANGE = checks.JOINT_RANGE
"""The default joint range of ``joint_positions(exact=True)``: ((pitch lower, upper), (roll lower,
upper)) in rad, the workspace report's view. A robot's own joint limits belong in its place."""

CHUNK: int = 32768
"""Poses per chunk of a batch spread over ``workers`` threads (a multiple of the core's lanes)."""

Status = enum.IntEnum("Status", _core.STATUSES, module=__name__)  # type: ignore[misc]
Status.__doc__ = "How the computation of one pose ended; every function's status array holds these values."

Array = npt.NDArray[np.float64]
StatusArray = npt.NDArray[np.int32]


def _batched(workers: Any, call: Callable[..., Tuple[Any, ...]], poses: Array, *more: Optional[Array]) -> Any:
    """call(poses, *more) in chunks of CHUNK poses on up to ``workers`` threads (the core releases the
    interpreter lock), its outputs joined in order; one call where one chunk holds the batch."""
    count = checks.worker_count(workers)
    n = len(poses)
    if count == 1 or n <= CHUNK:
        return call(poses, *more)
    starts = range(0, n, CHUNK)

    def part(start: int) -> Tuple[Any, ...]:
        piece = slice(start, start + CHUNK)
        return call(poses[piece], *(None if m is None else m[piece] for m in more))

    pool = ThreadPoolExecutor(max_workers=min(count, len(starts)))
    try:
        parts = list(pool.map(part, starts))
    finally:  # stopped (SIGINT), the chunks not started are dropped, not computed first
        pool.shutdown(wait=True, cancel_futures=True)
    return tuple(np.concatenate([p[k] for p in parts]) for k in range(len(parts[0])))


def actuator_positions(leg: Leg, q: npt.ArrayLike, geometry: Any = None,
                       workers: Optional[int] = None) -> Tuple[Array, StatusArray]:
    """Actuator positions (N, 2) in rad of joint positions q (N, 2) in rad, and a status (N,).

    The status is ``OK``, one of the position solution's failures (1-8, the ``ErrorID`` line the
    command path prints) or ``NOT_FINITE``. Where it is ``OK`` the positions are, bit for bit,
    those that ``set_s_des``, ``calcJointPosRefLeft``/``Right`` and ``get_p_des`` give; nothing
    is printed.
    """
    left = checks.leg_is_left(leg)
    lengths = checks.leg_lengths(leg, geometry)
    return _batched(workers, lambda x: _core.actuator_positions(left, x, lengths), checks.pose_array(q, "q"))


def joint_positions(leg: Leg, qP: npt.ArrayLike, exact: bool = True, geometry: Any = None,
                    q0: Optional[npt.ArrayLike] = None, workers: Optional[int] = None,
                    joint_range: Any = None) -> Tuple[Array, StatusArray]:
    """Joint positions (N, 2) in rad of actuator positions qP (N, 2) in rad, and a status (N,).

    ``exact=True``: the pose of the robot's assembly mode (docs/ankle_kinematics.md, "The robot's
    assembly mode") within ``joint_range`` whose actuator positions are qP to 1e-12 rad.
    ``joint_range`` is the ankle joint's mechanical range, ((pitch lower, upper), (roll lower,
    upper)) in rad; when None, the leg's joint limits where ``geometry`` is a ``Description`` (or a
    file of one), ``JOINT_RANGE`` otherwise: a pose beyond it is never returned, nor makes a
    reading ``AMBIGUOUS``. Newton on the two
    loop-closure equations from the warm start ``q0`` (N, 2) where given and finite, from the
    network's estimate, then from poses of the mode near qP, then (where none settles it) from
    every pose within the range that closes both loops, found by a scan; every pose it closes is
    checked against the mode. ``OK`` only for a pose that passes; ``AMBIGUOUS`` where two poses of
    the mode have these actuator positions (the one the first start led to is returned);
    ``SINGULAR`` within ``SINGULAR_SINE`` of a singular pose; ``NO_POSE`` where no pose of the mode
    has them; ``NOT_CONVERGED`` where the scan found a pose of the mode that Newton did not close or
    that misses qP by a little (not seen in the tests); ``NOT_FINITE`` for NaN or infinite qP.
    Where the estimate holds is measured on the same page ("Where the exact estimate holds").

    ``exact=False``: the network alone, bit for bit what ``set_p_est``, ``calcFK`` and
    ``get_s_state`` give; ``OK`` for every finite input whose cranks lie in the command path's
    window, ``NO_POSE`` (NaN) for the others; ``q0`` unused.
    """
    left = checks.leg_is_left(leg)
    flag = checks.boolean(exact, "exact")
    poses, start = checks.readings(qP, q0)
    lengths = checks.leg_lengths(leg, geometry)
    limits = checks.leg_joint_limits(leg, geometry, joint_range)
    return _batched(workers, lambda x, x0: _core.joint_positions(left, x, flag, lengths, x0, limits),
                    poses, start)


def jacobian(leg: Leg, q: npt.ArrayLike, geometry: Any = None,
             workers: Optional[int] = None) -> Tuple[Array, Array, StatusArray]:
    """Jacobians (N, 2, 2) at joint positions q (N, 2) in rad, their 2-norm condition numbers (N,)
    and the status of ``actuator_positions``.

    Rows are crank 1 and crank 2, columns pitch and roll: (crank rates) = J (pitch rate, roll rate),
    in rad/s per rad/s. Each equals what ``calcJLeft``/``calcJRight`` store once the position
    solution has put the pose's crank angles into the estimated block. The condition number is
    infinite where J is exactly singular.
    """
    left = checks.leg_is_left(leg)
    lengths = checks.leg_lengths(leg, geometry)
    J, cond, status = _batched(workers, lambda x: _core.jacobian(left, x, lengths), checks.pose_array(q, "q"))
    return J, cond, status


def singularity(leg: Leg, q: npt.ArrayLike, geometry: Any = None,
                workers: Optional[int] = None) -> Tuple[Array, StatusArray]:
    """The signed singularity sine (N,) at joint positions q (N, 2) in rad, and a status.

    The sine of the angle between the two loop-closure equations' gradients in joint space (equally,
    between the rows of J): 1 where the two rods pull at right angles, 0 on a singular curve, where
    two poses with the same actuator positions meet and det J = 0; positive on the workspace's side.
    Every function reports ``SINGULAR`` where its magnitude is at most ``SINGULAR_SINE``. Status:
    that of ``actuator_positions``, or ``SINGULAR`` (with the value).
    """
    left = checks.leg_is_left(leg)
    lengths = checks.leg_lengths(leg, geometry)
    return _batched(workers, lambda x: _core.singularity(left, x, lengths), checks.pose_array(q, "q"))


def torque_capacity(leg: Leg, q: npt.ArrayLike, limit: float = 50.0, geometry: Any = None,
                    workers: Optional[int] = None) -> Tuple[Array, StatusArray]:
    """Largest pure pitch and pure roll joint torques (N, 2) at joint positions q (N, 2) that crank
    torques within +-limit give, and a status.

    The joint torque of crank torques t is J^T t; a pure joint torque needs t = J^-T tau, so the
    capacity is limit |det J| / max |row of adj J|: the command path's mapping (the pseudo-inverse
    of J^T, in ``calc_joint_tor_des``) to rounding wherever J is regular, and 0 in the limit of a
    singular J, where no crank torques give a pure joint torque. The unit is the limit's (N·m for
    the command path's default 50). Status: that of ``actuator_positions``, ``SINGULAR`` within
    ``SINGULAR_SINE`` of a singular pose (see ``singularity``), with the (vanishing) capacity, or
    ``NOT_FINITE`` where the capacity overflows (a limit near the largest double).
    """
    left = checks.leg_is_left(leg)
    value = checks.positive_limit(limit)
    lengths = checks.leg_lengths(leg, geometry)
    return _batched(workers, lambda x: _core.torque_capacity(left, x, value, lengths), checks.pose_array(q, "q"))


def speed_capacity(leg: Leg, q: npt.ArrayLike, limit: float, geometry: Any = None,
                   workers: Optional[int] = None) -> Tuple[Array, StatusArray]:
    """Largest pure pitch and pure roll joint speeds (N, 2) at joint positions q (N, 2) whose crank
    speeds J qDotS stay within +-limit (rad/s for a limit in rad/s), and a status.

    J maps joint speeds to crank speeds and stays finite at a singular pose, so this capacity does
    not collapse there; ``SINGULAR`` and ``NOT_FINITE`` are reported as by ``torque_capacity``.
    """
    left = checks.leg_is_left(leg)
    value = checks.positive_limit(limit)
    lengths = checks.leg_lengths(leg, geometry)
    return _batched(workers, lambda x: _core.speed_capacity(left, x, value, lengths), checks.pose_array(q, "q"))


# Simulation: the serial ankle's transmission and the MuJoCo models (docs/ankle_simulation.md). The
# function mjcf stands for its module here; `python -m ankle_kinematics.mjcf` runs the module.
from .transmission import Transmission  # noqa: E402
from .mjcf import mjcf  # noqa: E402


class Ankle:
    """One leg with its geometry and joint range fixed: ``actuator_positions``, ``joint_positions``
    and ``jacobian`` for a few poses at a time, as a control loop calls them once per cycle. Given
    a ``Description`` (or a file of one) and no ``joint_range``, the exact estimate keeps to the
    description's joint limits of the leg.

    The functions above check the leg, the geometry and the range and set up their threads on every
    call, which costs several times what the core needs for one pose; here that is done once, and
    every call computes on the calling thread (``workers=1``). The results are the functions', bit
    for bit; the poses are checked as theirs are.
    """

    __slots__ = ("leg", "_left", "_lengths", "_range")

    def __init__(self, leg: Leg, geometry: Any = None, joint_range: Any = None) -> None:
        self._left = checks.leg_is_left(leg)
        self.leg: Leg = leg
        self._lengths = checks.leg_lengths(leg, geometry)
        self._range = checks.leg_joint_limits(leg, geometry, joint_range)

    def actuator_positions(self, q: npt.ArrayLike) -> Tuple[Array, StatusArray]:
        """As ``actuator_positions(leg, q, geometry, workers=1)``."""
        qP, status = _core.actuator_positions(self._left, checks.pose_array(q, "q"), self._lengths)
        return qP, status

    def joint_positions(self, qP: npt.ArrayLike, exact: bool = True,
                        q0: Optional[npt.ArrayLike] = None) -> Tuple[Array, StatusArray]:
        """As ``joint_positions(leg, qP, exact, geometry, q0, workers=1, joint_range)``."""
        poses, start = checks.readings(qP, q0)
        q, status = _core.joint_positions(self._left, poses, checks.boolean(exact, "exact"), self._lengths, start, self._range)
        return q, status

    def jacobian(self, q: npt.ArrayLike) -> Tuple[Array, Array, StatusArray]:
        """As ``jacobian(leg, q, geometry, workers=1)``."""
        J, cond, status = _core.jacobian(self._left, checks.pose_array(q, "q"), self._lengths)
        return J, cond, status


__all__ += ["Ankle"]

# Calibration of a built ankle (docs/ankle_calibration.md); `python -m
# ankle_kinematics.calibration` is its command line.
from .calibration import calibrate  # noqa: E402
