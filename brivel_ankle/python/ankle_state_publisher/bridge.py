"""Between the crank motors and the ankles' joints, without ROS: which motor is which crank, the
joint state of a leg from its two cranks' readings, and the crank commands of a joint target.

Positions go through ankle_kinematics (the exact estimate one way, the command path the other),
one pose at a time on the calling thread (``ankle_kinematics.Ankle``, whose geometry and joint range
are checked once, not per message);
rates and torques through the Jacobian J at the pose (rows crank 1, 2; columns pitch, roll):
crank rates = J joint rates, joint torques = J^T crank torques. A motor reads
``offset + sign * qP`` for its crank's actuator position qP, and its rate and torque carry the sign.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Dict, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

import ankle_kinematics as ak

LEGS = ak.LEGS
Array = npt.NDArray[np.float64]

CRANKS = ("left limb 1", "left limb 2", "right limb 1", "right limb 2")
"""The order of every per-crank parameter list."""
DEFAULT_CRANK_NAMES = ("left_crank_1", "left_crank_2", "right_crank_1", "right_crank_2")
DEFAULT_JOINT_NAMES = ("left_ankle_pitch", "left_ankle_roll", "right_ankle_pitch", "right_ankle_roll")
NAME_LENGTH = 32
"""A MotorStatus name holds at most this many characters: a longer one can never be read."""

# Why a leg has no joint state or a target no command, besides the statuses of ankle_kinematics.
STALE = "STALE"
MOTOR_ERROR = "MOTOR_ERROR"
TORQUE_LIMIT = "TORQUE_LIMIT"
NOT_ROBOT_POSE = "NOT_ROBOT_POSE"
INCOMPLETE = "INCOMPLETE"
SKIPPED = "SKIPPED"
OK = ak.Status.OK.name


class ConfigError(ValueError):
    """A parameter that cannot work; its message is the one line the node stops with."""


@dataclass(frozen=True)
class Crank:
    """One crank motor: matched by name, and by id where the id is not negative."""

    name: str
    id: int
    sign: float
    offset: float

    def matches(self, name: str, id: int) -> bool:
        return name == self.name and (self.id < 0 or id == self.id)


def cranks_of(names: Sequence[str], ids: Sequence[int], signs: Sequence[float],
              offsets: Sequence[float]) -> Tuple[Crank, ...]:
    """The four cranks (left limb 1, left limb 2, right limb 1, right limb 2) from the parameter
    lists, or a ConfigError naming the parameter."""
    for param, values in (("crank_names", names), ("crank_ids", ids), ("crank_signs", signs),
                          ("crank_offsets", offsets)):
        if len(values) != len(CRANKS):
            raise ConfigError(f"{param}: needs {len(CRANKS)} values ({', '.join(CRANKS)}), got {len(values)}")
    for crank, name in zip(CRANKS, names):
        if not name or len(name) > NAME_LENGTH or name != name.strip():
            raise ConfigError(f"crank_names: {name!r} ({crank}) is not a motor name "
                              f"(1 to {NAME_LENGTH} characters, no outer spaces)")
    for crank, id in zip(CRANKS, ids):
        if id >= 1 << 16:
            raise ConfigError(f"crank_ids: {id} ({crank}) is not a motor id (0 to 65535, or -1 for any)")
    keys = [(n, i) for n, i in zip(names, ids)]
    for k, key in enumerate(keys):
        if key[0] in [other[0] for other in keys[:k]]:
            raise ConfigError(f"crank_names: {key[0]!r} names two cranks")
    for crank, sign in zip(CRANKS, signs):
        if sign not in (1.0, -1.0):
            raise ConfigError(f"crank_signs: {sign!r} ({crank}) must be 1.0 or -1.0")
    for crank, offset in zip(CRANKS, offsets):
        if not math.isfinite(offset):
            raise ConfigError(f"crank_offsets: {offset!r} ({crank}) must be finite")
    return tuple(Crank(n, int(i), float(s), float(o)) for n, i, s, o in zip(names, ids, signs, offsets))


def joint_names_of(names: Sequence[str]) -> Tuple[str, ...]:
    if len(names) != 4 or len(set(names)) != 4 or not all(names):
        raise ConfigError(f"joint_names: needs 4 different names (left pitch, left roll, right pitch, "
                          f"right roll), got {list(names)}")
    return tuple(names)


@dataclass
class LegState:
    """A leg's joint state, or why there is none (``reason`` is OK only with values)."""

    reason: str
    q: Optional[Array] = None
    rate: Optional[Array] = None
    torque: Optional[Array] = None


@dataclass
class LegCommand:
    """A leg's crank commands (motor units, limb 1 then limb 2), or why it is refused."""

    reason: str
    position: Optional[Array] = None
    rate: Optional[Array] = None
    torque: Optional[Array] = None


class Bridge:
    """The arithmetic of one robot's two ankles for a fixed geometry and motor assignment."""

    def __init__(self, cranks: Sequence[Crank], geometry: Any = None, torque_limit: float = 50.0,
                 joint_range: Any = None) -> None:
        if not (math.isfinite(torque_limit) and torque_limit > 0):
            raise ConfigError(f"torque_limit: {torque_limit!r} must be finite and positive (N·m)")
        try:
            self.ankles = tuple(ak.Ankle(leg, geometry, joint_range) for leg in LEGS)
        except (TypeError, ValueError) as e:
            raise ConfigError(str(e).replace("joint_range must", "joint_range: must", 1)) from None
        self.cranks = tuple(cranks)
        self.torque_limit = torque_limit
        self.sign = np.array([c.sign for c in self.cranks]).reshape(2, 2)
        self.offset = np.array([c.offset for c in self.cranks]).reshape(2, 2)
        self._sign, self._offset = self.sign.tolist(), self.offset.tolist()  # as floats, for each message
        self._by_name = {c.name: k for k, c in enumerate(self.cranks)}  # names are unique (cranks_of)
        self._qP = [np.zeros((1, 2)), np.zeros((1, 2))]  # each leg's reading, written in place

    def slot(self, name: str, id: int) -> int:
        """The crank (0-3, see CRANKS) a motor status belongs to, -1 for none."""
        k = self._by_name.get(name, -1)
        return k if k >= 0 and self.cranks[k].matches(name, id) else -1

    def estimate(self, leg: int, position: Sequence[float], rate: Sequence[float],
                 torque: Sequence[float]) -> LegState:
        """Joint state of leg 0 (left) or 1 (right) from its cranks' motor readings (limb 1, limb 2)."""
        ankle = self.ankles[leg]
        (s1, s2), (o1, o2) = self._sign[leg], self._offset[leg]
        qP = self._qP[leg]
        qP[0, 0], qP[0, 1] = s1 * (position[0] - o1), s2 * (position[1] - o2)
        q, status = ankle.joint_positions(qP)
        if status[0]:
            return LegState(ak.Status(status[0]).name)
        J, _, jstatus = ankle.jacobian(q)
        if jstatus[0]:
            return LegState(ak.Status(jstatus[0]).name)
        r1, r2, t1, t2 = s1 * rate[0], s2 * rate[1], s1 * torque[0], s2 * torque[1]
        if not all(map(math.isfinite, (r1, r2, t1, t2))):
            return LegState(ak.Status.NOT_FINITE.name)
        # Two unknowns: the joint rates by Cramer's rule (J is regular at an OK pose) cost less
        # than a call into a linear algebra library, once per message.
        (a, b), (c, d) = J[0].tolist()
        det = a * d - b * c
        return LegState(OK, q[0], np.array([(d * r1 - b * r2) / det, (a * r2 - c * r1) / det]),
                        np.array([a * t1 + c * t2, b * t1 + d * t2]))

    def command(self, leg: int, q: Array, rate: Array, torque: Array) -> LegCommand:
        """Crank commands of leg 0 or 1 for a joint target (pitch, roll) with its rates and
        feed-forward torques, or why they are refused: a pose the cranks cannot take, a pose the
        robot would not be in at those cranks, or crank torques beyond the limit (never clipped)."""
        ankle = self.ankles[leg]
        target = np.asarray(q, dtype=float).reshape(1, 2)
        if not (np.all(np.isfinite(target)) and np.all(np.isfinite(rate)) and np.all(np.isfinite(torque))):
            return LegCommand(ak.Status.NOT_FINITE.name)
        qP, status = ankle.actuator_positions(target)
        if status[0] != ak.Status.OK:
            return LegCommand(ak.Status(status[0]).name)
        # The command path closes both rods at some pose; the robot, at those cranks, sits at the
        # pose of its own assembly mode. A target that is not that pose would be reached elsewhere.
        back, bstatus = ankle.joint_positions(qP, q0=target)
        if bstatus[0] != ak.Status.OK:
            return LegCommand(ak.Status(bstatus[0]).name)
        if np.max(np.abs(back - target)) > 1e-9:
            return LegCommand(NOT_ROBOT_POSE)
        J, _, jstatus = ankle.jacobian(target)
        if jstatus[0] != ak.Status.OK:
            return LegCommand(ak.Status(jstatus[0]).name)
        crank_torque = np.linalg.solve(J[0].T, torque)
        if np.max(np.abs(crank_torque)) > self.torque_limit:
            return LegCommand(TORQUE_LIMIT)
        sign = self.sign[leg]
        return LegCommand(OK, self.offset[leg] + sign * qP[0], sign * (J[0] @ rate), sign * crank_torque)


def targets_by_leg(names: Sequence[str], joint_names: Sequence[str], positions: Sequence[float],
                   rates: Sequence[float], torques: Sequence[float]) -> Tuple[Dict[int, Tuple[Array, Array, Array]], str]:
    """The legs a joint target names, each with its (pitch, roll) position, rate and torque; or an
    empty dict and why the target is malformed (a leg named by half, lists of other lengths, a
    name twice). Rates and torques may be left empty (zero)."""
    n = len(names)
    if len(positions) != n or len(rates) not in (0, n) or len(torques) not in (0, n):
        return {}, f"{INCOMPLETE}: {n} names, {len(positions)} positions, {len(rates)} velocities, {len(torques)} efforts"
    if len(set(names)) != n:
        return {}, f"{INCOMPLETE}: a joint named twice"
    index = {name: k for k, name in enumerate(names)}
    legs: Dict[int, Tuple[Array, Array, Array]] = {}
    for leg in (0, 1):
        pitch, roll = joint_names[2 * leg], joint_names[2 * leg + 1]
        given = [pitch in index, roll in index]
        if not any(given):
            continue
        if not all(given):
            return {}, f"{INCOMPLETE}: {pitch if given[0] else roll} without {roll if given[0] else pitch}"
        k = [index[pitch], index[roll]]
        legs[leg] = (np.array([positions[i] for i in k], dtype=float),
                     np.array([rates[i] for i in k] if rates else [0.0, 0.0], dtype=float),
                     np.array([torques[i] for i in k] if torques else [0.0, 0.0], dtype=float))
    if not legs:
        return {}, f"{INCOMPLETE}: names no ankle joint"
    return legs, OK
