"""How a leg's readings (crank_sensitivity) and its exact estimate's pose (pose_sensitivity) move with
its lengths (rad/mm) and its encoders' offsets (rad/rad), by central differences of STEP mm through
actuator_positions; batched: poses (N, 2) in, (N, 2, P) and a status (N,) out."""

from typing import Any, Sequence

import numpy as np
import numpy.typing as npt

from . import Leg

__all__ = ["STEP", "OFFSETS", "parameters", "resolve", "crank_sensitivity", "pose_sensitivity"]

Array = npt.NDArray[np.float64]
StatusArray = npt.NDArray[np.int32]

STEP: float
"""mm each length is shortened and lengthened by."""
OFFSETS: tuple[str, str]
"""The encoders' offsets (rad) of limb 1 and limb 2: reading = actuator position + offset."""

def parameters(leg: Leg) -> tuple[str, ...]:
    """The leg's six lengths (attribute names) and its two encoders' offsets."""

def resolve(leg: Leg, names: Sequence[str] | None) -> tuple[str, ...]:
    """names as full parameter names (a length without suffix is the leg's own); parameters(leg) when None."""

def crank_sensitivity(
    leg: Leg, q: npt.ArrayLike, geometry: Any = None, names: Sequence[str] | None = None, step: float = ...,
    workers: int | None = None,
) -> tuple[Array, StatusArray]:
    """d(actuator positions)/d(parameter) (N, 2, P) at joint positions q (N, 2), and a status (N,)."""

def pose_sensitivity(
    leg: Leg, q: npt.ArrayLike, geometry: Any = None, names: Sequence[str] | None = None, step: float = ...,
    workers: int | None = None,
) -> tuple[Array, StatusArray]:
    """The exact estimate's pose error per unit of each parameter the robot has beyond the model (N, 2, P)."""
