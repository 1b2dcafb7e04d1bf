"""Compiled core of ankle_kinematics; use the package's functions. Angles in rad, lengths in mm."""

import numpy as np
import numpy.typing as npt

NEWTON_CAP: int
"""The most Newton steps of the exact estimate from one start."""
SINGULAR_SINE: float
"""The singularity sine at or below which every function reports SINGULAR."""
JOINT_RANGE: tuple[tuple[float, float], tuple[float, float]]
"""The default joint range of the exact estimate's mode: ((pitch lower, upper), (roll lower, upper))."""
STATUSES: list[tuple[str, int]]
"""(name, value) of every status, in the order of the C++ enum."""
LENGTHS: tuple[str, ...]
"""The six lengths of a leg, in the order the functions take them: BC, OA1, OA2, C1P1, C2P2, AB."""
DEFAULT_GEOMETRY: dict[str, float]
"""The transform's default geometry, in mm."""

def actuator_positions(
    left: bool, q: npt.ArrayLike, lengths: npt.ArrayLike
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...
def joint_positions(
    left: bool,
    qP: npt.ArrayLike,
    exact: bool,
    lengths: npt.ArrayLike,
    q0: npt.ArrayLike | None = None,
    joint_range: tuple[tuple[float, float], tuple[float, float]] = ...,
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...
def jacobian(
    left: bool, q: npt.ArrayLike, lengths: npt.ArrayLike
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...
def singularity(
    left: bool, q: npt.ArrayLike, lengths: npt.ArrayLike
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...
def torque_capacity(
    left: bool, q: npt.ArrayLike, limit: float, lengths: npt.ArrayLike
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...
def speed_capacity(
    left: bool, q: npt.ArrayLike, limit: float, lengths: npt.ArrayLike
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...
