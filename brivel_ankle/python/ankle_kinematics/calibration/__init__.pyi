"""Calibration of a built ankle: its lengths and encoder offsets fitted (SciPy least_squares, Huber loss,
effective-variance weights) to crank readings at measured poses; combinations the samples do not determine
held at nominal and named; Bayesian D-optimal selection of the poses to visit; a command line over a CSV."""

import os
from dataclasses import dataclass, field
from typing import Any, Sequence

import numpy as np
import numpy.typing as npt

from .. import Leg
from ..geometry import Geometry

__all__ = ["POSE_NOISE", "ENCODER_NOISE", "RESOLUTION", "OUTLIER", "MIN_SINE", "CalibrationError", "CalibrationWarning",
           "Combination", "Calibration", "calibrate", "candidate_poses", "select_poses", "main"]

Array = npt.NDArray[np.float64]

POSE_NOISE: float
"""Standard deviation (rad) of each measured joint angle, by default."""
ENCODER_NOISE: float
"""Standard deviation (rad) of each crank reading, by default."""
RESOLUTION: float
"""A combination is fitted only where its standard error is at most this many mm (or mrad)."""
OUTLIER: float
"""Whitened residual (standard deviations) beyond which a sample is excluded after the fit."""
WEIGHTINGS: int
"""The most times the fit is taken again with the weights at its fitted lengths."""
HUBER: float
"""Whitened residuals beyond this count linearly in the fit."""
MRAD: float
NAMED: float
"""A parameter belongs to a combination where its coefficient is at least this fraction of the largest."""
MIN_SINE: float
"""Candidate poses keep at least this singularity sine."""
DESCRIPTION: str

class CalibrationError(ValueError):
    """Data that cannot be fitted; its message is one line that names the cause."""

class CalibrationWarning(UserWarning):
    """Something the fit left out or could not determine, in one line."""

@dataclass(frozen=True)
class Combination:
    """A direction in parameter space (mm, mrad), its fitted change from nominal and standard error."""

    text: str
    vector: tuple[float, ...]
    singular_value: float
    value: float
    std_error: float
    held: bool

@dataclass
class Calibration:
    """The fitted parameters (lengths in mm, offsets in rad) and what stands behind them."""

    leg: str
    names: tuple[str, ...]
    nominal: Array
    values: Array
    std_errors: Array
    covariance: Array
    geometry: Geometry
    offsets: Array
    residuals: Array
    used: npt.NDArray[np.bool_]
    excluded: list[tuple[int, str]]
    singular_values: Array
    combinations: list[Combination]
    chi2_per_dof: float
    warnings: list[str] = field(default_factory=list)
    @property
    def held(self) -> list[str]:
        """The combinations left at their nominal values, in words."""
    @property
    def description(self) -> Geometry:
        """The robot's description with the fitted lengths and offsets (geometry)."""
    def to_toml(self) -> str:
        """The description as a description file, the standard errors as comments."""
    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes the description to path (TOML with comments, or JSON), beside it, then renamed."""
    def summary(self) -> str:
        """The fit as a few lines of text."""

def calibrate(
    leg: Leg, qP: npt.ArrayLike, q: npt.ArrayLike, geometry: Any = None, fit: Sequence[str] | None = None,
    pose_noise: float = ..., encoder_noise: float = ..., resolution: float = ..., joint_range: Any = None,
) -> Calibration:
    """Fits the leg's lengths and encoder offsets to crank readings qP (N, 2) at measured poses q (N, 2)."""

def candidate_poses(
    leg: Leg, geometry: Any = None, step: float = 0.05, joint_range: Any = None, margin: float = 0.05
) -> Array:
    """A grid of poses (M, 2) whose readings, and those of their neighbours margin rad away, come back OK,
    at least MIN_SINE from the singular curve."""

def select_poses(
    leg: Leg, candidates: npt.ArrayLike, n: int, geometry: Any = None, fit: Sequence[str] | None = None,
    pose_noise: float = ..., encoder_noise: float = ...,
) -> npt.NDArray[np.intp]:
    """Indices of n candidates chosen greedily for the largest det(M + I) (Bayesian D-optimal)."""

def read_samples(path: str) -> tuple[Array, Array]:
    """(qP, q) of a samples CSV (header pitch,roll,qP1,qP2)."""

def main(argv: Sequence[str] | None = None) -> int:
    """The command line; exit status 2 with one line for bad input."""
