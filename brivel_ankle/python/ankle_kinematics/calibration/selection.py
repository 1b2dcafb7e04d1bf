"""Where to measure: a grid of candidate poses whose readings the exact estimate takes back to the pose,
robustly, away from the singular curve; and N of them picked greedily for the largest det(M + I), M
the information of the chosen samples in mm and mrad and I a prior of 1 mm / 1 mrad on each
parameter (Bayesian D-optimal; D rather than E because a determinant does not depend on the units
the parameters are measured in, beyond the prior)."""

from __future__ import annotations

import math
from typing import Any, List, Optional, Sequence

import numpy as np
import numpy.typing as npt

from .. import Leg, Status, actuator_positions, joint_positions, singularity
from ..checks import joint_limits, leg_is_left, pose_array
from ..geometry import Geometry
from ..sensitivity import crank_sensitivity
from .model import ENCODER_NOISE, POSE_NOISE, Array, CalibrationError, parameters, scales, whitening

MIN_SINE: float = 0.3
"""Candidate poses keep at least this singularity sine: nearer the singular curve a millirad of pose
noise moves the readings too far from linear for the noise model (a 6-sigma residual at sine 0.19)."""


def candidate_poses(leg: Leg, geometry: Any = None, step: float = 0.05, joint_range: Any = None,
                    margin: float = 0.05) -> Array:
    """A grid of poses (M, 2) over ``joint_range`` (default ``JOINT_RANGE``) at ``step`` rad whose readings
    the exact estimate takes back to the pose (``OK``), as do those of every pose ``margin`` rad away
    along pitch, roll or both (a robot built a little otherwise still reaches them, and its readings
    still have a pose), and whose singularity sine is at least ``MIN_SINE``."""
    leg_is_left(leg)
    (p0, p1), (r0, r1) = joint_limits(joint_range)
    for label, value in (("step", step), ("margin", margin)):
        if not (isinstance(value, (int, float)) and math.isfinite(value) and value >= (label == "margin") * 0
                and (value > 0 or label == "margin")):
            raise CalibrationError(f"{label} must be finite and positive, got {value!r}")
    pitch, roll = np.arange(p0, p1 + 1e-9, step), np.arange(r0, r1 + 1e-9, step)
    q = np.stack(np.meshgrid(pitch, roll, indexing="ij"), axis=-1).reshape(-1, 2)
    g = Geometry.of(geometry)
    good = np.ones(len(q), bool)
    for dp in (-margin, 0.0, margin) if margin else (0.0,):
        for dr in (-margin, 0.0, margin) if margin else (0.0,):
            shifted = q + (dp, dr)
            qP, status = actuator_positions(leg, shifted, g)
            ok = (status == Status.OK) & (shifted[:, 0] >= p0) & (shifted[:, 0] <= p1) \
                & (shifted[:, 1] >= r0) & (shifted[:, 1] <= r1)
            back, s2 = joint_positions(leg, qP[ok], geometry=g, joint_range=joint_range)
            ok[ok] = (s2 == Status.OK) & np.all(np.abs(back - shifted[ok]) < 1e-9, axis=1)
            good &= ok
    sine, _ = singularity(leg, q, g)
    return q[good & (sine >= MIN_SINE)]


def select_poses(leg: Leg, candidates: npt.ArrayLike, n: int, geometry: Any = None,
                 fit: Optional[Sequence[str]] = None, pose_noise: float = POSE_NOISE,
                 encoder_noise: float = ENCODER_NOISE) -> npt.NDArray[np.intp]:
    """Indices of n distinct candidate poses (M, 2) chosen greedily for the largest det(M + I): M the
    information the samples give the parameters of ``fit`` in mm and mrad, I a prior of 1 mm / 1 mrad
    each (Bayesian D-optimal). Candidates the model cannot reach are never chosen."""
    leg_is_left(leg)
    poses = pose_array(candidates, "candidates")
    if not (isinstance(n, (int, np.integer)) and 1 <= n <= len(poses)):
        raise CalibrationError(f"n must be a whole number from 1 to the {len(poses)} candidates, got {n!r}")
    g = Geometry.of(geometry)
    names = parameters(leg, fit)
    D, status = crank_sensitivity(leg, poses, g, names=names)
    W = whitening(leg, poses, g, pose_noise, encoder_noise)
    A = np.einsum("nij,njk->nik", W, np.nan_to_num(D)) * scales(names)
    usable = status == Status.OK
    if usable.sum() < n:
        raise CalibrationError(f"n: only {int(usable.sum())} of the candidates are reachable, {n} asked for")
    inverse = np.eye(len(names))
    chosen: List[int] = []
    for _ in range(n):
        gain = np.linalg.det(np.eye(2) + A @ inverse @ np.swapaxes(A, 1, 2))
        gain[~usable] = -np.inf
        gain[chosen] = -np.inf
        best = int(np.argmax(gain))
        chosen.append(best)
        a = A[best]
        inverse = inverse - inverse @ a.T @ np.linalg.inv(np.eye(2) + a @ inverse @ a.T) @ a @ inverse
    return np.array(chosen, dtype=np.intp)
