"""ankle_state_publisher: crank motor statuses to the ankles' joint states, joint targets to crank
commands, and a diagnostic instead of a position wherever there is no pose.

Reference values come from the independent closed-chain model of tests/kinematics (crank angles
by circle-sphere intersection, Jacobians by central differences), on a geometry that differs from
the default by a millimetre, with motors mounted reversed and offset: first on the bridge alone,
then through a live graph (a publisher of motor statuses along a known pose trajectory, the node,
a subscriber comparing the joint states with the trajectory)."""
import math
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import ankle_kinematics as ak
from peers import graph_env

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / 'kinematics'))
from closed_chain import CRANK_OFFSET, DEFAULT, Ankle  # noqa: E402

from ankle_state_publisher.bridge import (Bridge, ConfigError, cranks_of,  # noqa: E402
                                          targets_by_leg)

DOMAIN = 73
NODE = ROOT / 'install' / 'lib' / 'brivel_ankle' / 'ankle_state_publisher'
LENGTHS = {'OA1_l': 291.0, 'C2P2_r': 219.0}  # a millimetre off the default: the network is far off
NAMES = ['left_crank_1', 'left_crank_2', 'right_crank_1', 'right_crank_2']
SIGNS = [1.0, -1.0, -1.0, 1.0]
OFFSETS = [0.3, -1.2, 0.0, 2.5]
JOINTS = ['left_ankle_pitch', 'left_ankle_roll', 'right_ankle_pitch', 'right_ankle_roll']
H = 1e-6


@pytest.fixture(scope='module')
def models():
    """The closed-chain model of each leg on the test geometry."""
    return [Ankle(leg, {k: LENGTHS.get(k + s, v) for k, v in DEFAULT.items()})
            for leg, s in (('left', '_l'), ('right', '_r'))]


def crank_rates(model, q, rate):
    """Crank angle rates (2,) of a joint motion, by central differences of the model."""
    q = np.asarray(q, float).reshape(1, 2)
    return ((model.cranks(q + H * rate) - model.cranks(q - H * rate)) / (2 * H))[0]


def jacobian(model, q):
    return np.stack([crank_rates(model, q, e) for e in np.eye(2)], axis=1)


def motors(leg, model, q):
    """What the leg's two motors read at joint pose q: offset + sign * (crank angle - 0.3401)."""
    a = model.cranks(np.asarray(q, float).reshape(1, 2))[0]
    return np.array(OFFSETS[2 * leg:2 * leg + 2]) + np.array(SIGNS[2 * leg:2 * leg + 2]) * (a - CRANK_OFFSET)


POSES = [(0.0, 0.0), (0.35, 0.2), (-0.9, -0.3), (0.5, -0.3), (-0.4, 0.33)]


@pytest.fixture(scope='module')
def bridge():
    return Bridge(cranks_of(NAMES, [-1] * 4, SIGNS, OFFSETS), ak.Geometry(LENGTHS))


@pytest.mark.parametrize('leg', [0, 1])
def test_bridge_estimates_the_model_pose_its_rates_and_torques(bridge, models, leg):
    rng = np.random.default_rng(leg)
    for q in POSES:
        rate, crank_torque = rng.normal(size=2), rng.normal(scale=20, size=2)
        sign = np.array(SIGNS[2 * leg:2 * leg + 2])
        state = bridge.estimate(leg, motors(leg, models[leg], q), sign * crank_rates(models[leg], q, rate),
                                sign * crank_torque)
        assert state.reason == 'OK', q
        np.testing.assert_allclose(state.q, q, rtol=0, atol=1e-9)
        np.testing.assert_allclose(state.rate, rate, rtol=0, atol=1e-6)
        np.testing.assert_allclose(state.torque, jacobian(models[leg], q).T @ crank_torque, rtol=0, atol=1e-5)


@pytest.mark.parametrize('leg', [0, 1])
def test_bridge_commands_the_model_cranks_rates_and_torques(bridge, models, leg):
    rng = np.random.default_rng(10 + leg)
    for q in POSES:
        rate, torque = rng.normal(size=2), rng.normal(scale=10, size=2)
        cmd = bridge.command(leg, np.array(q), rate, torque)
        assert cmd.reason == 'OK', q
        sign = np.array(SIGNS[2 * leg:2 * leg + 2])
        J = jacobian(models[leg], q)
        np.testing.assert_allclose(cmd.position, motors(leg, models[leg], q), rtol=0, atol=1e-9)
        np.testing.assert_allclose(sign * cmd.rate, J @ rate, rtol=0, atol=1e-6)
        np.testing.assert_allclose(J.T @ (sign * cmd.torque), torque, rtol=0, atol=1e-5)


@pytest.mark.parametrize('leg,q,torque,reason', [
    (1, (0.4, 0.6), (0.0, 0.0), 'LIMB1_UNREACHABLE'),       # the rods cannot reach the foot
    (0, (0.1, 0.05), (400.0, 0.0), 'TORQUE_LIMIT'),         # cranks beyond +-50 N*m, never clipped
    (0, (math.nan, 0.0), (0.0, 0.0), 'NOT_FINITE'),
    (0, (0.1, 0.0), (0.0, math.inf), 'NOT_FINITE'),
])
def test_bridge_refuses_a_target_it_cannot_command(bridge, models, leg, q, torque, reason):
    cmd = bridge.command(leg, np.array(q), np.zeros(2), np.array(torque))
    assert (cmd.reason, cmd.position) == (reason, None)
    if reason == 'LIMB1_UNREACHABLE':  # the model agrees that limb 1 has no crank angle there
        assert np.isnan(models[leg].cranks(np.array([q]))[0, 0])


RANGE = ((-1.0, 0.3), (-0.5, 0.5))  # a robot whose pitch stops at 0.3 rad


@pytest.mark.parametrize('leg,q,inside', [(0, (0.35, 0.2), False), (1, (0.2, -0.1), True), (0, (-0.9, -0.3), True)])
def test_a_joint_range_bounds_what_the_bridge_estimates_and_commands(models, leg, q, inside):
    bridge = Bridge(cranks_of(NAMES, [-1] * 4, SIGNS, OFFSETS), ak.Geometry(LENGTHS), joint_range=RANGE)
    state = bridge.estimate(leg, motors(leg, models[leg], q), np.zeros(2), np.zeros(2))
    command = bridge.command(leg, np.array(q), np.zeros(2), np.zeros(2))
    if inside:
        np.testing.assert_allclose(state.q, q, rtol=0, atol=1e-9)
        np.testing.assert_allclose(command.position, motors(leg, models[leg], q), rtol=0, atol=1e-9)
    else:  # a pose beyond the joint's stop is neither read nor commanded
        assert (state.reason, command.reason) == ('NO_POSE', 'NO_POSE')


@pytest.mark.parametrize('leg', ['left', 'right'])
def test_ankle_gives_the_functions_results_bit_for_bit(leg):
    """ankle_kinematics.Ankle, the node's one-pose path, against the batch functions it stands for."""
    geometry, rng = ak.Geometry(LENGTHS), np.random.default_rng(5)
    ankle = ak.Ankle(leg, geometry, RANGE)
    q = np.column_stack([rng.uniform(-1.0, 0.6, 50), rng.uniform(-0.4, 0.4, 50)])
    qP, status = ak.actuator_positions(leg, q, geometry)
    for mine, theirs in [
        (ankle.actuator_positions(q), (qP, status)),
        (ankle.joint_positions(qP), ak.joint_positions(leg, qP, geometry=geometry, joint_range=RANGE)),
        (ankle.joint_positions(qP, exact=False), ak.joint_positions(leg, qP, False, geometry)),
        (ankle.joint_positions(qP, q0=q), ak.joint_positions(leg, qP, geometry=geometry, q0=q, joint_range=RANGE)),
        (ankle.jacobian(q), ak.jacobian(leg, q, geometry)),
    ]:
        for a, b in zip(mine, theirs):
            np.testing.assert_array_equal(a, b)
    assert {'OK', 'NO_POSE'} <= {ak.Status(s).name for s in ankle.joint_positions(qP)[1]}  # the range bites
    with pytest.raises(ValueError, match='joint_range'):
        ak.Ankle(leg, joint_range=((0.1, 0.5), (-0.3, 0.3)))


@pytest.mark.parametrize('leg,qP', [
    (0, (1.4, -1.4)),      # no pose of the mechanism closes both rods at these cranks
    (1, (math.nan, 0.0)),
])
def test_bridge_gives_no_pose_for_an_impossible_reading(bridge, models, leg, qP):
    qP = np.array(qP)
    if np.all(np.isfinite(qP)):
        assert len(models[leg].robot_poses(qP)) == 0
    motor = np.array(OFFSETS[2 * leg:2 * leg + 2]) + np.array(SIGNS[2 * leg:2 * leg + 2]) * qP
    state = bridge.estimate(leg, motor, np.zeros(2), np.zeros(2))
    assert state.reason != 'OK' and state.q is None


@pytest.mark.parametrize('change,param', [
    ({'names': NAMES[:3]}, 'crank_names'),
    ({'names': ['left_crank_1', 'left_crank_1', 'right_crank_1', 'right_crank_2']}, 'crank_names'),
    ({'names': ['x' * 33, *NAMES[1:]]}, 'crank_names'),
    ({'names': ['', *NAMES[1:]]}, 'crank_names'),
    ({'ids': [70000, -1, -1, -1]}, 'crank_ids'),
    ({'signs': [1.0, 2.0, 1.0, 1.0]}, 'crank_signs'),
    ({'offsets': [0.0, math.nan, 0.0, 0.0]}, 'crank_offsets'),
])
def test_bridge_refuses_parameters_that_cannot_work(change, param):
    given = {**dict(names=NAMES, ids=[-1] * 4, signs=SIGNS, offsets=OFFSETS), **change}
    with pytest.raises(ConfigError, match=f'^{param}: '):
        cranks_of(**given)


@pytest.mark.parametrize('names,positions,why', [
    (['left_ankle_pitch'], [0.1], 'INCOMPLETE: left_ankle_pitch without left_ankle_roll'),
    (['left_ankle_pitch', 'left_ankle_roll'], [0.1], 'INCOMPLETE: 2 names, 1 positions'),
    (['knee'], [0.1], 'INCOMPLETE: names no ankle joint'),
    (['left_ankle_roll', 'left_ankle_roll'], [0.1, 0.2], 'INCOMPLETE: a joint named twice'),
])
def test_a_malformed_target_commands_no_leg(names, positions, why):
    legs, reason = targets_by_leg(names, JOINTS, positions, [], [])
    assert legs == {} and reason.startswith(why)


def test_a_target_takes_each_leg_by_name_in_any_order():
    legs, reason = targets_by_leg(['right_ankle_roll', 'knee', 'right_ankle_pitch'], JOINTS,
                                  [0.2, 9.0, 0.1], [1.0, 9.0, 2.0], [])
    assert reason == 'OK' and list(legs) == [1]
    np.testing.assert_array_equal(np.stack(legs[1]), [[0.1, 0.2], [2.0, 1.0], [0.0, 0.0]])


# ---- the live graph ----

def start(*ros_args, python_module=False, geometry=None):
    """The node as a user starts it: its installed entry point (or python -m) with --ros-args."""
    argv = [sys.executable, '-m', 'ankle_state_publisher'] if python_module else [str(NODE)]
    params = ['-p', f'crank_signs:={SIGNS}', '-p', f'crank_offsets:={OFFSETS}',
              '-p', 'diagnostic_period:=0.5', '-p', 'stale_timeout:=0.5']
    if geometry:
        params += ['-p', f'geometry_file:={geometry}']
    return subprocess.Popen([*argv, '--ros-args', *params, *ros_args], env=graph_env(DOMAIN),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


@pytest.fixture(scope='module')
def geometry_file(tmp_path_factory):
    path = tmp_path_factory.mktemp('geometry') / 'calibrated.toml'
    path.write_text(''.join(f'{name} = {value}\n' for name, value in LENGTHS.items()))
    return path


class Graph:
    """The test's side of the graph, in a context of its own: a motor status publisher, a joint
    target publisher and subscribers of everything the node publishes."""

    def __init__(self):
        import rclpy
        from rclpy.executors import SingleThreadedExecutor
        from rclpy.qos import QoSProfile
        from brivel_msgs.msg import CmdMotorCtrl, MotorStatusMsg
        from diagnostic_msgs.msg import DiagnosticArray
        from sensor_msgs.msg import JointState
        from trajectory_msgs.msg import JointTrajectoryPoint
        self.context = rclpy.Context()
        saved = dict(os.environ)
        os.environ.update(graph_env(DOMAIN))  # the discovery range is read when the context starts
        try:
            rclpy.init(context=self.context, domain_id=DOMAIN)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        self.node = rclpy.create_node('ankle_state_test', context=self.context)
        self.executor = SingleThreadedExecutor(context=self.context)
        self.executor.add_node(self.node)
        qos = QoSProfile(depth=1000)
        self.status = self.node.create_publisher(MotorStatusMsg, 'motor_states', qos)
        self.target = self.node.create_publisher(JointState, 'joint_command', qos)
        self.point = self.node.create_publisher(JointTrajectoryPoint, 'joint_command_point', qos)
        self.joint_states, self.commands, self.diagnostics = [], [], []
        self.node.create_subscription(JointState, 'joint_states', self.joint_states.append, qos)
        self.node.create_subscription(CmdMotorCtrl, 'motor_commands', self.commands.append, qos)
        self.node.create_subscription(DiagnosticArray, '/diagnostics', self.diagnostics.append, qos)

    def spin(self, seconds=0.0, until=None, timeout=30.0):
        end = time.monotonic() + (seconds if until is None else timeout)
        while time.monotonic() < end:
            self.executor.spin_once(timeout_sec=0.01)
            if until is not None and until():
                return True
        return until is None

    def connected(self):
        pubs = (self.status, self.target, self.point)
        return all(p.get_subscription_count() >= 1 for p in pubs) and all(
            self.node.count_publishers(t) >= 1 for t in ('joint_states', 'motor_commands'))

    def close(self):
        import rclpy
        self.executor.shutdown()
        self.node.destroy_node()
        rclpy.shutdown(context=self.context)


def status_msg(k, readings, skip=()):
    """A MotorStatusMsg stamped with index k: the four cranks' (position, velocity, torque)."""
    from brivel_msgs.msg import MotorStatus, MotorStatusMsg
    msg = MotorStatusMsg()
    msg.stamp.sec, msg.stamp.nanosec = 100 + k // 1000, (k % 1000) * 1_000_000
    msg.status = [MotorStatus(name='left_knee', id=3, position=9.0)] + [
        MotorStatus(name=name, id=20 + i, position=float(p), velocity=float(v), torque=float(t), enabled=True)
        for i, (name, (p, v, t)) in enumerate(zip(NAMES, readings)) if i not in skip]
    return msg


def index_of(stamp):
    return (stamp.sec - 100) * 1000 + stamp.nanosec // 1_000_000


def answered(graph, k):
    """The joint states the node published for reading k."""
    return [m for m in graph.joint_states if index_of(m.header.stamp) == k]


def trajectory(n):
    """Joint poses (n, 4) and rates along a smooth path through the workspace, both legs."""
    t = np.linspace(0.0, 1.0, n)
    w = 2 * math.pi
    q = np.stack([-0.3 + 0.5 * np.sin(w * t), 0.25 * np.sin(1.7 * w * t),
                  -0.25 - 0.5 * np.sin(w * t), -0.28 * np.cos(1.3 * w * t)], axis=1)
    rate = np.stack([0.5 * w * np.cos(w * t), 0.25 * 1.7 * w * np.cos(1.7 * w * t),
                     -0.5 * w * np.cos(w * t), 0.28 * 1.3 * w * np.sin(1.3 * w * t)], axis=1)
    return q, rate


@pytest.fixture(scope='module')
def live(geometry_file):
    node = start(python_module=True, geometry=geometry_file)
    graph = Graph()
    try:
        assert graph.spin(until=graph.connected, timeout=30), 'the node never joined the graph: ' + (
            node.stderr.read() if node.poll() is not None else '')
        # Matched on our side is not yet matched on the node's, where a best-effort reading sent
        # too early is lost: readings (stamped before the tests' own) until one comes back.
        for k in range(-1000, -900):
            graph.status.publish(status_msg(k, [(o, 0.0, 0.0) for o in OFFSETS]))
            if graph.spin(until=lambda: graph.joint_states, timeout=0.2):
                break
        assert graph.joint_states, 'the node never answered a reading'
        graph.spin(1.0)  # the answers to the other warm-up readings
        graph.joint_states.clear()
        yield graph
    finally:
        graph.close()
        node.send_signal(signal.SIGINT)
        try:
            node.wait(15)
        except subprocess.TimeoutExpired:
            node.kill()
            node.wait()


N = 200


def test_joint_states_follow_the_trajectory_to_1e_9_rad(live, models):
    q, rate = trajectory(N)
    torque = np.random.default_rng(3).normal(scale=20, size=(N, 4))  # at the cranks
    sign = np.array(SIGNS)
    for k in range(N):
        readings = []
        for leg in (0, 1):
            pose, cols = q[k, 2 * leg:2 * leg + 2], slice(2 * leg, 2 * leg + 2)
            readings += zip(motors(leg, models[leg], pose),
                            sign[cols] * crank_rates(models[leg], pose, rate[k, cols]), sign[cols] * torque[k, cols])
        # In step with the node: its input keeps only the latest readings (a sensor's QoS), and
        # every pose of the trajectory is to be compared.
        live.status.publish(status_msg(k, readings))
        assert live.spin(until=lambda: answered(live, k), timeout=10), f'no joint state for {k}'
    got = {index_of(m.header.stamp): m for m in live.joint_states}
    assert sorted(got) == list(range(N))
    worst = 0.0
    for k, msg in got.items():
        assert list(msg.name) == JOINTS, (k, q[k], live.diagnostics[-1])
        worst = max(worst, float(np.max(np.abs(np.array(msg.position) - q[k]))))
        np.testing.assert_allclose(msg.velocity, rate[k], rtol=0, atol=1e-6)
        expected = [jacobian(models[leg], q[k, 2 * leg:2 * leg + 2]).T @ torque[k, 2 * leg:2 * leg + 2]
                    for leg in (0, 1)]
        np.testing.assert_allclose(msg.effort, np.concatenate(expected), rtol=0, atol=1e-5)
    print(f'worst joint position error over {len(got)} joint states: {worst:.3g} rad')
    assert worst <= 1e-9
    # No reason but OK (or STALE, should the publisher stall) came for either ankle meanwhile.
    reasons = {v.key for a in live.diagnostics for s in a.status if s.name.endswith(' ankle') for v in s.values}
    assert reasons <= {'OK', 'STALE'}, reasons
    # In step, every reading was answered, and the node says so.
    inputs = [s.message for a in live.diagnostics for s in a.status if s.name.endswith('motor_states')]
    assert inputs and all(m.startswith('OK: every motor status answered') or m == 'OK: no motor status yet'
                          for m in inputs), set(inputs)


@pytest.mark.parametrize('what,left,skip,reason', [
    ('impossible', (1.4, -1.4), (), 'NO_POSE'),
    ('not a number', (math.nan, 0.0), (), 'NOT_FINITE'),
    ('a crank missing', (0.0, 0.0), (1,), 'STALE'),
])
def test_a_leg_without_a_pose_is_left_out_and_diagnosed(live, models, what, left, skip, reason):
    k = {'impossible': 1000, 'not a number': 2000, 'a crank missing': 3000}[what]
    readings = [(OFFSETS[i] + SIGNS[i] * left[i], 0.0, 0.0) for i in (0, 1)]
    readings += [(p, 0.0, 0.0) for p in motors(1, models[1], (0.1, 0.1))]
    if reason == 'NO_POSE':
        assert len(models[0].robot_poses(np.array(left))) == 0
    live.diagnostics.clear()
    live.status.publish(status_msg(k, readings, skip))
    found = lambda: [s for a in live.diagnostics for s in a.status if s.name.endswith('left ankle')
                     and s.message.startswith(reason)]
    assert live.spin(until=found, timeout=5), [(s.name, s.message) for a in live.diagnostics for s in a.status]
    assert ord(found()[0].level) >= 2  # ERROR or STALE
    assert live.spin(until=lambda: answered(live, k), timeout=5)
    mine = answered(live, k)
    assert len(mine) == 1 and list(mine[0].name) == JOINTS[2:], 'the right leg alone'
    np.testing.assert_allclose(mine[0].position, [0.1, 0.1], rtol=0, atol=1e-9)
    # Back to a good reading: the diagnostic says OK again; with no reading after it for
    # stale_timeout, STALE.
    live.diagnostics.clear()
    live.status.publish(status_msg(k + 1, [(p, 0, 0) for leg in (0, 1) for p in motors(leg, models[leg], (0, 0))]))
    for level, words in ((0, 'OK'), (3, 'STALE: no motor status for 0.5 s')):
        assert live.spin(until=lambda: [s for a in live.diagnostics for s in a.status if s.name.endswith('left ankle')
                                        and ord(s.level) == level and s.message == words], timeout=5), words


def test_joint_targets_become_crank_commands(live, models):
    from sensor_msgs.msg import JointState
    from trajectory_msgs.msg import JointTrajectoryPoint
    q, rate, torque = np.array([0.2, -0.1, -0.5, 0.2]), np.array([0.3, -0.2, 0.1, 0.4]), np.array([20.0, -5, 8, 3])
    live.commands.clear()
    live.target.publish(JointState(name=JOINTS[::-1], position=q[::-1].tolist(), velocity=rate[::-1].tolist(),
                                   effort=torque[::-1].tolist()))
    live.point.publish(JointTrajectoryPoint(positions=q.tolist(), velocities=rate.tolist(), effort=torque.tolist()))
    assert live.spin(until=lambda: len(live.commands) >= 2, timeout=10)
    sign = np.array(SIGNS)
    for msg in live.commands:
        assert [c.name for c in msg.cmds] == NAMES
        assert {c.mode for c in msg.cmds} == {1}  # position mode, the default
        position = np.array([c.position for c in msg.cmds])
        velocity = np.array([c.velocity for c in msg.cmds])
        crank_torque = sign * np.array([c.torque for c in msg.cmds])
        for leg in (0, 1):
            cols = slice(2 * leg, 2 * leg + 2)
            J = jacobian(models[leg], q[cols])
            np.testing.assert_allclose(position[cols], motors(leg, models[leg], q[cols]), rtol=0, atol=1e-9)
            np.testing.assert_allclose(sign[cols] * velocity[cols], J @ rate[cols], rtol=0, atol=1e-6)
            np.testing.assert_allclose(J.T @ crank_torque[cols], torque[cols], rtol=0, atol=1e-5)


def test_an_unreachable_target_is_refused_whole_and_diagnosed(live):
    from sensor_msgs.msg import JointState
    live.commands.clear()
    live.diagnostics.clear()
    # The left leg's target is fine, the right one's limb 1 cannot reach: neither leg moves.
    live.target.publish(JointState(name=JOINTS, position=[0.1, 0.0, 0.4, 0.6]))
    found = lambda: [s for a in live.diagnostics for s in a.status
                     if s.name.endswith('commands') and s.message.startswith('LIMB1_UNREACHABLE')]
    assert live.spin(until=found, timeout=5), [(s.name, s.message) for a in live.diagnostics for s in a.status]
    live.spin(0.3)
    assert live.commands == []


def input_totals(graph):
    """The node's last (received, skipped) motor status totals."""
    for array in reversed(graph.diagnostics):
        for s in array.status:
            if s.name.endswith('motor_states'):
                values = {v.key: int(v.value) for v in s.values}
                return values['received'], values['skipped']
    return None


def test_readings_faster_than_the_node_are_counted_as_skipped(live, models):
    """A burst of readings as fast as Python publishes them: what the node does not answer (its
    best-effort input keeps the latest few) is counted, never dropped silently: answered +
    skipped = sent. (The last of the live tests: its stamps are the latest.)"""
    live.diagnostics.clear()
    assert live.spin(until=lambda: input_totals(live), timeout=5)
    received, skipped = input_totals(live)
    live.joint_states.clear()
    sent = 400
    readings = [(p, 0.0, 0.0) for leg in (0, 1) for p in motors(leg, models[leg], (0.1, -0.1))]
    for k in range(sent):
        live.status.publish(status_msg(6000 + k, readings))
    done = lambda: (t := input_totals(live)) and t[0] - received + t[1] - skipped == sent
    assert live.spin(until=done, timeout=10), (input_totals(live), received, skipped, len(live.joint_states))
    now = input_totals(live)
    print(f'{sent} readings in a burst: {now[0] - received} answered, {now[1] - skipped} skipped')
    # What the node received it answered; the answers reach us through its keep-last publisher,
    # which may drop the oldest for a subscriber that falls behind in a burst: at most that many.
    answers = lambda: {index_of(m.header.stamp) for m in live.joint_states} & set(range(6000, 6000 + sent))
    live.spin(until=lambda: len(answers()) >= now[0] - received, timeout=3)
    assert 0 < len(answers()) <= now[0] - received
    if now[1] > skipped:
        assert any(s.message.startswith('SKIPPED: ') and ord(s.level) == 1 for a in live.diagnostics
                   for s in a.status if s.name.endswith('motor_states'))


@pytest.mark.parametrize('args,words', [
    (['-p', 'geometry_file:=/nonexistent/calibrated.toml'], 'geometry_file: /nonexistent/calibrated.toml'),
    (['-p', 'crank_name:=[a,b,c,d]'], "unknown parameter 'crank_name'"),
    (['-p', 'crank_names:=[left_crank_1,left_crank_1,right_crank_1,right_crank_2]'], "crank_names: 'left_crank_1' names two"),
    (['-p', 'command_mode:=torque'], 'command_mode:'),
    (['-p', 'crank_signs:=[1,1,1,1]'], 'crank_signs'),
    (['-p', 'joint_range:=[0.1, 0.5, -0.3, 0.3]'], 'joint_range: must hold the zero pose'),
])
@pytest.mark.parametrize('python_module', [False, True], ids=['entry point', 'python -m'])
def test_a_wrong_parameter_stops_the_node_with_one_line(args, words, python_module):
    node = start(*args, python_module=python_module)
    out, err = node.communicate(timeout=60)
    assert node.returncode == 2, err
    lines = err.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith('ankle_state_publisher: ') and words in lines[0], err


@pytest.mark.parametrize('env,status,words', [
    ({'HOME': None}, 1, 'ROS 2 did not start: failed to initialize logging'),
    ({'ROS_DOMAIN_ID': 'seven'}, 1, 'ROS 2 did not start: failed to initialize rcl: ROS_DOMAIN_ID'),
    ({'extra': ['-p']}, 2, "ROS 2 did not start: failed to initialize rcl: Couldn't parse trailing -p"),
])
def test_where_ros_cannot_start_the_node_stops_with_one_line(env, status, words):
    """A shell without HOME (no place for rcl's log), a domain that is not a number, bad ROS
    arguments: one line, no traceback and none of rcl's error dumps."""
    run_env = graph_env(DOMAIN)
    for name, value in env.items():
        if name != 'extra':
            run_env.pop(name, None) if value is None else run_env.update({name: value})
    for name in ('ROS_LOG_DIR', 'ROS_HOME'):
        run_env.pop(name, None)
    run = subprocess.run([str(NODE), '--ros-args', *env.get('extra', [])], env=run_env, capture_output=True,
                         text=True, timeout=60)
    lines = run.stderr.strip().splitlines()
    assert run.returncode == status, run.stderr
    assert len(lines) == 1 and lines[0].startswith('ankle_state_publisher: ') and words in lines[0], run.stderr
