"""How a leg's readings and its exact estimate move with its lengths and its encoders' offsets.

The one place that differentiates the crank angles with respect to the geometry: for each pose,
the change of the actuator positions (the crank angles less a constant) per mm of each length, by
central differences through ``actuator_positions`` (each length ``STEP`` mm shorter and longer), and
per rad of each encoder's offset (a reading is the actuator position plus its encoder's offset, so
that column is exactly a unit vector). ``pose_sensitivity`` carries it through the actuator
Jacobian to the exact estimate's pose: the error, to first order, of an estimate made with the
model's lengths on a robot whose lengths (or offsets) differ from them.

Parameters are named by a geometry's attribute names (``C1P1_l``, any of the twelve), by a length
without its suffix (``C1P1``: the leg's own), or ``offset1``/``offset2`` (limb 1's and limb 2's
encoder). Every function is batched: poses (N, 2) in, (N, 2, P) out with the columns in the order of
``names``, and a status (N,) that is ``OK`` only where every evaluation behind the pose was.
"""

from __future__ import annotations

from typing import Any, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from . import Leg, Status, actuator_positions, jacobian, singularity
from .checks import leg_is_left, pose_array
from .geometry import LENGTHS, NAMES, SUFFIX, Geometry

__all__ = ["STEP", "OFFSETS", "parameters", "resolve", "crank_sensitivity", "pose_sensitivity"]

STEP: float = 1e-5
"""mm each length is shortened and lengthened by: d/dL = (f(L + STEP) - f(L - STEP)) / (2 STEP). Against
the implicit derivative of an independent loop-closure model at 3313 random reachable poses of the
joint range it is within 1.6e-8 rad/mm (median 8e-12) where the derivatives reach 0.7 rad/mm near a
crank's dead point; a step of 1e-3 mm errs by 1.6e-4 rad/mm there, 1e-7 mm by 2.5e-7 (rounding)."""
OFFSETS: Tuple[str, str] = ("offset1", "offset2")
"""The encoders' offsets (rad) of limb 1 and limb 2: reading = actuator position + offset."""

Array = npt.NDArray[np.float64]
StatusArray = npt.NDArray[np.int32]


def parameters(leg: Leg) -> Tuple[str, ...]:
    """The eight parameters a leg's readings depend on: its six lengths (attribute names, in the order
    of ``LENGTHS``) and its two encoders' offsets."""
    leg_is_left(leg)
    return tuple(name + SUFFIX[leg] for name in LENGTHS) + OFFSETS


def resolve(leg: Leg, names: Optional[Sequence[str]]) -> Tuple[str, ...]:
    """names as full parameter names (a length without suffix is the leg's own), ``parameters(leg)``
    when None; a ValueError naming an unknown or repeated one."""
    leg_is_left(leg)
    if names is None:
        return parameters(leg)
    if isinstance(names, str):
        raise TypeError(f"names must be a sequence of parameter names, not the string {names!r}")
    out = []
    for name in names:
        full = name + SUFFIX[leg] if name in LENGTHS else name
        if full not in NAMES and full not in OFFSETS:
            raise ValueError(f"unknown parameter {name!r}; the names are {', '.join(NAMES + OFFSETS)} "
                             f"(or {', '.join(LENGTHS)} for the leg's own)")
        if full in out:
            raise ValueError(f"parameter {name!r} is named twice")
        out.append(full)
    return tuple(out)


def _step(step: Any) -> float:
    value = float(step)
    if not (np.isfinite(value) and value > 0):
        raise ValueError(f"step must be finite and positive (mm), got {step!r}")
    return value


def crank_sensitivity(leg: Leg, q: npt.ArrayLike, geometry: Any = None, names: Optional[Sequence[str]] = None,
                      step: float = STEP, workers: Optional[int] = None) -> Tuple[Array, StatusArray]:
    """d(actuator positions)/d(parameter) (N, 2, P) at joint positions q (N, 2) in rad: rad per mm for
    a length, rad per rad for an offset; rows limb 1, limb 2; columns in the order of ``names``
    (``parameters(leg)`` when None). The other leg's lengths give zero columns. Status: that of
    ``actuator_positions`` at q, or the first failing status of a shifted geometry (a pose at the
    edge of the reach); NaN rows wherever it is not ``OK``."""
    full = resolve(leg, names)
    h = _step(step)
    poses = pose_array(q, "q")
    base = Geometry.of(geometry)
    _, status = actuator_positions(leg, poses, base, workers=workers)
    status = status.copy()
    out = np.zeros((len(poses), 2, len(full)))
    suffix = SUFFIX[leg]
    for k, name in enumerate(full):
        if name in OFFSETS:
            out[:, OFFSETS.index(name), k] = 1.0
        elif name.endswith(suffix):
            longer, s_long = actuator_positions(leg, poses, base.changed(name, h), workers=workers)
            shorter, s_short = actuator_positions(leg, poses, base.changed(name, -h), workers=workers)
            for s in (s_long, s_short):
                status = np.where(status == Status.OK, s, status).astype(np.int32)
            out[:, :, k] = (longer - shorter) / (2 * h)
    out[status != Status.OK] = np.nan
    return out, status


def pose_sensitivity(leg: Leg, q: npt.ArrayLike, geometry: Any = None, names: Optional[Sequence[str]] = None,
                     step: float = STEP, workers: Optional[int] = None) -> Tuple[Array, StatusArray]:
    """The exact estimate's pose error per unit of each parameter (N, 2, P), at true joint positions
    q (N, 2): rad per mm of a length the robot has longer than the model, rad per rad of an encoder
    offset the model leaves out; rows pitch, roll. To first order the estimate made with the model's
    parameters is q + E delta for a robot whose parameters are the model's + delta: its readings move
    by D delta (``crank_sensitivity``), and the estimate moves by J^-1 D delta to account for them.
    Status: that of ``crank_sensitivity``, or ``SINGULAR`` (NaN) within ``SINGULAR_SINE`` of a
    singular pose, where J^-1 does not exist."""
    D, status = crank_sensitivity(leg, q, geometry, names, step, workers)
    poses = pose_array(q, "q")
    base = Geometry.of(geometry)
    J, _, _ = jacobian(leg, poses, base, workers=workers)
    _, s_sing = singularity(leg, poses, base, workers=workers)
    status = np.where(status == Status.OK, s_sing, status).astype(np.int32)
    out = np.full(D.shape, np.nan)
    ok = status == Status.OK
    if ok.any():
        out[ok] = np.linalg.solve(J[ok], D[ok])
    return out, status
