"""Load on a live ROS 2 graph: one process publishes 100,000 MotorStatusMsg2 messages (twelve
motors each) as fast as it can over reliable keep-all QoS, another takes them; prints both rates
and what was lost, reordered or duplicated. Loopback only, a private domain, bounded in time.

Run once with the Python classes' field checks off and once on (ROS_PYTHON_CHECK_FIELDS=0 and 1,
the package's default), each in fresh processes, with the cost of building one message in each.

    bench_graph_load.py [--count N] [--checks 0|1]      (run after sourcing install/setup.sh)
"""
import argparse
import json
import os
import subprocess
import sys
import time
import timeit

DOMAIN = 65
TOPIC = '/brivel_bench/motor_status'
MOTORS = 12
TIME_LIMIT = 240.0  # seconds, for publishing and for taking alike

os.environ.update(ROS_DOMAIN_ID=str(DOMAIN), ROS_AUTOMATIC_DISCOVERY_RANGE='LOCALHOST')
os.environ.setdefault('RMW_IMPLEMENTATION', 'rmw_fastrtps_cpp')

import rclpy  # noqa: E402
from rclpy.duration import Duration  # noqa: E402
from rclpy.experimental import EventsExecutor  # noqa: E402
from rclpy.qos import HistoryPolicy, QoSProfile, ReliabilityPolicy  # noqa: E402
from rclpy.serialization import serialize_message  # noqa: E402
from rclpy.task import Future  # noqa: E402

from brivel_msgs.msg import MotorStatus, MotorStatusMsg2  # noqa: E402

QOS = QoSProfile(history=HistoryPolicy.KEEP_ALL, reliability=ReliabilityPolicy.RELIABLE)


def status_message():
    msg = MotorStatusMsg2(group='left_leg_and_waist')
    msg.status = [MotorStatus(name=f'joint_{i:02d}', id=i, position=0.1 * i, velocity=-0.2 * i,
                              current=1.5 + i, torque=3.25 * i, temperature=40.5,
                              error_code=0, enabled=True) for i in range(MOTORS)]
    return msg


def take(count):
    """The subscriber: takes until it has count messages, or nothing came for 10 s."""
    rclpy.init()
    node = rclpy.create_node('brivel_bench_take')
    cycles = []
    first = last = None
    finished = Future()

    def on_message(msg):
        nonlocal first, last
        last = time.perf_counter()
        first = first or last
        cycles.append(msg.cycle)
        if len(cycles) >= count:
            finished.set_result(True)

    def watch():
        if last is not None and time.perf_counter() - last > 10.0:
            finished.set_result(False)  # ten quiet seconds after the stream began: lost

    node.create_subscription(MotorStatusMsg2, TOPIC, on_message, QOS)
    node.create_timer(1.0, watch)
    # The executor written in C++: the one that keeps up with a full-speed publisher.
    executor = EventsExecutor()
    executor.add_node(node)
    print('ready', flush=True)
    executor.spin_until_future_complete(finished, timeout_sec=TIME_LIMIT)
    reordered = sum(1 for a, b in zip(cycles, cycles[1:]) if b < a)
    print(json.dumps(dict(received=len(cycles), distinct=len(set(cycles)), reordered=reordered,
                          seconds=(last - first) if cycles else 0.0)), flush=True)
    executor.shutdown()
    node.destroy_node()
    rclpy.try_shutdown()


def publish(count):
    taker = subprocess.Popen([sys.executable, __file__, '--take', '--count', str(count)],
                             stdout=subprocess.PIPE, text=True)
    try:
        if taker.stdout.readline().strip() != 'ready':
            sys.exit('the subscriber process did not start')
        rclpy.init()
        node = rclpy.create_node('brivel_bench_publish')
        pub = node.create_publisher(MotorStatusMsg2, TOPIC, QOS)
        end = time.monotonic() + 30.0
        while pub.get_subscription_count() < 1 and time.monotonic() < end:
            rclpy.spin_once(node, timeout_sec=0.05)
        if pub.get_subscription_count() < 1:
            sys.exit('the subscriber never matched')
        msg = status_message()
        size = len(serialize_message(msg))
        build = min(timeit.repeat(status_message, number=200, repeat=5)) / 200
        sent = 0
        start = time.perf_counter()
        end = time.monotonic() + TIME_LIMIT
        while sent < count and time.monotonic() < end:
            msg.cycle = sent
            pub.publish(msg)
            sent += 1
        published = time.perf_counter() - start
        acked = pub.wait_for_all_acked(Duration(seconds=TIME_LIMIT))
        result = json.loads(taker.stdout.readline() or '{}')
        node.destroy_node()
        rclpy.try_shutdown()
    finally:
        try:
            taker.wait(timeout=TIME_LIMIT + 30)
        except subprocess.TimeoutExpired:
            taker.kill()
    received = result.get('received', 0)
    lost = sent - result.get('distinct', 0)
    print(f'graph load: {sent} MotorStatusMsg2 ({MOTORS} motors, {size} bytes serialised), '
          f'reliable keep-all, {os.environ["RMW_IMPLEMENTATION"]}, two processes, '
          f'ROS_PYTHON_CHECK_FIELDS={os.environ.get("ROS_PYTHON_CHECK_FIELDS", "")}')
    print(f'  building one message in Python: {build * 1e6:8.1f} us')
    print(f'  publish: {published:8.2f} s {sent / published:10.0f} msg/s '
          f'{published / sent * 1e6:8.1f} us/msg   all acknowledged: {acked}')
    if received > 1:
        taken = result['seconds']
        print(f'  take:    {taken:8.2f} s {(received - 1) / taken:10.0f} msg/s '
              f'{taken / (received - 1) * 1e6:8.1f} us/msg   (first to last message)')
    print(f'  lost: {lost}   duplicated: {received - result.get("distinct", 0)}   '
          f'out of order: {result.get("reordered", 0)}')
    if lost or received != sent or result.get('reordered'):
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--count', type=int, default=100_000)
    parser.add_argument('--checks', choices=['0', '1'],
                        help='run with this ROS_PYTHON_CHECK_FIELDS only (default: 0, then 1)')
    parser.add_argument('--take', action='store_true', help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.take:
        take(args.count)
    elif args.checks is not None:
        # The classes read the setting when they are imported, before the arguments are.
        if os.environ.get('ROS_PYTHON_CHECK_FIELDS') != args.checks:
            sys.exit(f'--checks {args.checks} needs ROS_PYTHON_CHECK_FIELDS={args.checks} at start')
        publish(args.count)
    else:
        status = 0
        for checks in ('0', '1'):
            status = status or subprocess.run(
                [sys.executable, __file__, '--count', str(args.count), '--checks', checks],
                env=dict(os.environ, ROS_PYTHON_CHECK_FIELDS=checks)).returncode
        sys.exit(status)

if __name__ == '__main__':
    main()
