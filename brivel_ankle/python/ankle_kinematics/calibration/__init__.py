"""Calibration of a built ankle: its lengths and encoder offsets fitted to crank readings logged at
measured poses, with what the data can and cannot tell apart.

Model: a reading is the actuator position of the measured pose under the robot's lengths, plus its
encoder's offset, plus noise. The pose itself is measured with noise too, which enters a reading
through the Jacobian, so each sample's two residuals are whitened by their covariance
encoder_noise^2 I + pose_noise^2 J J^T (the effective variance of an errors-in-variables fit), J
taken at the fitted lengths (the fit is repeated with the weights of its result until it stays put). The
fit is SciPy's ``least_squares`` (trust region, Huber loss beyond 3 standard deviations) with the
Jacobian of ``sensitivity.crank_sensitivity``. Parameters are measured in mm (lengths) and mrad
(offsets); in those units the singular value decomposition of the whitened Jacobian names the
combinations the samples determine (standard error 1/s) and those they do not: a combination known
no better than ``resolution`` is held at its nominal value and named, never fitted to noise.

Poses to visit: ``select_poses`` picks N of a candidate set greedily for the largest det(M + I), M
the information of the chosen samples in mm and mrad and I a prior of 1 mm / 1 mrad on each
parameter (Bayesian D-optimal; D rather than E because a determinant does not depend on the units
the parameters are measured in, beyond the prior).

Its parts, each a module: ``model`` (the parameters, their units, the whitening), ``fit``
(``calibrate``), ``selection`` (``candidate_poses``, ``select_poses``), ``samples`` (the CSV reader)
and ``cli``; ``python -m ankle_kinematics.calibration --help`` is the command line over a CSV of
samples.
"""

from .cli import DESCRIPTION, main
from .fit import HUBER, NAMED, OUTLIER, RESOLUTION, WEIGHTINGS, Calibration, Combination, calibrate
from .model import ENCODER_NOISE, MRAD, POSE_NOISE, Array, CalibrationError, CalibrationWarning
from .samples import read_samples
from .selection import MIN_SINE, candidate_poses, select_poses

__all__ = ["POSE_NOISE", "ENCODER_NOISE", "RESOLUTION", "OUTLIER", "MIN_SINE", "CalibrationError", "CalibrationWarning",
           "Combination", "Calibration", "calibrate", "candidate_poses", "select_poses", "main"]
