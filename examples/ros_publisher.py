"""Publish brivel_msgs messages from your own ROS 2 node.

    . install/setup.sh
    .venv/bin/python examples/ros_publisher.py

Publishes the status of one motor on /motor_status ten times a second for five seconds.
"""
import math
import os

# Stay on this machine unless told otherwise.
os.environ.setdefault('ROS_AUTOMATIC_DISCOVERY_RANGE', 'LOCALHOST')
os.environ.setdefault('ROS_DOMAIN_ID', '64')

import rclpy  # noqa: E402

from brivel_msgs.msg import MotorStatus  # noqa: E402


class MotorStatusPublisher:
    """A node of its own that publishes count status messages, one every 0.1 s."""

    def __init__(self, count: int) -> None:
        self.node = rclpy.create_node('motor_status_publisher')
        self.publisher = self.node.create_publisher(MotorStatus, 'motor_status', 10)
        self.count = count
        self.sent = 0
        self.timer = self.node.create_timer(0.1, self.publish_status)

    def publish_status(self) -> None:
        t = 0.1 * self.sent
        msg = MotorStatus(name='left_knee', id=3, position=0.5 * math.sin(t),
                          velocity=0.5 * math.cos(t), current=1.2, torque=4.8,
                          temperature=41.5, error_code=0, enabled=True)
        self.publisher.publish(msg)
        self.node.get_logger().info(f'published position {msg.position:+.3f} rad')
        self.sent += 1


def main(count: int = 50) -> None:
    rclpy.init()
    status = MotorStatusPublisher(count)
    try:
        while rclpy.ok() and status.sent < status.count:
            rclpy.spin_once(status.node, timeout_sec=1.0)
    finally:
        status.node.destroy_node()
        rclpy.try_shutdown()


if __name__ == '__main__':
    main()
