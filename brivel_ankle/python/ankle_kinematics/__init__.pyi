"""Kinematics of the robot's parallel ankles over batches of poses (see the module's docstring for the
units, frame, limbs, geometry, the range of the exact estimate and the status table).

Angles in rad, speeds in rad/s, torques in N·m, lengths in mm. Joint positions are (pitch, roll),
joint pitch = mechanism pitch + 0.10663; actuator positions are (limb 1, limb 2), crank angle - 0.3401.
Limb 1: long rod, high pivot (290 mm); limb 2: short rod, low pivot (220 mm); on the left ankle limb 1
sits at y = -AB, the right ankle is the mirror image. geometry=: a Description (Geometry), a description
file's path, a mapping of lengths or a funcDaltrans; a Description's joint limits are the exact estimate's
default range. workers=: threads (default every core this process may use); batches of more than CHUNK
poses go in chunks of CHUNK, with results bit for bit those of workers=1.
"""

from enum import IntEnum
from typing import Any, Literal

from .description import Description as Description, DescriptionError as DescriptionError
from .geometry import Geometry as Geometry, GeometryError as GeometryError

import numpy as np
import numpy.typing as npt

Leg = Literal["left", "right"]
Array = npt.NDArray[np.float64]
StatusArray = npt.NDArray[np.int32]

__all__ = [
    "LEGS", "NEWTON_CAP", "SINGULAR_SINE", "JOINT_RANGE", "CHUNK", "Status", "Leg", "Description", "DescriptionError",
    "Geometry", "GeometryError",
    "default_workers",
    "actuator_positions", "joint_positions", "jacobian", "singularity", "torque_capacity", "speed_capacity",
    "Transmission", "mjcf", "calibrate",
]

LEGS: tuple[Literal["left"], Literal["right"]]
NEWTON_CAP: int
"""The most Newton steps joint_positions(exact=True) takes from one start."""
SINGULAR_SINE: float
"""The singularity sine at or below which every function reports SINGULAR."""
JOINT_RANGE: tuple[tuple[float, float], tuple[float, float]]
"""The default joint range of joint_positions(exact=True): ((pitch lower, upper), (roll lower, upper)) in rad."""
CHUNK: int
"""Poses per chunk of a batch spread over workers threads."""

def default_workers() -> int:
    """Every core this process may run on (its CPU affinity), the default of workers=."""

class Status(IntEnum):
    """How the computation of one pose ended; values 1-8 are 1 + the transform's ErrorID number."""

    OK = 0
    """Solved / converged."""
    LIMB1_UNREACHABLE = 1
    """Limb 1's rod cannot reach its foot point (ErrorID00)."""
    LIMB2_UNREACHABLE = 2
    """Limb 2's rod cannot reach its foot point (ErrorID01)."""
    LIMB1_ROOT_A_OUT_OF_RANGE = 3
    """Limb 1's cosine root a beyond +-1 (ErrorID02)."""
    LIMB1_ROOT_B_OUT_OF_RANGE = 4
    """Limb 1's cosine root b beyond +-1 (ErrorID03)."""
    LIMB2_ROOT_A_OUT_OF_RANGE = 5
    """Limb 2's cosine root a beyond +-1 (ErrorID04)."""
    LIMB2_ROOT_B_OUT_OF_RANGE = 6
    """Limb 2's cosine root b beyond +-1 (ErrorID05)."""
    LIMB1_NO_ROOT_IN_WINDOW = 7
    """No limb-1 crank angle in the window +-pi/2 (ErrorID06)."""
    LIMB2_NO_ROOT_IN_WINDOW = 8
    """No limb-2 crank angle in the window +-pi/2 (ErrorID07)."""
    NOT_FINITE = 9
    """An input value is NaN or infinite, or a capacity overflows (every function)."""
    NOT_CONVERGED = 10
    """joint_positions(exact=True): no start reached the robot's pose (one may still exist)."""
    SINGULAR = 11
    """Within SINGULAR_SINE of a singular pose (det J = 0, where two poses meet)."""
    NO_POSE = 12
    """joint_positions: no pose of the robot's assembly mode has these actuator positions."""
    AMBIGUOUS = 13
    """joint_positions(exact=True): two poses of the robot's assembly mode have them."""

def actuator_positions(
    leg: Leg, q: npt.ArrayLike, geometry: Any = None, workers: int | None = None
) -> tuple[Array, StatusArray]:
    """Actuator positions (N, 2) in rad of joint positions q (N, 2) in rad, and a status (N,)."""

def joint_positions(
    leg: Leg, qP: npt.ArrayLike, exact: bool = True, geometry: Any = None, q0: npt.ArrayLike | None = None,
    workers: int | None = None, joint_range: Any = None,
) -> tuple[Array, StatusArray]:
    """Joint positions (N, 2) in rad of actuator positions qP (N, 2) in rad, and a status (N,): the
    pose of the robot's assembly mode within joint_range (default: a Description's joint limits, else
    JOINT_RANGE), checked to 1e-12 rad
    (exact=True), or the network alone (exact=False). Where the exact estimate holds:
    docs/ankle_kinematics.md."""

def jacobian(
    leg: Leg, q: npt.ArrayLike, geometry: Any = None, workers: int | None = None
) -> tuple[Array, Array, StatusArray]:
    """Jacobians (N, 2, 2) (rows crank 1, 2; columns pitch, roll), their 2-norm condition numbers (N,)
    and the status of actuator_positions, at joint positions q (N, 2) in rad."""

def singularity(
    leg: Leg, q: npt.ArrayLike, geometry: Any = None, workers: int | None = None
) -> tuple[Array, StatusArray]:
    """The signed singularity sine (N,) at joint positions q (N, 2) in rad (the sine of the angle
    between the loops' gradients, positive on the workspace's side), and a status."""

def torque_capacity(
    leg: Leg, q: npt.ArrayLike, limit: float = 50.0, geometry: Any = None, workers: int | None = None
) -> tuple[Array, StatusArray]:
    """Largest pure pitch and pure roll joint torques (N, 2), in the limit's unit (N·m), that crank
    torques within +-limit give: limit |det J| / max |row of adj J|, 0 at a singular J; SINGULAR within
    SINGULAR_SINE of one."""

def speed_capacity(
    leg: Leg, q: npt.ArrayLike, limit: float, geometry: Any = None, workers: int | None = None
) -> tuple[Array, StatusArray]:
    """Largest pure pitch and pure roll joint speeds (N, 2), in the limit's unit (rad/s), whose crank
    speeds J qDotS stay within +-limit; finite through a singular pose (SINGULAR reported there)."""

from .transmission import Transmission as Transmission
from .mjcf import mjcf as mjcf

class Ankle:
    """One leg with its geometry and joint range fixed, checked once: actuator_positions,
    joint_positions and jacobian for a few poses at a time on the calling thread (a control loop's
    cycle), bit for bit the functions' results."""

    leg: Leg
    def __init__(self, leg: Leg, geometry: Any = None, joint_range: Any = None) -> None: ...
    def actuator_positions(self, q: npt.ArrayLike) -> tuple[Array, StatusArray]: ...
    def joint_positions(
        self, qP: npt.ArrayLike, exact: bool = True, q0: npt.ArrayLike | None = None
    ) -> tuple[Array, StatusArray]: ...
    def jacobian(self, q: npt.ArrayLike) -> tuple[Array, Array, StatusArray]: ...

__all__ += ["Ankle"]

from .calibration import calibrate as calibrate
