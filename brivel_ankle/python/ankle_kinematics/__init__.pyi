from enum import IntEnum
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

Leg = Literal["left", "right"]
Array = npt.NDArray[np.float64]
StatusArray = npt.NDArray[np.int32]

__all__ = [
    "LEGS", "NEWTON_CAP", "Status", "Leg",
    "actuator_positions", "joint_positions", "jacobian", "torque_capacity", "speed_capacity",
]

LEGS: tuple[Literal["left"], Literal["right"]]
NEWTON_CAP: int

class Status(IntEnum):
    OK = 0
    LIMB1_UNREACHABLE = 1
    LIMB2_UNREACHABLE = 2
    LIMB1_ROOT_A_OUT_OF_RANGE = 3
    LIMB1_ROOT_B_OUT_OF_RANGE = 4
    LIMB2_ROOT_A_OUT_OF_RANGE = 5
    LIMB2_ROOT_B_OUT_OF_RANGE = 6
    LIMB1_NO_ROOT_IN_WINDOW = 7
    LIMB2_NO_ROOT_IN_WINDOW = 8
    NOT_FINITE = 9
    NOT_CONVERGED = 10
    SINGULAR = 11

def actuator_positions(leg: Leg, q: npt.ArrayLike, geometry: Any = None) -> tuple[Array, StatusArray]: ...
def joint_positions(
    leg: Leg, qP: npt.ArrayLike, exact: bool = True, geometry: Any = None, q0: npt.ArrayLike | None = None
) -> tuple[Array, StatusArray]: ...
def jacobian(leg: Leg, q: npt.ArrayLike, geometry: Any = None) -> tuple[Array, Array, StatusArray]: ...
def torque_capacity(
    leg: Leg, q: npt.ArrayLike, limit: float = 50.0, geometry: Any = None
) -> tuple[Array, StatusArray]: ...
def speed_capacity(leg: Leg, q: npt.ArrayLike, limit: float, geometry: Any = None) -> tuple[Array, StatusArray]: ...
