"""The ankle's transmission for simulations of a serial pitch/roll ankle (see the module's docstring)."""

from typing import Any, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from . import Leg, _transmission

Array = npt.NDArray[np.float64]
StatusArray = npt.NDArray[np.int32]

__all__ = ["Transmission"]

PITCH_OFFSET: float
"""Joint pitch minus mechanism pitch (rad)."""
CRANK_OFFSET: float
"""Crank angle minus actuator position (rad)."""
WINDOW: float
TORQUE_LIMIT: float
"""The command path's crank torque limit (N m)."""
FOOT_X: float
FOOT_Y: float
FOOT_Z: float

class Transmission:
    def __init__(self, geometry: Any = None, rows: int = 1, legs: Sequence[str] = ..., joint_range: Any = None) -> None: ...
    @property
    def rows(self) -> int: ...
    @property
    def legs(self) -> Tuple[str, ...]: ...
    def leg(self, leg: Leg) -> _transmission.Leg: ...
    def actuator_positions(self, leg: Leg, q: Array, out: Optional[Array] = None,
                           status: Optional[StatusArray] = None) -> Tuple[Array, StatusArray]: ...
    def joint_positions(self, leg: Leg, qP: Array, out: Optional[Array] = None, status: Optional[StatusArray] = None,
                        q0: Optional[Array] = None) -> Tuple[Array, StatusArray]: ...
    def actuator_velocities(self, leg: Leg, q: Array, qDot: Array, out: Optional[Array] = None,
                            status: Optional[StatusArray] = None) -> Tuple[Array, StatusArray]: ...
    def joint_velocities(self, leg: Leg, q: Array, qPDot: Array, out: Optional[Array] = None,
                         status: Optional[StatusArray] = None) -> Tuple[Array, StatusArray]: ...
    def joint_torques(self, leg: Leg, q: Array, tauP: Array, out: Optional[Array] = None,
                      status: Optional[StatusArray] = None) -> Tuple[Array, StatusArray]: ...
    def actuator_torques(self, leg: Leg, q: Array, tau: Array, out: Optional[Array] = None,
                         status: Optional[StatusArray] = None) -> Tuple[Array, StatusArray]: ...
