"""ankle_state_publisher on a live graph: crank motor statuses to the ankles' joint states, joint
targets to crank commands, and a diagnostic instead of a position wherever there is no pose.

Reference values come from the independent closed-chain model of tests/kinematics (crank angles
by circle-sphere intersection, Jacobians by central differences), on a geometry that differs from
the default by a millimetre, with motors mounted reversed and offset: a publisher of motor
statuses along a known pose trajectory, the node, a subscriber comparing the joint states with the
trajectory. Then what the node must never do: be held back by a status from the future, command
while inactive, take a parameter it cannot use, allocate in its steady state."""
import math
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

from peers import graph_env

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / 'kinematics'))
from closed_chain import CRANK_OFFSET, DEFAULT, Ankle  # noqa: E402

DOMAIN = 73
OWN = 76  # the tests that start a node of their own, apart from the shared one
NODE = ROOT / 'install' / 'lib' / 'brivel_ankle' / 'ankle_state_publisher'
PARAMS_FILE = ROOT / 'install' / 'share' / 'brivel_ankle' / 'config' / 'ankle_state_publisher.yaml'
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


def start(*ros_args, geometry=None, env=None, domain=DOMAIN):
    """The node as a user starts it, with --ros-args: the test's motor mounting, short periods."""
    params = ['-p', f'crank_signs:={SIGNS}', '-p', f'crank_offsets:={OFFSETS}',
              '-p', 'diagnostic_period:=0.5', '-p', 'stale_timeout:=0.5']
    if geometry:
        params += ['-p', f'geometry_file:={geometry}']
    return subprocess.Popen([str(NODE), '--ros-args', *params, *ros_args], env=env or graph_env(domain),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def stop(node):
    node.send_signal(signal.SIGINT)
    try:
        return node.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        node.kill()
        return node.communicate()


@pytest.fixture(scope='module')
def geometry_file(tmp_path_factory):
    path = tmp_path_factory.mktemp('geometry') / 'calibrated.toml'
    path.write_text(''.join(f'{name} = {value}\n' for name, value in LENGTHS.items()))
    return path


class Graph:
    """The test's side of the graph, in a context of its own: a motor status publisher, joint
    target publishers and subscribers of everything the node publishes."""

    def __init__(self, domain=DOMAIN):
        import rclpy
        from rclpy.executors import SingleThreadedExecutor
        from rclpy.qos import QoSProfile
        from brivel_msgs.msg import CmdMotorCtrl, MotorStatusMsg
        from diagnostic_msgs.msg import DiagnosticArray
        from sensor_msgs.msg import JointState
        from trajectory_msgs.msg import JointTrajectoryPoint
        self.context = rclpy.Context()
        saved = dict(os.environ)
        os.environ.update(graph_env(domain))  # the discovery range is read when the context starts
        try:
            rclpy.init(context=self.context, domain_id=domain)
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

    def call(self, type_, name, request, timeout=10.0):
        """A service call to the node, its response (None where none came). One client per
        service, kept: a new one's first request may go out before the node has matched it."""
        clients = self.__dict__.setdefault('clients', {})
        if name not in clients:
            clients[name] = self.node.create_client(type_, name)
            if not clients[name].wait_for_service(timeout_sec=timeout):
                return None
            self.spin(0.3)
        future = clients[name].call_async(request)
        self.spin(until=future.done, timeout=timeout)
        return future.result()

    def until_said(self, publisher, msg, suffix, words, timeout=10.0):
        """Publishes msg every half second until an entry ending in suffix says words: the
        node's side of a new subscription may match a little after ours."""
        found = lambda: [s for s in self.entries(suffix) if s.message.startswith(words)]
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            publisher.publish(msg)
            if self.spin(until=found, timeout=0.5):
                return found()
        return []

    def entries(self, suffix):
        """Every diagnostic status so far whose name ends with suffix."""
        return [s for a in self.diagnostics for s in a.status if s.name.endswith(suffix)]

    def close(self):
        import rclpy
        self.executor.shutdown()
        self.node.destroy_node()
        rclpy.shutdown(context=self.context)


def status_msg(k, readings, skip=(), stamp=None):
    """A MotorStatusMsg stamped with index k: the four cranks' (position, velocity, torque)."""
    from brivel_msgs.msg import MotorStatus, MotorStatusMsg
    msg = MotorStatusMsg()
    msg.stamp.sec, msg.stamp.nanosec = stamp or (100 + k // 1000, (k % 1000) * 1_000_000)
    msg.status = [MotorStatus(name='left_knee', id=3, position=9.0)] + [
        MotorStatus(name=name, id=20 + i, position=float(p), velocity=float(v), torque=float(t), enabled=True)
        for i, (name, (p, v, t)) in enumerate(zip(NAMES, readings)) if i not in skip]
    return msg


def index_of(stamp):
    return (stamp.sec - 100) * 1000 + stamp.nanosec // 1_000_000


def answered(graph, k):
    """The joint states the node published for reading k."""
    return [m for m in graph.joint_states if index_of(m.header.stamp) == k]


def at_rest(models, q=(0.0, 0.0)):
    """Readings of both legs at one pose, at rest."""
    return [(p, 0.0, 0.0) for leg in (0, 1) for p in motors(leg, models[leg], q)]


def trajectory(n):
    """Joint poses (n, 4) and rates along a smooth path through the workspace, both legs."""
    t = np.linspace(0.0, 1.0, n)
    w = 2 * math.pi
    q = np.stack([-0.3 + 0.5 * np.sin(w * t), 0.25 * np.sin(1.7 * w * t),
                  -0.25 - 0.5 * np.sin(w * t), -0.28 * np.cos(1.3 * w * t)], axis=1)
    rate = np.stack([0.5 * w * np.cos(w * t), 0.25 * 1.7 * w * np.cos(1.7 * w * t),
                     -0.5 * w * np.cos(w * t), 0.28 * 1.3 * w * np.sin(1.3 * w * t)], axis=1)
    return q, rate


def joined(graph, node, first=-1000):
    """Waits until the node answers a reading (matched on our side is not yet matched on the
    node's, where a best-effort reading sent too early is lost)."""
    assert graph.spin(until=graph.connected, timeout=30), 'the node never joined the graph: ' + (
        node.stderr.read() if node.poll() is not None else '')
    for k in range(first, first + 100):
        graph.status.publish(status_msg(k, [(o, 0.0, 0.0) for o in OFFSETS]))
        if graph.spin(until=lambda: graph.joint_states, timeout=0.2):
            break
    assert graph.joint_states, 'the node never answered a reading'
    graph.spin(1.0)  # the answers to the other warm-up readings
    graph.joint_states.clear()


@pytest.fixture(scope='module')
def live(geometry_file):
    node = start(geometry=geometry_file)
    graph = Graph()
    try:
        joined(graph, node)
        yield graph
    finally:
        graph.close()
        out, err = stop(node)
        assert node.returncode == 0, err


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
    reasons = {v.key for s in live.entries(' ankle') for v in s.values}
    assert reasons <= {'OK', 'STALE'}, reasons
    # In step, every reading was answered, and the node says so.
    inputs = [s.message for s in live.entries('motor_states')]
    assert inputs and all(m.startswith('OK: every motor status answered') or m in (
        'OK: no motor status yet', 'OK: no motor status since the last report') for m in inputs), set(inputs)


@pytest.mark.parametrize('what,left,skip,reason', [
    ('impossible', (1.4, -1.4), (), 'NO_POSE'),
    ('not a number', (math.nan, 0.0), (), 'NOT_FINITE'),
    ('a crank missing', (0.0, 0.0), (1,), 'STALE'),
    ('rates beyond a double', None, (), 'NOT_FINITE'),  # finite readings whose joint rates overflow
])
def test_a_leg_without_a_pose_is_left_out_and_diagnosed(live, models, what, left, skip, reason):
    k = {'impossible': 1000, 'not a number': 2000, 'a crank missing': 3000, 'rates beyond a double': 4000}[what]
    if left is None:
        readings = [(p, 1e308, -1e308) for p in motors(0, models[0], (0.2, 0.1))]
    else:
        readings = [(OFFSETS[i] + SIGNS[i] * left[i], 0.0, 0.0) for i in (0, 1)]
    readings += [(p, 0.0, 0.0) for p in motors(1, models[1], (0.1, 0.1))]
    if reason == 'NO_POSE':
        assert len(models[0].robot_poses(np.array(left))) == 0
    live.diagnostics.clear()
    live.status.publish(status_msg(k, readings, skip))
    found = lambda: [s for s in live.entries('left ankle') if s.message.startswith(reason)]
    assert live.spin(until=found, timeout=5), [(s.name, s.message) for a in live.diagnostics for s in a.status]
    assert ord(found()[0].level) >= 2  # ERROR or STALE
    assert live.spin(until=lambda: answered(live, k), timeout=5)
    mine = answered(live, k)
    assert len(mine) == 1 and list(mine[0].name) == JOINTS[2:], 'the right leg alone'
    np.testing.assert_allclose(mine[0].position, [0.1, 0.1], rtol=0, atol=1e-9)
    assert all(map(math.isfinite, [*mine[0].velocity, *mine[0].effort]))
    # Back to a good reading: the diagnostic says OK again; with no reading after it for
    # stale_timeout, STALE.
    live.diagnostics.clear()
    live.status.publish(status_msg(k + 1, at_rest(models)))
    for level, words in ((0, 'OK'), (3, 'STALE: no motor status for 0.5 s')):
        assert live.spin(until=lambda: [s for s in live.entries('left ankle')
                                        if ord(s.level) == level and s.message == words], timeout=5), words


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
        assert [c.id for c in msg.cmds] == [20, 21, 22, 23]  # the ids the motors' statuses carry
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
    # One leg alone: only its cranks.
    live.commands.clear()
    live.target.publish(JointState(name=JOINTS[2:], position=q[2:].tolist()))
    assert live.spin(until=lambda: live.commands, timeout=10)
    assert [c.name for c in live.commands[0].cmds] == NAMES[2:]


@pytest.mark.parametrize('names,positions,torques,reason', [
    (JOINTS, [0.1, 0.0, 0.4, 0.6], [], 'LIMB1_UNREACHABLE'),   # the right rods cannot reach the foot
    (JOINTS, [0.1, 0.05, 0.0, 0.0], [400.0, 0, 0, 0], 'TORQUE_LIMIT'),  # never clipped
    (JOINTS, [math.nan, 0.0, 0.0, 0.0], [], 'NOT_FINITE'),
    (JOINTS, [0.1, 0.0, 0.0, 0.0], [0.0, math.inf, 0.0, 0.0], 'NOT_FINITE'),
    (JOINTS, [0.2 + 2 * math.pi, 0.0, 0.0, 0.0], [], 'NO_POSE'),  # a full turn away: beyond the range
    (JOINTS, [1.2, 0.0, 0.0, 0.0], [], 'NO_POSE'),                # beyond the pitch's upper limit
    (JOINTS[:1], [0.1], [], 'INCOMPLETE: left_ankle_pitch without left_ankle_roll'),
    (JOINTS[:2], [0.1], [], 'INCOMPLETE: 2 names, 1 positions'),
    (['knee'], [0.1], [], 'INCOMPLETE: names no ankle joint'),
    (['left_ankle_roll', 'left_ankle_roll'], [0.1, 0.2], [], 'INCOMPLETE: a joint named twice'),
])
def test_a_target_it_cannot_command_is_refused_whole_and_diagnosed(live, names, positions, torques, reason):
    from sensor_msgs.msg import JointState
    live.commands.clear()
    live.diagnostics.clear()
    live.target.publish(JointState(name=names, position=positions, effort=torques))
    found = lambda: [s for s in live.entries('commands') if s.message.startswith(reason)]
    assert live.spin(until=found, timeout=5), [(s.name, s.message) for a in live.diagnostics for s in a.status]
    assert 'np.float64' not in found()[0].message
    live.spin(0.3)
    assert live.commands == []  # neither leg moves, not even the one whose target was fine


def input_entry(graph):
    """The node's last motor_states diagnostic: (message, level, values)."""
    for s in reversed(graph.entries('motor_states')):
        return s.message, ord(s.level), {v.key: int(v.value) for v in s.values}
    return None


def test_a_status_from_the_future_is_refused_and_holds_nothing_back(live, models):
    """One status stamped an hour ahead: refused, said so (never OK meanwhile), and every later
    reading still answered."""
    from builtin_interfaces.msg import Time
    now = live.node.get_clock().now().to_msg()
    live.diagnostics.clear()
    live.joint_states.clear()
    live.status.publish(status_msg(0, at_rest(models), stamp=(now.sec + 3600, now.nanosec)))
    assert live.spin(until=lambda: (e := input_entry(live)) and e[0].startswith('FUTURE_STAMP'), timeout=5), \
        input_entry(live)
    message, level, values = input_entry(live)
    assert level == 2 and values['refused'] >= 1 and 'ahead of the node' in message
    assert not live.joint_states
    # Later readings, stamped with the node's clock, are answered.
    for k in range(5):
        stamp = live.node.get_clock().now().to_msg()
        live.status.publish(status_msg(0, at_rest(models, (0.1, 0.0)), stamp=(stamp.sec, stamp.nanosec)))
        assert live.spin(until=lambda: live.joint_states, timeout=5), k
        live.joint_states.clear()
    assert live.spin(until=lambda: (e := input_entry(live)) and e[0].startswith('OK: every'), timeout=5)
    assert isinstance(now, Time)


def test_a_clock_that_starts_again_is_followed(live, models):
    """Stamps that go back by more than stale_timeout (a simulation reset) are the input's new
    order: answered, with a warning, not STALE forever."""
    live.diagnostics.clear()
    live.joint_states.clear()
    for k in range(10):
        live.status.publish(status_msg(0, at_rest(models), stamp=(3, k * 1_000_000)))
        assert live.spin(until=lambda: live.joint_states, timeout=5), k
        live.joint_states.clear()
    assert live.spin(until=lambda: (e := input_entry(live)) and e[0].startswith('CLOCK_JUMP'), timeout=5)
    assert input_entry(live)[1] == 1  # WARN


def test_readings_faster_than_the_node_are_counted_as_skipped(live, models):
    """A burst of readings as fast as Python publishes them: what the node does not answer (its
    best-effort input keeps the latest few) is counted, never dropped silently: answered +
    skipped = sent. (The last of the shared node's tests: its stamps are the latest.)"""
    live.diagnostics.clear()
    assert live.spin(until=lambda: input_entry(live), timeout=5)
    received, skipped = (input_entry(live)[2][k] for k in ('received', 'skipped'))
    live.joint_states.clear()
    sent = 400
    readings = at_rest(models, (0.1, -0.1))
    for k in range(sent):
        live.status.publish(status_msg(6000 + k, readings))
    done = lambda: (e := input_entry(live)) and e[2]['received'] - received + e[2]['skipped'] - skipped == sent
    assert live.spin(until=done, timeout=10), (input_entry(live), received, skipped, len(live.joint_states))
    now = input_entry(live)[2]
    print(f"{sent} readings in a burst: {now['received'] - received} answered, {now['skipped'] - skipped} skipped")
    answers = lambda: {index_of(m.header.stamp) for m in live.joint_states} & set(range(6000, 6000 + sent))
    live.spin(until=lambda: len(answers()) >= now['received'] - received, timeout=3)
    assert 0 < len(answers()) <= now['received'] - received
    if now['skipped'] > skipped:
        assert any(s.message.startswith('SKIPPED: ') and ord(s.level) == 1 for s in live.entries('motor_states'))


# ---- managed, parameters, allocations: a node of their own each ----

@pytest.fixture
def graph():
    g = Graph(OWN)
    yield g
    g.close()


def lifecycle(graph, service, type_name, **fields):
    import lifecycle_msgs.srv as srv
    type_ = getattr(srv, type_name)
    return graph.call(type_, f'/ankle_state_publisher/{service}', type_.Request(**fields))


def change(graph, transition):
    from lifecycle_msgs.msg import Transition
    response = lifecycle(graph, 'change_state', 'ChangeState', transition=Transition(id=transition))
    return response is not None and response.success


def state(graph):
    return lifecycle(graph, 'get_state', 'GetState').current_state.label


def test_a_managed_node_commands_only_while_active(graph, models):
    from lifecycle_msgs.msg import Transition
    from sensor_msgs.msg import JointState
    node = start('-p', 'autostart:=false', '-p', 'crank_ids:=[20, 21, 22, 23]', domain=OWN)
    try:
        assert lifecycle(graph, 'get_state', 'GetState') is not None, 'no lifecycle service'
        assert state(graph) == 'unconfigured'
        available = lifecycle(graph, 'get_available_transitions', 'GetAvailableTransitions').available_transitions
        assert [t.transition.label for t in available] == ['configure', 'shutdown']
        assert not change(graph, Transition.TRANSITION_ACTIVATE)  # not from unconfigured
        assert change(graph, Transition.TRANSITION_CONFIGURE) and state(graph) == 'inactive'
        target = JointState(name=JOINTS, position=[0.1, 0.0, -0.1, 0.05])
        assert graph.spin(until=lambda: graph.target.get_subscription_count() >= 1, timeout=10)
        graph.spin(0.5)
        for _ in range(5):
            graph.target.publish(target)
            graph.status.publish(status_msg(0, at_rest(models)))
            graph.spin(0.2)
        assert graph.commands == [] and graph.joint_states == [] and graph.diagnostics == []
        assert change(graph, Transition.TRANSITION_ACTIVATE) and state(graph) == 'active'
        for _ in range(20):
            graph.target.publish(target)
            if graph.spin(until=lambda: graph.commands, timeout=0.5):
                break
        assert graph.commands, 'no command once active'
        assert [c.id for c in graph.commands[0].cmds] == [20, 21, 22, 23]  # crank_ids: known before any status
        assert change(graph, Transition.TRANSITION_DEACTIVATE) and state(graph) == 'inactive'
        graph.spin(0.5)  # what the node sent while active, still in our queue
        graph.commands.clear()
        for _ in range(3):  # to the subscription that answered while active
            graph.target.publish(target)
            graph.spin(0.4)
        assert graph.commands == [], 'a command left an inactive node'
        assert change(graph, Transition.TRANSITION_CLEANUP) and state(graph) == 'unconfigured'
        assert change(graph, Transition.TRANSITION_UNCONFIGURED_SHUTDOWN)
        node.wait(10)  # finalized: the node ends
        assert node.returncode == 0
    finally:
        out, err = stop(node)
        assert err == '', err


def test_before_any_status_a_crank_of_any_id_is_not_commanded(graph):
    from sensor_msgs.msg import JointState
    node = start(domain=OWN)
    try:
        assert graph.spin(until=lambda: graph.target.get_subscription_count() >= 1, timeout=30)
        graph.spin(0.5)
        assert graph.until_said(graph.target, JointState(name=JOINTS, position=[0.1, 0.0, -0.1, 0.05]),
                                'commands', 'NO_MOTOR_ID'), [s.message for s in graph.entries('commands')]
        assert graph.commands == []
    finally:
        stop(node)


def test_a_parameters_file_sets_the_node_and_a_change_at_run_time_is_refused(graph, tmp_path, models):
    """The installed parameters file, edited as a user would: read at start (its torque limit
    refuses a 10 N·m target the default would command); a change through the parameter service
    is refused with its reason, and the node keeps its value."""
    import yaml
    from rcl_interfaces.msg import Parameter, ParameterType, ParameterValue
    from rcl_interfaces.srv import GetParameters, SetParameters
    from sensor_msgs.msg import JointState
    params = yaml.safe_load(PARAMS_FILE.read_text())
    values = params['/**']['ros__parameters']
    values.update(torque_limit=1.0, crank_signs=SIGNS, crank_offsets=OFFSETS, crank_ids=[20, 21, 22, 23])
    path = tmp_path / 'robot.yaml'
    path.write_text(yaml.safe_dump(params))
    node = subprocess.Popen([str(NODE), '--ros-args', '--params-file', str(path)], env=graph_env(OWN),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert graph.spin(until=lambda: graph.target.get_subscription_count() >= 1, timeout=30)
        graph.spin(0.5)
        too_much = JointState(name=JOINTS[:2], position=[0.1, 0.0], effort=[10.0, 0.0])
        assert graph.until_said(graph.target, too_much, 'commands', 'TORQUE_LIMIT')
        change = Parameter(name='torque_limit', value=ParameterValue(type=ParameterType.PARAMETER_DOUBLE,
                                                                        double_value=100.0))
        response = graph.call(SetParameters, '/ankle_state_publisher/set_parameters',
                              SetParameters.Request(parameters=[change]))
        assert response is not None and len(response.results) == 1
        assert not response.results[0].successful and 'read at start' in response.results[0].reason
        got = graph.call(GetParameters, '/ankle_state_publisher/get_parameters',
                         GetParameters.Request(names=['torque_limit', 'crank_ids']))
        assert got.values[0].double_value == 1.0 and list(got.values[1].integer_array_value) == [20, 21, 22, 23]
        graph.diagnostics.clear()
        graph.target.publish(JointState(name=JOINTS[:2], position=[0.1, 0.0], effort=[10.0, 0.0]))
        assert graph.spin(until=lambda: [s for s in graph.entries('commands') if s.message.startswith('TORQUE_LIMIT')],
                          timeout=10), 'the refused change was applied'
        assert graph.commands == []
    finally:
        stop(node)


def test_on_sim_time_stamps_are_judged_by_clock(graph, models):
    """use_sim_time: the node's clock is /clock's. A status stamped at the simulation's time is
    answered; one stamped at the wall clock's, far ahead of the simulation, is refused."""
    from rosgraph_msgs.msg import Clock
    clock = graph.node.create_publisher(Clock, '/clock', 10)
    node = start('-p', 'use_sim_time:=true', domain=OWN)
    try:
        assert graph.spin(until=lambda: clock.get_subscription_count() >= 1, timeout=30)
        sim = (1000, 0)

        def tick():
            msg = Clock()
            msg.clock.sec, msg.clock.nanosec = sim
            clock.publish(msg)

        for k in range(40):
            tick()
            graph.status.publish(status_msg(0, at_rest(models), stamp=sim))
            if graph.spin(until=lambda: graph.joint_states, timeout=0.25):
                break
        assert graph.joint_states, 'no joint state for a status at the simulation\'s time'
        wall = graph.node.get_clock().now().to_msg()
        found = lambda: [s for s in graph.entries('motor_states') if s.message.startswith('FUTURE_STAMP')]
        for k in range(20):
            tick()
            graph.status.publish(status_msg(0, at_rest(models), stamp=(wall.sec, wall.nanosec)))
            if graph.spin(until=found, timeout=0.25):
                break
        assert found(), [s.message for s in graph.entries('motor_states')]
    finally:
        stop(node)


@pytest.mark.parametrize('kind', ['toml', 'json'])
def test_a_description_file_gives_the_built_robot(graph, models, tmp_path, kind):
    """One parameter naming the built robot's description, as ankle_kinematics writes it, in place
    of lengths, signs, offsets and range: the node reads the model's poses through the mounting it
    states, and refuses a target beyond the left leg's own pitch limit there."""
    import ankle_kinematics as ak
    from sensor_msgs.msg import JointState
    legs = [{f'crank{c}_{what}': v for c in (1, 2) for what, v in
             (('sign', SIGNS[2 * leg + c - 1]), ('offset', OFFSETS[2 * leg + c - 1]))} for leg in (0, 1)]
    legs[0]['pitch_range'] = (-1.0, 0.3)
    description = ak.Description(LENGTHS, left=legs[0], right=legs[1])
    path = tmp_path / f'built.{kind}'
    if kind == 'toml':
        description.save(path, header=['the test robot'])
    else:
        path.write_text(description.to_json())
    assert ak.Description.load(path) == description
    node = subprocess.Popen([str(NODE), '--ros-args', '-p', f'description_file:={path}'], env=graph_env(OWN),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        joined(graph, node)
        q = (0.2, -0.1)
        graph.status.publish(status_msg(7, [(p, 0.0, 0.0) for leg in (0, 1) for p in motors(leg, models[leg], q)]))
        assert graph.spin(until=lambda: answered(graph, 7), timeout=5)
        np.testing.assert_allclose(answered(graph, 7)[0].position, [*q, *q], rtol=0, atol=1e-9)
        beyond = JointState(name=JOINTS, position=[0.35, 0.0, 0.35, 0.0])  # the right leg reaches it
        found = graph.until_said(graph.target, beyond, 'commands', 'NO_POSE')
        assert found and 'left target pitch 0.35' in found[0].message, [s.message for s in graph.entries('commands')]
    finally:
        stop(node)


def test_the_installed_parameters_file_holds_the_defaults(graph):
    """The file a user copies states what the node does without it."""
    import yaml
    from rcl_interfaces.srv import GetParameters, ListParameters
    node = start(domain=OWN)
    try:
        names = graph.call(ListParameters, '/ankle_state_publisher/list_parameters', ListParameters.Request())
        assert names is not None
        documented = yaml.safe_load(PARAMS_FILE.read_text())['/**']['ros__parameters']
        assert sorted(names.result.names) == sorted(documented)
        # The test's own start changes these; the rest are the node's defaults.
        changed = {'crank_signs', 'crank_offsets', 'diagnostic_period', 'stale_timeout'}
        ask = sorted(set(documented) - changed)
        got = graph.call(GetParameters, '/ankle_state_publisher/get_parameters', GetParameters.Request(names=ask))
        from rclpy.parameter import parameter_value_to_python
        served = {name: parameter_value_to_python(v) for name, v in zip(ask, got.values)}
        assert served == {name: documented[name] for name in ask}
    finally:
        stop(node)


def test_a_cycle_allocates_nothing_once_running(graph, models, tmp_path):
    """The node's thread, counted by a preloaded allocator: after a warm-up, a stretch of motor
    statuses, targets (commanded and refused) and diagnostic arrays makes no heap allocation in the
    node's own code. What rcl and the middleware allocate on its thread is counted apart, and
    printed: rmw_fastrtps_cpp builds a list of conditions in every wait and a sample-info
    sequence in every take, which no caller of rcl can avoid."""
    import selectors
    from sensor_msgs.msg import JointState
    counter = tmp_path / 'libcount_allocations.so'
    subprocess.run(['cc', '-shared', '-fPIC', '-O2', '-o', str(counter), str(HERE / 'count_allocations.c')], check=True)
    env = graph_env(OWN)
    env['LD_PRELOAD'] = str(counter)
    node = start('-p', 'diagnostic_period:=0.2', '-p', 'crank_ids:=[20, 21, 22, 23]', env=env)
    selector = selectors.DefaultSelector()
    selector.register(node.stderr, selectors.EVENT_READ)
    lines = []

    def count():
        before = len(lines)
        node.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 5
        while len(lines) == before and time.monotonic() < deadline:
            lines.extend(node.stderr.readline().strip() for _ in selector.select(timeout=0.1))
        own, libraries = lines[-1].split()[1:]
        return int(own), int(libraries)

    q, _ = trajectory(100)
    good = JointState(name=JOINTS, position=[0.1, 0.0, -0.1, 0.05], velocity=[0.1] * 4, effort=[1.0] * 4)
    bad = JointState(name=JOINTS, position=[0.1, 0.0, 0.4, 0.6])

    def stretch(first, n=300):
        for k in range(first, first + n):
            pose = q[k % 100]
            readings = [(p, 0.1, 1.0) for leg in (0, 1) for p in motors(leg, models[leg], pose[2 * leg:2 * leg + 2])]
            graph.status.publish(status_msg(k, readings))
            if k % 10 == 0:
                graph.target.publish(good if k % 20 else bad)
            graph.spin(0.002)
        graph.spin(0.5)  # diagnostic arrays go out meanwhile

    try:
        joined(graph, node)
        stretch(0)
        own, libraries = count()
        assert own > 0  # making its messages at configure: the count sees the node's own
        graph.joint_states.clear(), graph.commands.clear(), graph.diagnostics.clear()
        stretch(1000)
        own_after, libraries_after = count()
        assert len(graph.joint_states) > 200 and graph.commands and len(graph.diagnostics) >= 3
        print(f"allocations on the node's thread in the stretch: {own_after - own} by the node, "
              f"{libraries_after - libraries} by rcl and the middleware, for {len(graph.joint_states)} joint states")
        assert own_after == own, f'{own_after - own} allocations by the node in its steady state'
    finally:
        stop(node)


@pytest.mark.parametrize('args,words', [
    (['-p', 'geometry_file:=/nonexistent/calibrated.toml'], 'geometry_file: /nonexistent/calibrated.toml'),
    (['-p', 'crank_name:=[a,b,c,d]'], "unknown parameter 'crank_name'"),
    (['-p', 'crank_names:=[left_crank_1,left_crank_1,right_crank_1,right_crank_2]'], "crank_names: 'left_crank_1' names two"),
    (['-p', 'crank_names:=[left_crank_1,left_crank_2,right_crank_1]'], 'crank_names: needs 4 values'),
    (['-p', "crank_names:=['',left_crank_2,right_crank_1,right_crank_2]"], "crank_names: '' (left limb 1) is not"),
    (['-p', 'crank_ids:=[-5, -1, -1, -1]'], 'crank_ids: -5 (left limb 1)'),
    (['-p', 'crank_ids:=[70000, -1, -1, -1]'], 'crank_ids: 70000'),
    (['-p', 'command_mode:=torque'], 'command_mode:'),
    (['-p', 'crank_signs:=[1,1,1,1]'], 'crank_signs'),
    (['-p', 'crank_signs:=[1.0, 2.0, 1.0, 1.0]'], 'crank_signs: 2.0 (left limb 2)'),
    (['-p', 'crank_offsets:=[0.0, .nan, 0.0, 0.0]'], 'crank_offsets: .nan'),
    (['-p', 'joint_range:=[0.1, 0.5, -0.3, 0.3]'], 'joint_range: must hold the zero pose'),
    (['-p', 'kp:=1e40'], 'kp: 1e+40'),
    (['-p', 'kd:=-1.0'], 'kd: -1.0'),
    (['-p', 'kp:=.nan'], 'kp: .nan'),
    (['-p', 'diagnostic_period:=.inf'], 'diagnostic_period: .inf'),
    (['-p', 'stale_timeout:=0.0'], 'stale_timeout: 0.0'),
    (['-p', 'torque_limit:=-5.0'], 'torque_limit: -5.0'),
    (['-p', 'realtime_priority:=120'], 'realtime_priority: 120'),
])
def test_a_wrong_parameter_stops_the_node_with_one_line(args, words):
    node = start(*args)
    out, err = node.communicate(timeout=60)
    assert node.returncode == 2, err
    lines = err.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith('ankle_state_publisher: ') and words in lines[0], err


@pytest.mark.parametrize('content,words', [
    ('OA1_l = -3\n', 'OA1_l must be finite and positive'),
    ('OA9 = 3\n', "unknown length 'OA9'"),
    ('[left]\nOA1 = 290\n', 'a table [left] in a file of lengths'),
    ('{"OA1": "long"}', 'OA1: not a number'),
    ('format = 1\n[left]\nBC = 35\n', 'is a description of the built robot (format = 1): give it as description_file'),
    ('', 'names no length'),
])
def test_a_geometry_file_that_cannot_work_stops_the_node(tmp_path, content, words):
    path = tmp_path / ('robot.json' if content.startswith('{') else 'robot.toml')
    path.write_text(content)
    node = start(geometry=path)
    out, err = node.communicate(timeout=60)
    assert node.returncode == 2 and err.count('\n') == 1 and words in err, err


@pytest.mark.parametrize('env,status,words', [
    ({'ROS_DOMAIN_ID': 'seven'}, 1, 'ROS 2 did not start: ROS_DOMAIN_ID is not an integral number'),
    ({'extra': ['-p']}, 2, "ROS 2 did not start: Couldn't parse trailing -p"),
])
def test_where_ros_cannot_start_the_node_stops_with_one_line(env, status, words):
    """A domain that is not a number, bad ROS arguments: one line, none of rcl's own logging."""
    run_env = graph_env(DOMAIN)
    run_env.update({k: v for k, v in env.items() if k != 'extra'})
    run = subprocess.run([str(NODE), '--ros-args', *env.get('extra', [])], env=run_env, capture_output=True,
                         text=True, timeout=60)
    lines = run.stderr.strip().splitlines()
    assert run.returncode == status, run.stderr
    assert len(lines) == 1 and lines[0].startswith('ankle_state_publisher: ') and words in lines[0], run.stderr


def test_the_system_refusing_real_time_is_one_line_and_the_node_runs(graph, models):
    """Priority and memory locking asked for where the system allows neither (no real-time
    limits, and run as an unprivileged user where the test is root): one line each, and the node
    serves as without them."""
    env = graph_env(OWN)
    # As root, without the two capabilities that would let it pass the limits.
    user = ['setpriv', '--inh-caps=-all', '--bounding-set=-sys_nice,-ipc_lock'] if os.geteuid() == 0 else []
    node = subprocess.Popen([*user, 'prlimit', '--rtprio=0', '--memlock=0', str(NODE), '--ros-args',
                             '-p', 'realtime_priority:=50', '-p', 'lock_memory:=true',
                             '-p', f'crank_signs:={SIGNS}', '-p', f'crank_offsets:={OFFSETS}'],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        joined(graph, node)
    finally:
        out, err = stop(node)
    lines = err.strip().splitlines()
    assert len(lines) == 2, err
    assert lines[0].startswith('ankle_state_publisher: lock_memory: the system refused'), err
    assert lines[1].startswith('ankle_state_publisher: realtime_priority: the system refused'), err
