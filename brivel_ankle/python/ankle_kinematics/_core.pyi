import numpy as np
import numpy.typing as npt

NEWTON_CAP: int

def actuator_positions(
    left: bool, q: npt.ArrayLike, lengths: npt.ArrayLike
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...
def joint_positions(
    left: bool, qP: npt.ArrayLike, exact: bool, lengths: npt.ArrayLike, q0: npt.ArrayLike | None = None
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...
def jacobian(
    left: bool, q: npt.ArrayLike, lengths: npt.ArrayLike
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...
def torque_capacity(
    left: bool, q: npt.ArrayLike, limit: float, lengths: npt.ArrayLike
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...
def speed_capacity(
    left: bool, q: npt.ArrayLike, limit: float, lengths: npt.ArrayLike
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int32]]: ...

STATUSES: list[tuple[str, int]]
LENGTHS: tuple[str, ...]
DEFAULT_GEOMETRY: dict[str, float]
