"""A clone of this repository in a colcon workspace's src/, built with `colcon build` as a ROS user
would, against the project's runtime and against the plain install prefix (the workspace fixture,
which the other workspace tests share): colcon finds the two ROS packages and nothing else, and
a Python process that sources only the workspace's install/setup.sh, in a shell with nothing
else set, imports and uses the ankle transform, the batch kinematics and brivel_msgs."""
import json
import subprocess

import pytest

PROBE = r'''
import json
import numpy as np
import ankle_kinematics
import daltlib_python
from rclpy.serialization import deserialize_message, serialize_message
from brivel_msgs.msg import MotorStatus

q = np.array([[0.2, 0.05], [0.1, -0.1], [0.0, 0.0]])
qP, status = ankle_kinematics.actuator_positions('left', q)
back, back_status = ankle_kinematics.joint_positions('left', qP)
t = daltlib_python.funcDaltrans()
z = np.zeros(4)
t.set_s_des(np.array([0.2, 0.05, 0.0, 0.0]), z, z)
t.calc_joint_pos_ref()
ok, qP_transform, _, _ = t.get_p_des()
status_msg = MotorStatus(name='left_crank_1', id=7, position=float(qP[0, 0]))
status_back = deserialize_message(serialize_message(status_msg), MotorStatus)
print(json.dumps({
    'status': [ankle_kinematics.Status(int(s)).name for s in (*status, *back_status)],
    'round_trip_error': float(np.max(np.abs(back - q))),
    'transform_vs_batch': float(np.max(np.abs(np.asarray(qP_transform[:2]) - qP[0]))),
    'actuators_move': float(np.max(np.abs(qP[0] - qP[2]))),
    'message': [status_back.name, status_back.id, bool(status_back.position == qP[0, 0])],
    'modules': [m.__file__ for m in (ankle_kinematics, daltlib_python)],
}))
'''


@pytest.fixture
def clone(workspace):
    return workspace


def test_colcon_finds_the_two_packages(clone):
    run = subprocess.run(['colcon', 'list', '--names-only', '--base-paths', str(clone.clone)],
                         env=clone.runtime.env(), capture_output=True, text=True, check=True)
    assert sorted(run.stdout.split()) == ['brivel_ankle', 'brivel_msgs']


def test_python_node_imports_everything_from_the_workspace_alone(clone):
    setup = clone.root / 'install' / 'setup.sh'
    run = subprocess.run(['env', '-i', 'sh', '-c', f'. "{setup}" && python3 -c "$1"', 'sh', PROBE],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr[-3000:]
    seen = json.loads(run.stdout.strip().splitlines()[-1])
    assert seen['status'] == ['OK'] * 6, seen['status']
    assert seen['round_trip_error'] < 1e-9
    assert seen['transform_vs_batch'] < 1e-9
    assert seen['actuators_move'] > 0.01  # the pose reached the actuators
    assert seen['message'] == ['left_crank_1', 7, True]
    for module in seen['modules']:
        assert module.startswith(str(clone.root / 'install')), module


@pytest.mark.parametrize('home', [True, False])
def test_the_node_is_a_command_of_the_workspace(clone, tmp_path, home):
    """ankle_state_publisher is on the PATH of the workspace's setup.sh alone, and where `ros2 run`
    looks; the runtime's libraries are found through that environment, with or without HOME (the
    node keeps no log files). What stops it at start, a wrong parameter, is one line; the test
    needs no graph."""
    status, line = 2, 'ankle_state_publisher: geometry_file: /nonexistent.toml'
    setup = clone.root / 'install' / 'setup.sh'
    assert (clone.root / 'install' / 'brivel_ankle' / 'lib' / 'brivel_ankle' / 'ankle_state_publisher').is_file()
    run = subprocess.run(['env', '-i', *([f'HOME={tmp_path}'] if home else []), 'sh', '-c',
                          f'. "{setup}" && ankle_state_publisher --ros-args -p geometry_file:=/nonexistent.toml'],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == status, run.stdout + run.stderr[-3000:]
    assert run.stderr.startswith(line), run.stderr
    assert len(run.stderr.strip().splitlines()) == 1, run.stderr
