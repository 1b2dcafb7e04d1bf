"""brivel_msgs on a live ROS 2 graph, in a few seconds: a motor driver node publishes MotorStatus,
a monitor node prints what it receives, then calls the driver's MotorInit service with service
introspection on, and the events of that call are printed as they arrive.

    . install/setup.sh
    .venv/bin/python examples/ros_demo.py
"""
import math
import os
import time
from collections.abc import Callable

# A private domain on this machine only.
os.environ['ROS_DOMAIN_ID'] = '64'
os.environ['ROS_AUTOMATIC_DISCOVERY_RANGE'] = 'LOCALHOST'

import rclpy  # noqa: E402
from rclpy.executors import SingleThreadedExecutor  # noqa: E402
from rclpy.qos import DurabilityPolicy, HistoryPolicy, QoSProfile, ReliabilityPolicy  # noqa: E402
from rclpy.service_introspection import ServiceIntrospectionState  # noqa: E402

from brivel_msgs.msg import MotorStatus  # noqa: E402
from brivel_msgs.srv import MotorInit  # noqa: E402

JOINTS = ['left_hip_pitch', 'left_knee', 'left_ankle_pitch', 'left_ankle_roll']
CYCLES = 5  # status messages per joint
EVENT_NAMES = ['REQUEST_SENT', 'REQUEST_RECEIVED', 'RESPONSE_SENT', 'RESPONSE_RECEIVED']
RELIABLE = QoSProfile(history=HistoryPolicy.KEEP_ALL, reliability=ReliabilityPolicy.RELIABLE)
EVENTS = QoSProfile(history=HistoryPolicy.KEEP_ALL, reliability=ReliabilityPolicy.RELIABLE,
                    durability=DurabilityPolicy.TRANSIENT_LOCAL)
TIME_LIMIT = 10.0  # seconds


def main() -> None:
    rclpy.init()
    driver = rclpy.create_node('motor_driver')
    monitor = rclpy.create_node('monitor')
    executor = SingleThreadedExecutor()
    executor.add_node(driver)
    executor.add_node(monitor)
    received: list[MotorStatus] = []
    events: list[MotorInit.Event] = []
    responses: list[MotorInit.Response] = []

    def on_status(msg: MotorStatus) -> None:
        received.append(msg)
        print(f'monitor  {msg.name:<17} id {msg.id:2d}  position {msg.position:+.3f} rad  '
              f'velocity {msg.velocity:+.3f} rad/s  torque {msg.torque:5.2f} N*m  '
              f'{msg.temperature:.1f} degC')

    def on_init(request: MotorInit.Request, response: MotorInit.Response) -> MotorInit.Response:
        response.success = True
        response.motor_count = len(JOINTS)
        response.error_code = 0
        return response

    def on_event(event: MotorInit.Event) -> None:
        events.append(event)
        part = (f'request group={event.request[0].group!r}' if event.request else
                f'response success={event.response[0].success} '
                f'motor_count={event.response[0].motor_count}')
        print(f'event    {EVENT_NAMES[event.info.event_type]:<17} '
              f'sequence {event.info.sequence_number}  {part}')

    status_pub = driver.create_publisher(MotorStatus, '/motor_status', RELIABLE)
    monitor.create_subscription(MotorStatus, '/motor_status', on_status, RELIABLE)
    service = driver.create_service(MotorInit, '/motor_init', on_init)
    client = monitor.create_client(MotorInit, '/motor_init')
    for end in (service, client):
        end.configure_introspection(monitor.get_clock(), EVENTS,
                                    ServiceIntrospectionState.CONTENTS)
    monitor.create_subscription(MotorInit.Event, '/motor_init/_service_event', on_event, EVENTS)

    deadline = time.monotonic() + TIME_LIMIT

    def spin_until(done: Callable[[], bool]) -> bool:
        while not done() and time.monotonic() < deadline:
            executor.spin_once(timeout_sec=0.05)
        return done()

    try:
        spin_until(lambda: status_pub.get_subscription_count() > 0)
        for cycle in range(CYCLES):
            for i, joint in enumerate(JOINTS):
                t = 0.02 * cycle
                status_pub.publish(MotorStatus(
                    name=joint, id=i + 1, position=0.3 * math.sin(t + i),
                    velocity=0.3 * math.cos(t + i), current=1.0 + 0.1 * i, torque=2.5 * (i + 1),
                    temperature=38.0 + i, error_code=0, enabled=True))
            spin_until(lambda: len(received) == (cycle + 1) * len(JOINTS))
        print(f'monitor  {len(received)} of {CYCLES * len(JOINTS)} MotorStatus messages received')

        if spin_until(client.service_is_ready):
            future = client.call_async(MotorInit.Request(group='left_leg'))
            if spin_until(future.done):
                responses.append(future.result())
                print(f'monitor  MotorInit answered: success={future.result().success} '
                      f'motor_count={future.result().motor_count}')
        spin_until(lambda: len(events) >= 4)
        print(f'monitor  {len(events)} service events received')
    finally:
        executor.shutdown()
        driver.destroy_node()
        monitor.destroy_node()
        rclpy.try_shutdown()
    ok = len(received) == CYCLES * len(JOINTS) and responses and len(events) == 4
    raise SystemExit(0 if ok else 1)


if __name__ == '__main__':
    main()
