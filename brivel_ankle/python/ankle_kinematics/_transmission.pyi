"""Compiled transmission of ankle_kinematics; use ankle_kinematics.Transmission."""

import numpy as np
import numpy.typing as npt

PITCH_OFFSET: float
CRANK_OFFSET: float
WINDOW: float
TORQUE_LIMIT: float
FOOT_X: float
FOOT_Y: float
FOOT_Z: float

# pybind11's metaclass of every class it registers (pybind11_builtins.pybind11_type).
class _pybind11_type(type): ...

class Leg(metaclass=_pybind11_type):
    """One leg's transmission for a fixed number of rows, writing into the caller's arrays."""

    def __init__(self, left: bool, lengths: npt.ArrayLike, rows: int,
                 joint_range: tuple[tuple[float, float], tuple[float, float]] = ...) -> None: ...
    @property
    def rows(self) -> int: ...
    def actuator_positions(self, q: npt.NDArray[np.float64], qP: npt.NDArray[np.float64],
                           status: npt.NDArray[np.int32]) -> None: ...
    def joint_positions(self, qP: npt.NDArray[np.float64], q: npt.NDArray[np.float64], status: npt.NDArray[np.int32],
                        q0: npt.NDArray[np.float64] | None) -> None: ...
    def actuator_velocities(self, q: npt.NDArray[np.float64], qDot: npt.NDArray[np.float64],
                            out: npt.NDArray[np.float64], status: npt.NDArray[np.int32]) -> None: ...
    def joint_velocities(self, q: npt.NDArray[np.float64], qPDot: npt.NDArray[np.float64],
                         out: npt.NDArray[np.float64], status: npt.NDArray[np.int32]) -> None: ...
    def joint_torques(self, q: npt.NDArray[np.float64], tauP: npt.NDArray[np.float64], out: npt.NDArray[np.float64],
                      status: npt.NDArray[np.int32]) -> None: ...
    def actuator_torques(self, q: npt.NDArray[np.float64], tau: npt.NDArray[np.float64], out: npt.NDArray[np.float64],
                         status: npt.NDArray[np.int32]) -> None: ...
