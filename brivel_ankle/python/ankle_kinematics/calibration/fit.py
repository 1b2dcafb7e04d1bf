"""The fit: a leg's lengths and encoder offsets fitted to crank readings logged at measured poses, each
sample's residuals whitened by the effective variance of an errors-in-variables fit (the pose noise
through the Jacobian at the fitted lengths, the fit repeated with the weights of its result until
it stays put), by SciPy's ``least_squares`` (trust region, Huber loss beyond HUBER standard
deviations) in the combinations the samples determine; those they do not are held at nominal and
named. Samples that cannot be fitted are screened out first, and those the fit shows to be bad
after it, each reason warned in one line."""

from __future__ import annotations

import math
import os
import warnings
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from .. import Leg, Status, actuator_positions, joint_positions
from ..checks import leg_is_left, leg_joint_limits, pose_array
from ..geometry import SUFFIX, Geometry, GeometryError
from ..sensitivity import OFFSETS, crank_sensitivity
from .model import (ENCODER_NOISE, MRAD, POSE_NOISE, Array, CalibrationError, CalibrationWarning, parameters, robot,
                    scales, whitening)

RESOLUTION: float = 1.0
"""A combination of parameters is fitted only where the samples give it a standard error of at most
this many mm (or mrad, for offsets); otherwise it is held at its nominal value."""
OUTLIER: float = 5.0
"""A sample whose whitened residual exceeds this many standard deviations after the fit is excluded."""
WEIGHTINGS: int = 4
"""The most times the fit is taken again with the weights at its fitted lengths."""
HUBER: float = 3.0
"""Whitened residuals beyond this count linearly, not quadratically, in the fit."""


@dataclass(frozen=True)
class Combination:
    """A direction in parameter space (mm for lengths, mrad for offsets) the samples resolve to
    ``std_error``: ``value`` is the fitted change from nominal along it, 0 where ``held``."""

    text: str
    vector: Tuple[float, ...]
    singular_value: float
    value: float
    std_error: float
    held: bool


@dataclass
class Calibration:
    """The result of ``calibrate``: fitted parameters (``names``; lengths in mm, offsets in rad, the
    motors' offsets of the description's convention, a motor reading offset + sign * qP) and what
    stands behind them. ``geometry`` is the robot's description with the fitted lengths and offsets
    of the leg (the rest as the nominal description has it), which ``save`` writes. ``std_errors``
    are infinite for a parameter that a held combination involves (its value is nominal, not
    measured); ``residuals`` (N, 2) rad are NaN at excluded samples."""

    leg: str
    names: Tuple[str, ...]
    nominal: Array
    values: Array
    std_errors: Array
    covariance: Array
    geometry: Geometry
    offsets: Array
    residuals: Array
    used: npt.NDArray[np.bool_]
    excluded: List[Tuple[int, str]]
    singular_values: Array
    combinations: List[Combination]
    chi2_per_dof: float
    warnings: List[str] = field(default_factory=list)

    @property
    def held(self) -> List[str]:
        """The combinations left at their nominal values, in words."""
        return [c.text for c in self.combinations if c.held]

    @property
    def description(self) -> Geometry:
        """The robot's description with this fit's lengths and offsets (``geometry``)."""
        return self.geometry

    def _notes(self) -> Tuple[List[str], Dict[Tuple[str, str], str]]:
        """The file's header lines, and each fitted value's standard error as a comment after it."""
        header = [f"calibrated: the {self.leg} leg's lengths and offsets from {int(self.used.sum())} samples "
                  f"(chi2/dof {self.chi2_per_dof:.2f}); the rest as the nominal description has it"]
        header += [f"held at nominal, not determined by the samples: {text}" for text in self.held]
        notes = {}
        for name, se in zip(self.names, self.std_errors):
            key = f"crank{name[-1]}_offset" if name in OFFSETS else name[:-2]
            notes[(self.leg, key)] = ("held at nominal: not determined by the samples" if math.isinf(se) else
                                      f"± {se:.3g} {'rad' if name in OFFSETS else 'mm'}, 1 standard error")
        return header, notes

    def to_toml(self) -> str:
        """The description (``geometry``) as a description file, the standard errors as comments."""
        return self.geometry.to_toml(*self._notes())

    def save(self, path: "str | os.PathLike[str]") -> None:
        """Writes the description to path (TOML, with ``to_toml()``'s comments, or JSON for a ``.json``
        path; written beside it and renamed), which every tool of the package and the node read."""
        self.geometry.save(path, *self._notes())

    def summary(self) -> str:
        """The fit as a few lines of text."""
        out = [f"{self.leg} leg: {int(self.used.sum())} samples used, {len(self.excluded)} excluded, "
               f"chi2/dof {self.chi2_per_dof:.2f}"]
        for name, nominal, value, se in zip(self.names, self.nominal, self.values, self.std_errors):
            unit, k = ("mrad", 1 / MRAD) if name in OFFSETS else ("mm", 1.0)
            error = "held (not determined)" if math.isinf(se) else f"+- {se * k:.4f}"
            out.append(f"  {name:8s} {value * k:12.4f} {unit:4s} ({(value - nominal) * k:+.4f}) {error}")
        out.append("  combinations (mm, mrad): " + ", ".join(
            f"{c.text} {'held' if c.held else f'{c.value:+.4f} +- {c.std_error:.4f}'}" for c in self.combinations))
        out += [f"  warning: {w}" for w in self.warnings]
        return "\n".join(out)


NAMED = 0.25
"""A parameter belongs to a combination where its coefficient is at least this fraction of the largest."""


def _name(vector: Array, names: Sequence[str]) -> str:
    """A direction in words: its parameters of at least NAMED of the largest coefficient, scaled so the
    largest is 1 and rounded to 0.1 (e.g. "OA1 + C1P1 + 0.3 OA2 + 0.3 C2P2")."""
    v = vector / vector[np.argmax(np.abs(vector))]
    terms = []
    for k in sorted(range(len(v)), key=lambda k: (-round(abs(v[k]), 1), k)):
        if abs(v[k]) < NAMED:
            continue
        short = names[k][:-2] if names[k][-2:] in SUFFIX.values() else names[k]
        size = "" if round(abs(v[k]), 1) == 1 else f"{abs(v[k]):.1f} "
        terms.append(("- " if v[k] < 0 else "+ ") + size + short)
    if terms[0].startswith("- "):  # a direction's sign is arbitrary: the first term positive
        terms = [("+ " if t.startswith("- ") else "- ") + t[2:] for t in terms]
    return " ".join(terms)[2:]


# -- the samples --

def _screen(leg: Leg, qP: Array, q: Array, base: Geometry, limits: Any) -> Tuple[List[Tuple[int, str]], List[str]]:
    """The samples that cannot be fitted, with their reasons, and a one-line warning per reason; a
    CalibrationError for a flipped encoder."""
    n = len(q)
    bad: Dict[int, str] = {}
    finite = np.all(np.isfinite(q), axis=1) & np.all(np.isfinite(qP), axis=1)
    for i in np.flatnonzero(~finite):
        bad[int(i)] = "NaN or infinite value"
    # A sample logged twice would count twice, its standard errors shrunk by sqrt(2): the first stays.
    seen: Dict[Tuple[float, ...], int] = {}
    for i in np.flatnonzero(finite):
        key = (*q[i], *qP[i])
        if key in seen:
            bad[int(i)] = "a repeat of an earlier sample (the same pose and readings; the first is kept)"
        seen.setdefault(key, int(i))
    (p0, p1), (r0, r1) = limits
    predicted = np.full((n, 2), np.nan)
    if finite.any():
        predicted[finite], status = actuator_positions(leg, q[finite], base)
        inside = (q[finite, 0] >= p0) & (q[finite, 0] <= p1) & (q[finite, 1] >= r0) & (q[finite, 1] <= r1)
        for i, ok, st in zip(np.flatnonzero(finite), inside, status):
            if not ok or st != Status.OK:
                bad[int(i)] = "pose beyond the workspace"
    keep = np.array([i not in bad for i in range(n)])
    for limb in (0, 1):
        p, r = predicted[keep, limb], qP[keep, limb]
        if len(p) >= 3 and np.std(p) > 0:
            slope = np.cov(p, r)[0, 1] / np.var(p, ddof=1)
            if slope < 0:
                raise CalibrationError(f"qP: limb {limb + 1}'s readings fall as its crank rises (slope {slope:.2f} "
                                       f"against the model over {len(p)} samples): its encoder's sign is flipped against "
                                       f"the description's crank{limb + 1}_sign")
    excluded = sorted(bad.items())
    return excluded, _reasons(excluded)


def _reasons(excluded: Sequence[Tuple[int, str]], most: Optional[int] = None) -> List[str]:
    """One line per reason: how many samples it left out and which (the first ``most`` where given)."""
    by: Dict[str, List[int]] = {}
    for row, reason in excluded:
        by.setdefault(reason, []).append(row)
    out = []
    for reason, rows in by.items():
        shown = rows if most is None or len(rows) <= most else rows[:most]
        listed = ", ".join(map(str, shown)) + ("" if len(shown) == len(rows) else f", ... ({len(rows) - len(shown)} more)")
        out.append(f"excluded {len(rows)} sample(s), {reason}: rows {listed}")
    return out


# -- the fit --

def calibrate(leg: Leg, qP: npt.ArrayLike, q: npt.ArrayLike, geometry: Any = None, fit: Optional[Sequence[str]] = None,
              pose_noise: float = POSE_NOISE, encoder_noise: float = ENCODER_NOISE, resolution: float = RESOLUTION,
              joint_range: Any = None) -> Calibration:
    """Fits the leg's lengths and encoder offsets to crank readings qP (N, 2) rad logged at measured
    joint positions q (N, 2) rad, starting from (and holding undetermined combinations at) the
    nominal ``geometry``; ``fit`` names the parameters to fit (default: the leg's six lengths and both
    offsets, ``sensitivity.parameters(leg)``). Samples with NaN, a pose beyond ``joint_range`` or
    the reach, readings of ``NO_POSE``, or a whitened residual beyond ``OUTLIER`` after the fit are
    excluded, each reason warned in one line; a flipped encoder sign, too few samples or bad
    arguments raise a ``CalibrationError``. Warns where the samples do not excite a parameter asked for.
    """
    leg_is_left(leg)
    readings, poses = pose_array(qP, "qP"), pose_array(q, "q")
    if readings.shape != poses.shape:
        raise CalibrationError(f"qP and q must have the same shape, got {readings.shape} and {poses.shape}")
    for label, value in (("pose_noise", pose_noise), ("encoder_noise", encoder_noise), ("resolution", resolution)):
        if not (isinstance(value, (int, float)) and math.isfinite(value) and value > 0):
            raise CalibrationError(f"{label} must be finite and positive, got {value!r}")
    try:
        base = Geometry.of(geometry)
    except GeometryError as e:
        raise CalibrationError(str(e)) from None
    names = parameters(leg, fit)
    limits = leg_joint_limits(leg, base, joint_range)
    scale = scales(names)
    nominal = np.array([0.0 if n in OFFSETS else base.lengths[n] for n in names])
    # The fit's readings are the actuator positions plus a change of offset: a motor reads offset +
    # sign * qP, so sign * (reading - nominal offset) = qP + sign * (offset - nominal offset).
    signs, nominal_offsets = np.array(base.signs(leg)), np.array(base.offsets(leg))
    readings = signs * (readings - nominal_offsets)

    excluded, notes = _screen(leg, readings, poses, base, limits)
    used = np.ones(len(poses), bool)
    used[[row for row, _ in excluded]] = False
    # Readings no pose has under the nominal model wait outside the first fit (a wild reading would
    # drag it far); each comes back in if the fitted model gives it a pose, and is excluded otherwise.
    pending = np.zeros(len(poses), bool)
    if used.any():
        _, status = joint_positions(leg, readings[used], geometry=base, joint_range=limits)
        pending[np.flatnonzero(used)[status == Status.NO_POSE]] = True
        used &= ~pending
    x = np.zeros(len(names))  # change from nominal in mm / mrad
    floor = 1.0 / resolution  # the least singular value of a fitted combination
    for tightening in range(4):
        for attempt in range(6):  # again without the samples each fit shows to be bad
            if attempt == 5:
                raise CalibrationError(f"qP, q: every fit shows more bad samples ({len(excluded)} excluded so far)")
            if 2 * used.sum() < len(names) + 1:
                why = "; ".join(_reasons(excluded, most=8))
                units = " (poses and readings are in rad: are these degrees?)" if np.nanmax(np.abs(poses)) > 2 * math.pi else ""
                raise CalibrationError(f"qP, q: {int(used.sum())} usable samples cannot determine {len(names)} parameters"
                                       + (f"; {why}" if why else "") + units)
            # The pose noise reaches a reading through the robot's Jacobian, not the nominal one's: the
            # weights are taken again at the fitted lengths until the fit stays put. Weights of the
            # nominal ankle left the standard errors some 8 % too small on robots within 1 mm of it.
            at, start = base, x
            for weighting in range(WEIGHTINGS):
                W = whitening(leg, poses[used], at, pose_noise, encoder_noise)
                try:
                    step = _fit(leg, readings[used], poses[used], W, base, names, nominal, scale, start, floor)
                except CalibrationError as e:
                    if weighting == 0:
                        raise
                    # The earlier weights' fit stands, and the result says which it is.
                    notes.append(f"weights of the {'nominal' if weighting == 1 else 'previously fitted'} lengths kept: "
                                 f"with those of the fitted ones {e}")
                    break
                x, A, z, basis, s, V = step
                fitted, offsets = robot(base, names, nominal + x * scale)
                if np.abs(x - start).max() < 1e-6 and weighting:
                    break
                at, start = fitted, x
            # Readings no pose has under the fitted model, and residuals no noise explains: excluded, refitted.
            rows = np.flatnonzero(used | pending)
            _, status = joint_positions(leg, readings[rows] - offsets, geometry=fitted, joint_range=limits)
            far = np.zeros(len(poses), bool)
            far[np.flatnonzero(used)] = np.max(np.abs(z.reshape(-1, 2)), axis=1) > OUTLIER
            more = [(int(r), "NO_POSE: no pose of the fitted model has these readings") for r in rows[status == Status.NO_POSE]]
            more += [(int(r), f"residual beyond {OUTLIER:g} standard deviations")
                     for r in rows[far[rows] & (status != Status.NO_POSE)]]
            back = rows[pending[rows] & (status != Status.NO_POSE)]
            # A reading the fitted model places may still come with a measured pose it cannot reach (at
            # a reach edge, by the pose noise): no fit can predict that sample's reading.
            _, reach = actuator_positions(leg, poses[back], fitted)
            more += [(int(r), "pose beyond the fitted model's reach") for r in back[reach != Status.OK]]
            back = back[reach == Status.OK]
            pending[:] = False
            used[back] = True
            if not more and not len(back):
                break
            if more:
                bad = np.array([r for r, _ in more])
                excluded = sorted(excluded + more)
                notes += _reasons(more)
                used[bad] = False

        dof = max(2 * int(used.sum()) - basis.shape[1], 1)
        chi2 = float(z @ z) / dof
        inflate = max(1.0, chi2)  # never claim the stated noise where the fit shows more
        if not basis.shape[1] or s[basis.shape[1] - 1] * resolution >= math.sqrt(inflate):
            break
        # The fit's scatter inflates every standard error: a combination it takes beyond the
        # resolution is held, and the rest fitted again.
        floor = math.sqrt(inflate) / resolution * (1 + 1e-9)
    B = A @ basis
    cov_x = basis @ np.linalg.inv(B.T @ B) @ basis.T * inflate if basis.shape[1] else np.zeros((len(names),) * 2)
    values = nominal + x * scale
    covariance = cov_x * np.outer(scale, scale)
    se = np.sqrt(np.diag(covariance))
    held_basis = V[:, basis.shape[1]:]
    entangled = np.zeros(len(names), bool)
    for v in held_basis.T:  # a parameter a held combination names is not measured alone
        entangled |= np.abs(v) >= NAMED * np.abs(v).max()
    se[entangled] = np.inf
    combinations = []
    for k in range(len(s)):
        v = V[:, k]
        held = k >= basis.shape[1]
        se_k = math.sqrt(inflate) / s[k] if s[k] > 0 else math.inf
        combinations.append(Combination(_name(v, names), tuple(float(c) for c in v), float(s[k]),
                                        0.0 if held else float(v @ x), se_k, held))
    for c in combinations:
        if c.held:
            notes.append(f"held at nominal: {c.text} (the samples give it only +- {c.std_error:.3g} mm or mrad)")
    for name, tangled in zip(names, entangled):
        if tangled:
            notes.append(f"the samples do not excite {name} alone: its value is nominal along a held combination")
    fitted, change = robot(base, names, values)
    pred, _ = actuator_positions(leg, poses, fitted)
    residuals = np.where(used[:, None], readings - pred - change, np.nan)
    # Back to the motors' convention: the offsets the description states, their errors signed alike.
    offsets = nominal_offsets + signs * change
    flip = np.array([signs[OFFSETS.index(n)] if n in OFFSETS else 1.0 for n in names])
    shift = np.array([nominal_offsets[OFFSETS.index(n)] if n in OFFSETS else 0.0 for n in names])
    nominal, values, covariance = nominal * flip + shift, values * flip + shift, covariance * np.outer(flip, flip)
    description = fitted.updated({"crank1_offset": float(offsets[0]), "crank2_offset": float(offsets[1])}, leg=leg)
    for note in notes:
        warnings.warn(note, CalibrationWarning, stacklevel=2)
    return Calibration(leg, names, nominal, values, se, covariance, description, offsets, residuals, used, excluded, s,
                       combinations, chi2, notes)


def _fit(leg: Leg, readings: Array, poses: Array, W: Array, base: Geometry, names: Tuple[str, ...], nominal: Array,
         scale: Array, start: Array, floor: float) -> Tuple[Array, Array, Array, Array, Array, Array]:
    """Least squares in the combinations the samples determine (singular value above ``floor``), from
    ``start``; the Jacobian and its singular values are returned at the fitted point."""
    # here: seconds to import, and the package's users mostly never fit
    from scipy.optimize import least_squares  # type: ignore[import-untyped,unused-ignore]

    def model(x: Array) -> Array:
        # NaN where a trial step leaves a sample's reach: least_squares then shrinks its trust region.
        try:
            g, offsets = robot(base, names, nominal + x * scale)
        except GeometryError:  # a length through zero
            return np.full(2 * len(poses), np.nan)
        pred, _ = actuator_positions(leg, poses, g)
        whitened: Array = np.einsum("nij,nj->ni", W, readings - pred - offsets).ravel()
        return whitened

    def jac(x: Array) -> Array:
        g, _ = robot(base, names, nominal + x * scale)
        D, status = crank_sensitivity(leg, poses, g, names=names)
        if np.any(status != Status.OK):
            raise CalibrationError(f"the fit reached lengths at which sample {int(np.argmax(status != Status.OK))} "
                                   f"(of those used) is beyond the reach: the samples do not determine the lengths")
        columns: Array = (-np.einsum("nij,njk->nik", W, D) * scale).reshape(-1, len(names))
        return columns

    # The combinations are taken again at each fitted point until they stay put: there the fitted
    # ones are orthogonal in the data to the held ones, so a held combination's true value, which may
    # be millimetres, does not leak into the fitted ones to first order.
    x = start.copy()
    basis: Optional[Array] = None
    for _ in range(8):
        _, s, Vt = np.linalg.svd(jac(x), full_matrices=False)
        new = Vt[:int(np.sum(s > floor))].T
        if basis is not None and basis.shape == new.shape and np.abs(basis @ basis.T - new @ new.T).max() < 1e-7:
            break
        basis = new
        x = basis @ (basis.T @ x)  # the held combinations at nominal
        if basis.shape[1]:
            x0, a = x, np.zeros(basis.shape[1])
            # Plain least squares first: from nominal most residuals lie far beyond HUBER, where the
            # robust loss's steps are poor; then the robust loss near the solution.
            for loss in ("linear", "huber"):
                a = least_squares(lambda a: model(x0 + basis @ a), a, jac=lambda a: jac(x0 + basis @ a) @ basis,
                                  loss=loss, f_scale=HUBER, xtol=1e-12, ftol=1e-12, gtol=1e-10).x
            x = x0 + basis @ a
    assert basis is not None
    A = jac(x)
    _, s, Vt = np.linalg.svd(A, full_matrices=False)
    return x, A, model(x), basis, s, Vt.T


