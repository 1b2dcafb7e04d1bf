"""The generated Python classes of brivel_msgs working through our capsules and the C dispatch
library: serialisation, and a publisher, a subscriber and a service on loopback in one process."""
import json
import os
import subprocess
import sys

import pytest
from rclpy.serialization import deserialize_message, serialize_message

from brivel_msgs.msg import MotorStatus
from brivel_msgs.srv import GetAngleAct


def test_classes_take_their_entry_points_from_the_support_module(support):
    for cls in (MotorStatus, GetAngleAct):
        cls.__import_type_support__()
    assert MotorStatus._TYPE_SUPPORT is support.type_support_msg__msg__motor_status
    assert MotorStatus._CREATE_ROS_MESSAGE is support.create_ros_message_msg__msg__motor_status
    assert GetAngleAct._TYPE_SUPPORT is support.type_support_srv__srv__get_angle_act


@pytest.mark.parametrize('message', [
    MotorStatus(name='ankle_l1', id=7, position=0.25, velocity=-1.5, current=2.0, torque=3.5,
                temperature=41.5, error_code=0x1002, enabled=True),
    GetAngleAct.Response(angle=[0.5, 0.25, -0.125, 1.0, 2.0, -3.0]),
], ids=lambda m: type(m).__name__)
def test_serialisation_round_trip(message):
    data = serialize_message(message)
    assert deserialize_message(data, type(message)) == message
    assert deserialize_message(data, type(message)) != type(message)()


LOOPBACK = '''
import json, time
import rclpy
from rclpy.executors import SingleThreadedExecutor
from brivel_msgs.msg import MotorStatus
from brivel_msgs.srv import VersionUpgrade

def upgrade(request, response):
    response.version = request.firmware + ' installed'
    return response

rclpy.init()
node = rclpy.create_node('brivel_msgs_loopback')
received = []
node.create_subscription(MotorStatus, 'motor_status', received.append, 10)
publisher = node.create_publisher(MotorStatus, 'motor_status', 10)
node.create_service(VersionUpgrade, 'version_upgrade', upgrade)
client = node.create_client(VersionUpgrade, 'version_upgrade')
executor = SingleThreadedExecutor()
executor.add_node(node)

sent = MotorStatus(name='waist', id=42, position=1.25, temperature=36.5, enabled=True)
deadline = time.monotonic() + 60  # a guard against hanging, not a measurement
while not received and time.monotonic() < deadline:
    publisher.publish(sent)
    executor.spin_once(timeout_sec=0.1)
response = None
if client.wait_for_service(timeout_sec=60):
    future = client.call_async(VersionUpgrade.Request(firmware='fw-2.1.bin'))
    executor.spin_until_future_complete(future, timeout_sec=60)
    response = future.result()
print(json.dumps({
    'received_equal': bool(received) and received[0] == sent,
    'version': response and response.version,
}))
node.destroy_node()
rclpy.shutdown()
'''


def test_publish_subscribe_and_service_call_on_loopback():
    # A domain of this test's own, reached only through this host.
    env = dict(os.environ, ROS_DOMAIN_ID="71",  # each graph test keeps to a domain of its own
               ROS_AUTOMATIC_DISCOVERY_RANGE='LOCALHOST')
    run = subprocess.run([sys.executable, '-c', LOOPBACK], env=env, capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    result = json.loads(run.stdout.splitlines()[-1])
    assert result == {'received_equal': True, 'version': 'fw-2.1.bin installed'}
