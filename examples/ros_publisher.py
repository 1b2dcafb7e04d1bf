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
from rclpy.node import Node  # noqa: E402

from brivel_msgs.msg import MotorStatus  # noqa: E402


class MotorStatusPublisher(Node):
    def __init__(self, count):
        super().__init__('motor_status_publisher')
        self.publisher = self.create_publisher(MotorStatus, 'motor_status', 10)
        self.count = count
        self.sent = 0
        self.timer = self.create_timer(0.1, self.publish_status)

    def publish_status(self):
        t = 0.1 * self.sent
        msg = MotorStatus(name='left_knee', id=3, position=0.5 * math.sin(t),
                          velocity=0.5 * math.cos(t), current=1.2, torque=4.8,
                          temperature=41.5, error_code=0, enabled=True)
        self.publisher.publish(msg)
        self.get_logger().info(f'published position {msg.position:+.3f} rad')
        self.sent += 1


def main(count=50):
    rclpy.init()
    node = MotorStatusPublisher(count)
    try:
        while rclpy.ok() and node.sent < node.count:
            rclpy.spin_once(node, timeout_sec=1.0)
    finally:
        node.destroy_node()
        rclpy.try_shutdown()


if __name__ == '__main__':
    main()
