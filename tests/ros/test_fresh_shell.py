"""A colcon workspace sourced alone in a new terminal: `env -i` gives a shell with nothing set, and
the workspace's install/setup.sh, chaining to the runtime it was built against, must then give
everything a node needs, Python and native, as /opt/ros/jazzy does on a robot. Checked for the
workspace of each runtime (the workspace fixture)."""
import json
import subprocess

PROBE = r'''
import json, os, sys
import rosidl_parser.definition  # what the runtime alone provides
from rclpy.serialization import deserialize_message, serialize_message
from ankle_msgs.msg import AnkleState
from brivel_msgs.msg import MotorStatus
state = AnkleState(cranks=[MotorStatus(name='left', id=3), MotorStatus(name='right', id=4)])
back = deserialize_message(serialize_message(state), AnkleState)
print(json.dumps({
    'python': '%d.%d' % sys.version_info[:2],
    'cranks': [[c.name, c.id] for c in back.cranks],
    'environment': {k: os.environ.get(k) for k in ('ROS_DISTRO', 'ROS_VERSION',
                                                   'ROS_PYTHON_VERSION', 'RMW_IMPLEMENTATION',
                                                   'ROS_PYTHON_CHECK_FIELDS')},
}))
'''


def fresh_shell(script, *args):
    return subprocess.run(['env', '-i', 'sh', '-c', script, 'sh', *args], capture_output=True,
                          text=True, timeout=120)


def runtime_version(workspace):
    run = subprocess.run([workspace.runtime.python, '-c',
                          'import sys; print("%d.%d" % sys.version_info[:2])'],
                         capture_output=True, text=True, check=True)
    return run.stdout.strip()


def test_python_node_in_a_fresh_shell(workspace):
    setup = workspace.root / 'install' / 'setup.sh'
    run = fresh_shell(f'. "{setup}" && python3 -c "$1"', PROBE)
    assert run.returncode == 0, run.stdout + run.stderr[-3000:]
    seen = json.loads(run.stdout.strip().splitlines()[-1])
    assert seen['python'] == runtime_version(workspace)
    assert seen['cranks'] == [['left', 3], ['right', 4]]
    assert seen['environment'] == {'ROS_DISTRO': 'jazzy', 'ROS_VERSION': '2',
                                   'ROS_PYTHON_VERSION': '3', 'RMW_IMPLEMENTATION':
                                   'rmw_fastrtps_cpp', 'ROS_PYTHON_CHECK_FIELDS': '1'}


def test_native_programs_in_a_fresh_shell(workspace):
    """Each program comes up on rcl (so finds every library it and the runtime load) and, its
    standard input being closed, ends."""
    setup = workspace.root / 'install' / 'setup.sh'
    for package, program in (('ankle_msgs', 'ankle_echo'), ('brivel_road', 'brivel_road'),
                             ('brivel_road', 'brivel_status')):
        run = fresh_shell(f'. "{setup}" && "$1" </dev/null', workspace.program(package, program))
        assert run.returncode == 0, f'{program}: {run.stdout}{run.stderr[-3000:]}'
        assert run.stdout.startswith('ready'), f'{program}: {run.stdout}{run.stderr[-3000:]}'


def test_runtime_prefix_is_a_colcon_parent(workspace):
    """colcon finds the runtime's local_setup files: no warning, and the workspace chains to it."""
    assert "doesn't contain any 'local_setup" not in workspace.build_output
    chained = (workspace.root / 'install' / 'setup.sh').read_text()
    prefix = workspace.runtime.setup.parent
    assert f'COLCON_CURRENT_PREFIX="{prefix}"' in chained, chained[-2000:]
