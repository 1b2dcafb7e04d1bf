"""The calibration's model: a reading is the actuator position of the measured pose under the robot's
lengths, plus its encoder's offset, plus noise; the pose's own noise enters it through the Jacobian.
The parameters, their units in the fit (mm, mrad), the robot they describe and the whitening of a
sample's residuals; what the fit and the pose selection share."""

from __future__ import annotations

from typing import Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from .. import Leg, jacobian
from ..geometry import LENGTHS, SUFFIX, Geometry
from ..sensitivity import OFFSETS, resolve

POSE_NOISE: float = 1e-3
"""Standard deviation (rad) of each measured joint angle, by default."""
ENCODER_NOISE: float = 2e-4
"""Standard deviation (rad) of each crank reading, by default."""
MRAD = 1e-3

Array = npt.NDArray[np.float64]


class CalibrationError(ValueError):
    """Data that cannot be fitted; its message is one line that names the cause."""


class CalibrationWarning(UserWarning):
    """Something the fit left out or could not determine, in one line."""


def parameters(leg: Leg, fit: Optional[Sequence[str]]) -> Tuple[str, ...]:
    """The parameters of ``fit`` (default: the leg's six lengths and both offsets), each the leg's own."""
    names = resolve(leg, fit)
    own = tuple(n + SUFFIX[leg] for n in LENGTHS) + OFFSETS
    for name in names:
        if name not in own:
            raise CalibrationError(f"fit: {name} is not a parameter of the {leg} leg")
    if not names:
        raise CalibrationError("fit: names no parameter")
    return names


def scales(names: Sequence[str]) -> Array:
    """Units of the fit's variables: mm for a length, mrad for an offset."""
    return np.array([MRAD if n in OFFSETS else 1.0 for n in names])


def robot(base: Geometry, names: Sequence[str], values: Array) -> Tuple[Geometry, Array]:
    """The robot of parameter values (lengths in mm, offsets in rad): base with those lengths, and its
    encoder offsets (0 for an offset not among names)."""
    lengths = {n: v for n, v in zip(names, values) if n not in OFFSETS}
    offsets = np.array([values[list(names).index(n)] if n in names else 0.0 for n in OFFSETS])
    return (base.updated(lengths) if lengths else base), offsets


def whitening(leg: Leg, q: Array, base: Geometry, pose_noise: float, encoder_noise: float) -> Array:
    """W (N, 2, 2) with W Sigma W^T = I, Sigma the covariance of a sample's reading residual."""
    J, _, _ = jacobian(leg, q, base)
    sigma = encoder_noise ** 2 * np.eye(2) + pose_noise ** 2 * J @ np.swapaxes(J, 1, 2)
    return np.linalg.inv(np.linalg.cholesky(sigma))
