"""The ROS 2 node: crank motor statuses in, the ankles' joint states out; joint targets in, crank
commands out; a diagnostic wherever a leg has no joint state or a target no command."""

from __future__ import annotations

import os
import re
import sys
import tempfile
import time
from typing import Any, Dict, List, Optional, Sequence

import rclpy
from rclpy.exceptions import InvalidParameterTypeException, NameValidationException
from rclpy.executors import ExternalShutdownException
from rclpy.node import Node
from rclpy._rclpy_pybind11 import RCLError
from rclpy.qos import QoSProfile, qos_profile_sensor_data

from brivel_msgs.msg import CmdMotorCtrl, MotorCtrl, MotorStatus, MotorStatusMsg
from diagnostic_msgs.msg import DiagnosticArray, DiagnosticStatus, KeyValue
from sensor_msgs.msg import JointState
from trajectory_msgs.msg import JointTrajectoryPoint

import ankle_kinematics as ak

from .bridge import (DEFAULT_CRANK_NAMES, DEFAULT_JOINT_NAMES, LEGS, MOTOR_ERROR, OK, SKIPPED, STALE, Bridge,
                     ConfigError, cranks_of, joint_names_of, targets_by_leg)

NAME = "ankle_state_publisher"

# Every parameter with its default; the docs page lists them with their meaning.
PARAMETERS: Dict[str, Any] = {
    "crank_names": list(DEFAULT_CRANK_NAMES),
    "crank_ids": [-1, -1, -1, -1],
    "crank_signs": [1.0, 1.0, 1.0, 1.0],
    "crank_offsets": [0.0, 0.0, 0.0, 0.0],
    "joint_names": list(DEFAULT_JOINT_NAMES),
    "geometry_file": "",
    "joint_range": [v for limits in ak.JOINT_RANGE for v in limits],
    "torque_limit": 50.0,
    "command_mode": "position",
    "kp": 0.0,
    "kd": 0.0,
    "stale_timeout": 0.05,
    "diagnostic_period": 1.0,
}
MODES = {"position": MotorCtrl.MODE_POSITION, "impedance": MotorCtrl.MODE_IMPEDANCE}
LEVEL = {OK: DiagnosticStatus.OK, STALE: DiagnosticStatus.STALE, SKIPPED: DiagnosticStatus.WARN}
# A publication sequence number the middleware does not fill in.
NO_SEQUENCE = (None, 0, (1 << 64) - 1)


def load_geometry(path: str) -> Any:
    """The lengths of a TOML or JSON file (None: the default geometry), or a ConfigError."""
    if not path:
        return None
    try:
        return ak.Geometry.load(path)
    except ak.GeometryError as e:  # its line names the file as the report's option does
        raise ConfigError(str(e).replace("--geometry ", "geometry_file: ", 1)) from None


class AnkleStatePublisher(Node):
    def __init__(self, **kwargs: Any) -> None:
        super().__init__(NAME, **kwargs)
        for name, default in PARAMETERS.items():
            try:
                self.declare_parameter(name, default)
            except InvalidParameterTypeException:
                given = self._parameter_overrides[name].value
                raise ConfigError(f"{name}: {given!r} must have the type of its default {default!r}") from None
        unknown = sorted(name for name in self._parameter_overrides if name not in PARAMETERS
                         and name != "use_sim_time" and not name.startswith("qos_overrides."))
        if unknown:
            raise ConfigError(f"unknown parameter {unknown[0]!r}; the parameters are {', '.join(PARAMETERS)}")
        p = {name: self.get_parameter(name).value for name in PARAMETERS}
        cranks = cranks_of(p["crank_names"], p["crank_ids"], p["crank_signs"], p["crank_offsets"])
        self.joint_names = joint_names_of(p["joint_names"])
        if p["command_mode"] not in MODES:
            raise ConfigError(f"command_mode: {p['command_mode']!r} is not one of {', '.join(MODES)}")
        for name in ("stale_timeout", "diagnostic_period"):
            if not p[name] > 0:
                raise ConfigError(f"{name}: {p[name]!r} must be positive (s)")
        limits = p["joint_range"]
        if len(limits) != 4:
            raise ConfigError(f"joint_range: needs 4 values (pitch lower, upper, roll lower, upper) in rad, "
                              f"got {len(limits)}")
        self.bridge = Bridge(cranks, load_geometry(p["geometry_file"]), p["torque_limit"],
                             (tuple(limits[:2]), tuple(limits[2:])))
        self.mode, self.kp, self.kd = MODES[p["command_mode"]], float(p["kp"]), float(p["kd"])
        self.stale_timeout, self.period = float(p["stale_timeout"]), float(p["diagnostic_period"])

        # The status of each crank in the message at hand, None where it has none.
        self._none: List[Optional[MotorStatus]] = [None] * 4
        self._found = list(self._none)
        self._ids = [c.id if c.id >= 0 else 0 for c in cranks]
        self._last_input = time.monotonic()
        self._last_stamp = (-1, 0)
        # Motor statuses never answered: gaps in the publisher's sequence numbers, counted while
        # one publisher sends (two publishers' numbers interleave). The timer refreshes the count.
        self._status_publishers = 0
        self._last_sequence: Optional[int] = None
        self._skipped = self._received = 0  # since the last array
        self._total = [0, 0]  # received, skipped since the start
        # One JointState, refilled for each message (publishing copies it out), unchecked: every
        # value it gets is a float the node computed or a joint name checked at start, and the
        # checks would cost as much as the estimate.
        self._out = JointState(check_fields=False)
        # Diagnostics: the reason now of each entry, how often each reason came since the last
        # array, when the last array went out.
        self._entries = [f"{NAME}: {leg} ankle" for leg in LEGS] + [f"{NAME}: commands", f"{NAME}: motor_states"]
        self._reason: List[str] = [OK] * 4
        self._detail: List[str] = ["", "", "", "no motor status yet"]
        self._counts: List[Dict[str, int]] = [{} for _ in self._entries]
        self._last_diagnostics = -float("inf")
        self._pending = False

        self.joint_pub = self.create_publisher(JointState, "joint_states", 10)
        self.command_pub = self.create_publisher(CmdMotorCtrl, "motor_commands", 10)
        self.diagnostic_pub = self.create_publisher(DiagnosticArray, "/diagnostics", 10)
        self.status_sub = self.create_subscription(MotorStatusMsg, "motor_states", self.on_status,
                                                   qos_profile_sensor_data)
        self.create_subscription(JointState, "joint_command", self.on_joint_command, QoSProfile(depth=10))
        self.create_subscription(JointTrajectoryPoint, "joint_command_point", self.on_point, QoSProfile(depth=10))
        # Often enough to notice a silent input and to send a held-back change on time.
        self.create_timer(min(self.stale_timeout, self.period / 10), self.on_timer)

    # ---- crank statuses to joint states ----

    def on_status(self, msg: MotorStatusMsg, info: Dict[str, Any]) -> None:
        stamp = (msg.stamp.sec, msg.stamp.nanosec)
        self._last_input = time.monotonic()
        self.count_skipped(info.get("publication_sequence_number"))
        if stamp != (0, 0):
            if stamp <= self._last_stamp:  # late: a newer reading has been published already
                for leg in (0, 1):
                    self.report(leg, STALE, "motor status older than the last one")
                self.flush_diagnostics()
                return
            self._last_stamp = stamp
        bridge, found = self.bridge, self._found
        found[:] = self._none
        for status in msg.status:
            k = bridge.slot(status.name, status.id)
            if k >= 0:
                found[k] = status
                self._ids[k] = status.id
        out = self._out
        out.header.stamp = msg.stamp if stamp != (0, 0) else self.get_clock().now().to_msg()
        names: List[str] = []
        position: List[float] = []
        velocity: List[float] = []
        effort: List[float] = []
        for leg in (0, 1):
            one, two = found[2 * leg], found[2 * leg + 1]
            cranks = bridge.cranks[2 * leg:2 * leg + 2]
            if one is None or two is None:
                missing = [c.name for c, s in zip(cranks, (one, two)) if s is None]
                self.report(leg, STALE, f"{' and '.join(missing)} not in the last motor status")
                continue
            if one.error_code or two.error_code:
                self.report(leg, MOTOR_ERROR, "error code " + ", ".join(
                    f"{c.name} {s.error_code}" for c, s in zip(cranks, (one, two)) if s.error_code))
                continue
            state = bridge.estimate(leg, (one.position, two.position), (one.velocity, two.velocity),
                                    (one.torque, two.torque))
            if state.reason != OK:
                self.report(leg, state.reason, f"motor positions {cranks[0].name} {one.position!r}, "
                            f"{cranks[1].name} {two.position!r}")
                continue
            self.report(leg, OK, "")
            assert state.q is not None and state.rate is not None and state.torque is not None
            names += self.joint_names[2 * leg:2 * leg + 2]
            position += state.q.tolist()
            velocity += state.rate.tolist()
            effort += state.torque.tolist()
        if names:
            out.name, out.position, out.velocity, out.effort = names, position, velocity, effort
            self.joint_pub.publish(out)
        self.flush_diagnostics()

    def count_skipped(self, sequence: Optional[int]) -> None:
        """Note the motor statuses that never reached on_status, from the gap in the publisher's
        sequence numbers before this one; the entry says how many since the last array."""
        last, self._last_sequence = self._last_sequence, sequence
        self._received += 1
        if self._status_publishers != 1:  # not yet refreshed by the timer, or truly not one
            self._status_publishers = self.status_sub.get_publisher_count()
        self._total[0] += 1
        if sequence in NO_SEQUENCE or self._status_publishers != 1:
            why = "the middleware gives no sequence numbers" if sequence in NO_SEQUENCE else \
                f"{self._status_publishers} publishers"
            self.report(3, OK, f"skipped motor statuses not counted: {why}")
            self._last_sequence = None  # another publisher's number is no base for a gap
            return
        if last is not None and last not in NO_SEQUENCE and sequence > last + 1:
            self._skipped += sequence - last - 1
            self._total[1] += sequence - last - 1
        if self._skipped:
            self.report(3, SKIPPED, f"{self._skipped} of {self._skipped + self._received} motor statuses "
                        "never answered since the last report: lost, or replaced while the node was busy "
                        "(it falls behind its input)")
        else:
            self.report(3, OK, f"every motor status answered ({self._received} since the last report)")

    def on_timer(self) -> None:
        self._status_publishers = self.status_sub.get_publisher_count()
        if time.monotonic() - self._last_input > self.stale_timeout:
            for leg in (0, 1):
                self.report(leg, STALE, f"no motor status for {self.stale_timeout:g} s")
        self.flush_diagnostics()

    # ---- joint targets to crank commands ----

    def on_joint_command(self, msg: JointState) -> None:
        self.command(msg.name, msg.position, msg.velocity, msg.effort, msg.header.stamp)

    def on_point(self, msg: JointTrajectoryPoint) -> None:
        self.command(self.joint_names, msg.positions, msg.velocities, msg.effort, None)

    def command(self, names: Sequence[str], positions: Sequence[float], rates: Sequence[float],
                torques: Sequence[float], stamp: Any) -> None:
        """Crank commands of every leg a target names, or none at all: a target with any leg
        refused is refused whole, so the legs never move to half of it."""
        legs, why = targets_by_leg(names, self.joint_names, positions, rates, torques)
        cmds: List[MotorCtrl] = []
        for leg, (q, rate, torque) in legs.items():
            result = self.bridge.command(leg, q, rate, torque)
            if result.reason != OK:
                why = (f"{result.reason}: {LEGS[leg]} target pitch {q[0]!r}, roll {q[1]!r}, "
                       f"torques {torque.tolist()!r}; no leg commanded")
                break
            assert result.position is not None and result.rate is not None and result.torque is not None
            for limb in (0, 1):
                k = 2 * leg + limb
                cmds.append(MotorCtrl(name=self.bridge.cranks[k].name, id=self._ids[k], mode=self.mode,
                                      position=float(result.position[limb]), velocity=float(result.rate[limb]),
                                      torque=float(result.torque[limb]), kp=self.kp, kd=self.kd))
        if why != OK:
            reason, _, detail = why.partition(": ")
            self.report(2, reason, detail, force=True)
            self.flush_diagnostics()
            return
        out = CmdMotorCtrl(cmds=cmds)
        out.stamp = stamp if stamp is not None and (stamp.sec or stamp.nanosec) else self.get_clock().now().to_msg()
        self.command_pub.publish(out)
        self.report(2, OK, "")
        self.flush_diagnostics()

    # ---- diagnostics ----

    def report(self, entry: int, reason: str, detail: str, force: bool = False) -> None:
        """Note an entry's reason now. A change (or a refused command, force) goes out with the
        next array within a tenth of the period, the rest once a period, with how often each
        reason came meanwhile."""
        counts = self._counts[entry]
        counts[reason] = counts.get(reason, 0) + 1
        if reason != self._reason[entry] or force:
            self._pending = True
        self._reason[entry], self._detail[entry] = reason, detail

    def flush_diagnostics(self) -> None:
        wait = time.monotonic() - self._last_diagnostics
        if wait < self.period and not (self._pending and wait >= self.period / 10):
            return
        self._pending = False
        now = time.monotonic()
        self._last_diagnostics = now
        array = DiagnosticArray()
        array.header.stamp = self.get_clock().now().to_msg()
        self._skipped = self._received = 0
        for entry, name in enumerate(self._entries):
            reason = self._reason[entry]
            counts = self._counts[entry]
            status = DiagnosticStatus(name=name, hardware_id=NAME, level=LEVEL.get(reason, DiagnosticStatus.ERROR),
                                      message=reason if not self._detail[entry] else f"{reason}: {self._detail[entry]}")
            # The input's values are its totals since the start, the others' how often each reason came.
            values = {"received": self._total[0], "skipped": self._total[1]} if entry == 3 else counts
            status.values = [KeyValue(key=k, value=str(v)) for k, v in sorted(values.items())]
            array.status.append(status)
            counts.clear()
        self.diagnostic_pub.publish(array)


def without_location(error: Exception) -> str:
    """An rcl error's text without the source file and line rcl appends (", at file.c:123")."""
    return re.sub(r", at \S+:\d+", "", str(error)).strip()


def start_ros(args: Optional[List[str]]) -> Optional[str]:
    """rclpy.init, or the one line why it failed. rcl dumps its error state on standard error
    (file descriptor 2) before rclpy raises; that text is held back, and shown only if the start
    succeeds, so a failure is the one line alone."""
    sys.stderr.flush()
    try:
        held = tempfile.TemporaryFile()
        saved = os.dup(2)
    except OSError:  # nowhere to hold it: start without holding anything back
        held, saved = None, -1
    started = False
    try:
        if held is not None:
            os.dup2(held.fileno(), 2)
        try:
            rclpy.init(args=args)
            started = True
        except Exception as e:  # rclpy's: RCLError and what its argument and context checks raise
            why = without_location(e)
            if "logging" in why:
                why += " (rcl writes its log files under ROS_LOG_DIR, else ROS_HOME/log, else HOME/.ros/log: set one)"
            return why
    finally:
        if held is not None:
            os.dup2(saved, 2)
            os.close(saved)
            held.seek(0)
            text = held.read()
            held.close()
            if text and started:
                sys.stderr.buffer.write(text)
                sys.stderr.flush()
    return None


def main(args: Optional[List[str]] = None) -> int:
    """Run the node until shut down. What stops it at start (a parameter that cannot work, bad
    ROS arguments: exit status 2; an environment in which ROS 2 cannot start, such as a shell
    without HOME: 1) is one line on standard error."""
    why = start_ros(args)
    if why is not None:
        # rcl parses the --ros-args inside its init: those faults are the user's input.
        bad_input = "arguments" in why or "parse" in why
        print(f"{NAME}: ROS 2 did not start: {why}", file=sys.stderr)
        rclpy.try_shutdown()  # a context rcl made before its logging failed
        return 2 if bad_input else 1
    try:
        try:
            node = AnkleStatePublisher()
        except ConfigError as e:
            print(f"{NAME}: {e}", file=sys.stderr)
            return 2
        except (RCLError, NameValidationException) as e:  # a remapped name, the middleware
            print(f"{NAME}: the node did not start: {without_location(e)}", file=sys.stderr)
            return 1
        # The default executor: rclpy's events executor (experimental in Jazzy) costs less per
        # message but does not stop on SIGINT or SIGTERM.
        try:
            rclpy.spin(node)
        except (KeyboardInterrupt, ExternalShutdownException):
            pass
        finally:
            node.destroy_node()
        return 0
    finally:
        rclpy.try_shutdown()
