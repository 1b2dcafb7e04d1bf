"""ankle_state_publisher at the control rate: a publisher sends both ankles' crank motor statuses
(MotorStatusMsg, the four cranks and two other motors) at 1 kHz along a pose trajectory, stamped
with the wall clock when sent; a subscriber in the same process takes the node's JointState and
subtracts the stamp it carries from the time it arrived. Prints the latency (median, p99, worst:
two hops over the loopback plus the node's callback), how many arrived, and the node's CPU use
(its process's user + system time over the run, in % of one core).

--steps instead times the node's callback in this process, without the graph: the whole callback
for one message and the one-pose calls it makes, against the batch functions' cost for one pose;
each call timed on its own, 4,000 times (median and p99: on a shared machine the mean holds mostly
the time other processes took).

    bench_ankle_state_publisher.py [--seconds S] [--rate HZ] [--steps]   (after sourcing install/setup.sh)
"""
import argparse
import math
import os
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

DOMAIN = 74
ROOT = Path(__file__).resolve().parents[2]
NODE = ROOT / 'install' / 'lib' / 'brivel_ankle' / 'ankle_state_publisher'
NAMES = ['left_crank_1', 'left_crank_2', 'right_crank_1', 'right_crank_2']

os.environ.update(ROS_DOMAIN_ID=str(DOMAIN), ROS_AUTOMATIC_DISCOVERY_RANGE='LOCALHOST')
os.environ.setdefault('RMW_IMPLEMENTATION', 'rmw_fastrtps_cpp')

import rclpy  # noqa: E402
from rclpy.executors import SingleThreadedExecutor  # noqa: E402
from rclpy.qos import QoSProfile  # noqa: E402

import ankle_kinematics as ak  # noqa: E402
from brivel_msgs.msg import MotorStatus, MotorStatusMsg  # noqa: E402
from sensor_msgs.msg import JointState  # noqa: E402


def cpu_seconds(pid):
    """User + system CPU time of a process so far."""
    fields = Path(f'/proc/{pid}/stat').read_text().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def readings(n):
    """Motor positions (n, 4) along a trajectory both ankles can take."""
    t = np.linspace(0.0, 2 * math.pi, n)
    out = []
    for leg, phase in (('left', 0.0), ('right', 1.0)):
        q = np.stack([-0.3 + 0.5 * np.sin(t + phase), 0.25 * np.sin(1.7 * t + phase)], axis=1)
        qP, status = ak.actuator_positions(leg, q)
        assert (status == ak.Status.OK).all()
        out.append(qP)
    return np.concatenate(out, axis=1)


def listen(seconds):
    """The subscriber process: each JointState's latency (arrival - stamp, s), one a line, at the end."""
    rclpy.init()
    me = rclpy.create_node('ankle_state_bench_listener')
    latency = []
    me.create_subscription(JointState, 'joint_states', lambda msg: latency.append(
        time.time_ns() - msg.header.stamp.sec * 10**9 - msg.header.stamp.nanosec), QoSProfile(depth=1000))
    executor = SingleThreadedExecutor()
    executor.add_node(me)
    print('ready', flush=True)
    end = time.monotonic() + seconds
    last = (0, time.monotonic())
    while time.monotonic() < end:  # until two seconds pass without a message, after some came
        executor.spin_once(timeout_sec=0.1)
        if len(latency) != last[0]:
            last = (len(latency), time.monotonic())
        elif latency and time.monotonic() - last[1] > 2.0:
            break
    print(' '.join(map(str, latency)), flush=True)
    executor.shutdown()
    rclpy.try_shutdown()


def timed(call, n=4000):
    """The median and p99 time of one call (µs), each of n calls timed on its own."""
    took = np.empty(n)
    clock = time.perf_counter_ns
    for k in range(n):
        t0 = clock()
        call()
        took[k] = clock() - t0
    return float(np.median(took)) / 1e3, float(np.percentile(took, 99)) / 1e3


def steps():
    """The callback and its parts, timed in this process."""
    from ankle_state_publisher.node import AnkleStatePublisher
    rclpy.init()
    node = AnkleStatePublisher()
    positions = readings(1000)
    others = [MotorStatus(name='left_knee', id=3), MotorStatus(name='right_knee', id=9)]
    msgs = []
    for k, p in enumerate(positions):
        msg = MotorStatusMsg(status=others + [MotorStatus(name=n, id=20 + i, position=float(p[i]), enabled=True)
                                              for i, n in enumerate(NAMES)])
        msg.stamp.sec = 1 + k
        msgs.append(msg)
    sequence = iter(range(1, 10**9))

    def callback():
        k = next(sequence)
        msg = msgs[k % len(msgs)]
        msg.stamp.sec = k
        node.on_status(msg, {'publication_sequence_number': k})

    q = np.array([[0.1, 0.05]])
    qP, _ = ak.actuator_positions('left', q)
    ankle = ak.Ankle('left')
    rows = [
        ('the callback, one MotorStatusMsg to one JointState', callback),
        ('  Ankle.joint_positions, one pose', lambda: ankle.joint_positions(qP)),
        ('  Ankle.jacobian, one pose', lambda: ankle.jacobian(q)),
        ('  (joint_positions(workers=1), one pose)', lambda: ak.joint_positions('left', qP, workers=1)),
        ('  (jacobian(workers=1), one pose)', lambda: ak.jacobian('left', q, workers=1)),
        ('  JointState(), checked', lambda: JointState()),
    ]
    print(f'ankle_state_publisher, in-process (load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores), '
          'µs per call, median / p99:')
    for name, call in rows:
        call()  # the first builds the geometry's map of the assembly mode
        median, p99 = timed(call)
        print(f'  {name:<55} {median:8.1f} / {p99:8.1f}')
    node.destroy_node()
    rclpy.try_shutdown()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--seconds', type=float, default=10.0, help='how long to publish (default 10)')
    parser.add_argument('--rate', type=float, default=1000.0, help='motor statuses per second (default 1000)')
    parser.add_argument('--steps', action='store_true', help='time the callback and its parts in-process')
    parser.add_argument('--listen', type=float, help=argparse.SUPPRESS)  # the subscriber process
    args = parser.parse_args()
    if args.listen:
        return listen(args.listen)
    if args.steps:
        return steps()
    if not (args.seconds > 0 and args.rate > 0):
        parser.error(f'--seconds and --rate must be positive, got {args.seconds} and {args.rate}')
    count = int(args.seconds * args.rate)
    positions = readings(1000)

    node = subprocess.Popen([str(NODE)], stderr=subprocess.PIPE, text=True)
    listener = subprocess.Popen([sys.executable, __file__, '--listen', str(args.seconds + 40)],
                                stdout=subprocess.PIPE, text=True)
    rclpy.init()
    me = rclpy.create_node('ankle_state_bench')
    pub = me.create_publisher(MotorStatusMsg, 'motor_states', QoSProfile(depth=10))
    try:
        assert listener.stdout.readline().strip() == 'ready'
        end = time.monotonic() + 30
        while pub.get_subscription_count() < 1 or me.count_subscribers('joint_states') < 1:
            if time.monotonic() > end or node.poll() is not None:
                sys.exit('bench_ankle_state_publisher: the node did not join the graph\n' + node.stderr.read())
            time.sleep(0.05)
        time.sleep(1.0)
        msg = MotorStatusMsg()
        others = [MotorStatus(name='left_knee', id=3), MotorStatus(name='right_knee', id=9)]
        cpu0, wall0 = cpu_seconds(node.pid), time.monotonic()
        period = 1.0 / args.rate
        for k in range(count):
            wait = wall0 + k * period - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            p = positions[k % len(positions)]
            msg.status = others + [MotorStatus(name=n, id=20 + i, position=float(p[i]), enabled=True)
                                   for i, n in enumerate(NAMES)]
            msg.stamp.sec, msg.stamp.nanosec = divmod(time.time_ns(), 10**9)
            pub.publish(msg)
        wall = time.monotonic() - wall0
        time.sleep(0.5)
        cpu = cpu_seconds(node.pid) - cpu0
    finally:
        node.terminate()
        try:
            node.wait(15)
        except subprocess.TimeoutExpired:
            node.kill()
            node.wait()
        rclpy.try_shutdown()
    got = np.array([int(v) for v in listener.communicate(timeout=60)[0].split()]) * 1e-6
    listener.wait()
    load = os.getloadavg()[0]
    print(f'ankle_state_publisher: {count} MotorStatusMsg at {count / wall:.0f} Hz for {wall:.1f} s, '
          f'{got.size} JointState received (load average {load:.1f} on {os.cpu_count()} cores)')
    if got.size:
        print(f'  latency MotorStatusMsg -> JointState: median {np.median(got):.3f} ms, '
              f'p99 {np.percentile(got, 99):.3f} ms, worst {got.max():.3f} ms')
    print(f'  node CPU: {100 * cpu / wall:.1f} % of one core ({cpu:.2f} s over {wall:.1f} s)')


if __name__ == '__main__':
    main()
