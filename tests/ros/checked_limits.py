"""What the field checks of the generated Python classes (ROS_PYTHON_CHECK_FIELDS) do and do not
cover, one case per run: `checked_limits.py CASE [ARG]` prints one JSON line,
{"outcome": "accepted" | exception name, "detail": ...}. Run in a sourced workspace; the setting
is the environment's, and `python -O` is the caller's choice.

    other_package        a value out of range for builtin_interfaces/Time (not brivel_msgs)
    optimised            a uint16 out of range, and whether the message still says it checks
    check_one_message    the same with check_fields=True given to the constructor
    shape_2x2, shape_1x4 a float64[4] given a (2, 2) or (1, 4) array: what arrives after a round trip
    serialise TYPE       CDR bytes (hex) of an over-long value for TYPE ('string': MotorStatus with a
                         40-character name for string<=32, as an unchecked peer sends it;
                         'sequence': MotorStatusMsg2 with 17 motors for MotorStatus[<=16], which
                         no serialiser writes, so made from an unbounded MotorStatusMsg)
    deserialise TYPE HEX what taking those bytes gives
    spin TYPE            the same bytes published raw, taken by a subscription: what spin_once() does
    strided              a float64[4] given a (2, 2) view of a (2, 10**7) array, serialised
    flood COUNT          a 4 MB MotorStatusMsg buffer that declares COUNT motors, deserialised:
                         the process's peak memory before and after (MiB)
"""
import json
import resource
import struct
import sys
import time

import numpy
from rclpy.serialization import deserialize_message, serialize_message

from brivel_msgs.msg import Imu, MotorStatus, MotorStatusMsg, MotorStatusMsg2


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def other_package():
    from builtin_interfaces.msg import Time
    return Time(sec=2**40).sec


def optimised():
    return [MotorStatus(id=70000).id, MotorStatus()._check_fields]


def check_one_message():
    return MotorStatus(check_fields=True, id=70000).id


def _shape(array):
    msg = Imu(orientation=array)
    return deserialize_message(serialize_message(msg), Imu).orientation.tolist()


def shape_2x2():
    return _shape(numpy.array([[1.0, 2.0], [3.0, 4.0]]))


def shape_1x4():
    return _shape(numpy.array([[1.0, 2.0, 3.0, 4.0]]))


CLASSES = {'string': MotorStatus, 'sequence': MotorStatusMsg2}


def _seventeen_motors():
    unbounded = serialize_message(MotorStatusMsg(status=[MotorStatus(id=i) for i in range(17)]))
    # Encapsulation and stamp, then an empty group and cycle 0: the motors start 4 bytes past a
    # multiple of 8 in both types, so the rest is laid out alike.
    return (unbounded[:12] + struct.pack('<I', 1) + bytes(4) + struct.pack('<Q', 0) +
            unbounded[12:])


def serialise(kind):
    if kind == 'sequence':
        return _seventeen_motors().hex()
    return serialize_message(MotorStatus(name='x' * 40)).hex()


def deserialise(kind, data):
    msg = deserialize_message(bytes.fromhex(data), CLASSES[kind])
    return len(msg.status) if kind == 'sequence' else len(msg.name)


def spin(kind):
    import rclpy
    rclpy.init()
    node = rclpy.create_node('checked_limits')
    taken = []
    topic = '/checked_limits/' + kind
    node.create_subscription(CLASSES[kind], topic, taken.append, 10)
    publisher = node.create_publisher(CLASSES[kind], topic, 10)
    end = time.monotonic() + 10
    while not publisher.get_subscription_count() and time.monotonic() < end:
        time.sleep(0.01)
    publisher.publish(bytes.fromhex(serialise(kind)))  # as it arrives from a peer
    try:
        while not taken and time.monotonic() < end:
            rclpy.spin_once(node, timeout_sec=0.1)
        return len(taken)
    finally:
        node.destroy_node()
        rclpy.try_shutdown()


def strided():
    view = numpy.zeros((2, 10**7))[:, :2]  # 80 MB between its rows; zeros are not touched
    return len(serialize_message(Imu(orientation=view)))


def flood(count):
    count = int(count)
    # CDR little-endian encapsulation, builtin_interfaces/Time, then the sequence's length.
    data = bytes([0, 1, 0, 0]) + struct.pack('<iiI', 0, 0, count)
    data += bytes(4 * 1024 * 1024 - len(data))
    before = peak_mib()
    try:
        deserialize_message(data, MotorStatusMsg)
        outcome = 'accepted'
    except Exception as e:
        outcome = type(e).__name__
    return {'taken': outcome, 'peak_before_mib': round(before), 'peak_after_mib': round(peak_mib())}


def main(case, *args):
    try:
        value = globals()[case](*args)
        result = {'outcome': 'accepted', 'detail': value}
    except Exception as e:
        result = {'outcome': type(e).__name__, 'detail': str(e)[:200]}
    print(json.dumps(result))


if __name__ == '__main__':
    main(*sys.argv[1:])
