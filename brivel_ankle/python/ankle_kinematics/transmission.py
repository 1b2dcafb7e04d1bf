"""The ankle's transmission for simulations of a serial pitch/roll ankle whose controller commands
the cranks: joint <-> actuator positions, velocities and torques over batches, one row per
simulated robot, on the exact kinematics with a status per row.

A ``Transmission`` is made once for a geometry and a number of rows; each method takes the rows'
arrays and writes its results into ``out`` and ``status`` when given (float64 (rows, 2) and int32
(rows,), C-contiguous), so that a step loop that makes them once allocates nothing per call. Arrays
of another type, shape or layout are refused, never converted (a converted copy would take the
results away). Without ``out``/``status`` the method makes them.

Statuses are ``ankle_kinematics.Status``: the position solution's (a pose the command path cannot
solve), ``NOT_FINITE`` for NaN or infinite input, and for the inverse maps (``joint_velocities``,
``actuator_torques``, through J's pseudo-inverse) ``SINGULAR`` within ``SINGULAR_SINE`` of a
singular pose, where they would be unbounded. Values are NaN wherever the status is not ``OK``.
``joint_positions`` is the exact estimate with its statuses (``AMBIGUOUS`` keeps its pose).
"""

from __future__ import annotations

from typing import Any, Dict, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from . import LEGS, Leg, _transmission
# The mechanism's constants the serial models are built from (the MuJoCo models read them here).
from ._transmission import CRANK_OFFSET, FOOT_X, FOOT_Y, FOOT_Z, PITCH_OFFSET, TORQUE_LIMIT, WINDOW  # noqa: F401
from .checks import leg_is_left, leg_joint_limits, leg_lengths

__all__ = ["Transmission"]

Array = npt.NDArray[np.float64]
StatusArray = npt.NDArray[np.int32]


class Transmission:
    """Joint <-> actuator maps of the legs of ``geometry`` for ``rows`` simulated robots at a time.
    ``geometry`` as the batch functions take it; the exact estimate (``joint_positions``) keeps to
    ``joint_range``, by default a ``Description``'s joint limits of each leg (else ``JOINT_RANGE``)."""

    def __init__(self, geometry: Any = None, rows: int = 1, legs: Sequence[str] = LEGS, joint_range: Any = None) -> None:
        if isinstance(rows, bool) or not isinstance(rows, (int, np.integer)) or rows < 0:
            raise ValueError(f"rows must be a whole number not below 0, got {rows!r}")
        if isinstance(legs, str) or not legs or len(set(legs)) != len(legs):
            raise ValueError(f"legs must be some of 'left', 'right', each once, got {legs!r}")
        self._legs: Dict[str, Any] = {
            leg: _transmission.Leg(leg_is_left(leg), leg_lengths(leg, geometry), int(rows),
                                   leg_joint_limits(leg, geometry, joint_range))
            for leg in legs}
        self._rows = int(rows)

    @property
    def rows(self) -> int:
        """The number of rows (simulated robots) every array has."""
        return self._rows

    @property
    def legs(self) -> Tuple[str, ...]:
        return tuple(self._legs)

    def leg(self, leg: Leg) -> Any:
        """The compiled transmission of one leg, for the innermost loop: the same methods without the
        leg's name and with ``out`` and ``status`` required (``leg.actuator_positions(q, qP, status)``,
        ``leg.joint_torques(q, tauP, out, status)``, ...), saving the lookup and the defaults."""
        return self._leg(leg)

    def _leg(self, leg: str) -> Any:
        try:
            return self._legs[leg]
        except (KeyError, TypeError):
            raise ValueError(f"leg must be one of {tuple(self._legs)}, not {leg!r}") from None

    def _outputs(self, out: Optional[Array], status: Optional[StatusArray]) -> Tuple[Array, StatusArray]:
        return (np.empty((self._rows, 2)) if out is None else out,
                np.empty(self._rows, np.int32) if status is None else status)

    def actuator_positions(self, leg: Leg, q: Array, out: Optional[Array] = None,
                           status: Optional[StatusArray] = None) -> Tuple[Array, StatusArray]:
        """Actuator positions of joint positions q (rows, 2), rad: the command path's, bit for bit."""
        out, status = self._outputs(out, status)
        self._leg(leg).actuator_positions(q, out, status)
        return out, status

    def joint_positions(self, leg: Leg, qP: Array, out: Optional[Array] = None,
                        status: Optional[StatusArray] = None, q0: Optional[Array] = None) -> Tuple[Array, StatusArray]:
        """Joint positions of actuator positions qP (rows, 2): the exact estimate, warm-started from q0
        (the rows' last joint positions, say) where given and finite."""
        out, status = self._outputs(out, status)
        self._leg(leg).joint_positions(qP, out, status, q0)
        return out, status

    def actuator_velocities(self, leg: Leg, q: Array, qDot: Array, out: Optional[Array] = None,
                            status: Optional[StatusArray] = None) -> Tuple[Array, StatusArray]:
        """Crank rates J(q) qDot of joint rates qDot at joint positions q, rad/s."""
        out, status = self._outputs(out, status)
        self._leg(leg).actuator_velocities(q, qDot, out, status)
        return out, status

    def joint_velocities(self, leg: Leg, q: Array, qPDot: Array, out: Optional[Array] = None,
                         status: Optional[StatusArray] = None) -> Tuple[Array, StatusArray]:
        """Joint rates pinv(J(q)) qPDot of crank rates qPDot at joint positions q; SINGULAR near a
        singular pose."""
        out, status = self._outputs(out, status)
        self._leg(leg).joint_velocities(q, qPDot, out, status)
        return out, status

    def joint_torques(self, leg: Leg, q: Array, tauP: Array, out: Optional[Array] = None,
                      status: Optional[StatusArray] = None) -> Tuple[Array, StatusArray]:
        """Joint torques J(q)^T tauP (pitch, roll) of crank torques tauP at joint positions q, N·m."""
        out, status = self._outputs(out, status)
        self._leg(leg).joint_torques(q, tauP, out, status)
        return out, status

    def actuator_torques(self, leg: Leg, q: Array, tau: Array, out: Optional[Array] = None,
                         status: Optional[StatusArray] = None) -> Tuple[Array, StatusArray]:
        """Crank torques pinv(J(q))^T tau that give joint torques tau at joint positions q, N·m (not
        limited); SINGULAR near a singular pose."""
        out, status = self._outputs(out, status)
        self._leg(leg).actuator_torques(q, tau, out, status)
        return out, status
