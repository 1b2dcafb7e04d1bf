"""An interface package of a robot's own that nests brivel_msgs types: ankle_msgs, generated with
rosidl_generate_interfaces(... DEPENDENCIES brivel_msgs) from find_package(brivel_msgs) alone, in
the colcon workspace of each runtime (the workspace fixture). Its values cross processes through
rclpy to rclpy, through its C program (ankle_echo, on rcl) and back, and as a service whose
request and response nest brivel_msgs/MotorStatus; and brivel_msgs built again with nothing
changed leaves it nothing to do."""
import os
import subprocess

import pytest

from brivel_values import first_difference
from peers import Peer

DOMAIN = 64
STATE_TYPE = 'ankle_msgs/msg/AnkleState'


@pytest.fixture(scope='module')
def ankle_graph(workspace):
    program = Peer([str(workspace.program('ankle_msgs', 'ankle_echo'))], DOMAIN, 'ankle_echo',
                   workspace.env)
    listener = python = None
    try:
        program.expect('ready', timeout=60)
        listener = Peer.python('listen', DOMAIN, '--type', STATE_TYPE, '--topic', '/ankle/in',
                               '--count', '1', '--deadline', '90', '--durable',
                               python=workspace.runtime.python, env=workspace.env)
        listener.expect('ready', timeout=60)
        # ankle_echo and the listener subscribe to what it publishes.
        python = Peer.python('ankle', DOMAIN, '--count', '2', '--deadline', '90',
                             python=workspace.runtime.python, env=workspace.env)
        python.expect('done', timeout=120)
        listener.expect('done', timeout=30)
        yield python, listener
    finally:
        for peer in (python, listener, program):
            if peer:
                peer.close()


def only(peer, event):
    records = peer.records(event)
    assert len(records) == 1, f'{peer.name}: {len(records)} {event!r} records'
    return records[0]['data']


def test_sent_state_nests_filled_brivel_values(ankle_graph):
    """Otherwise the round trips below could pass on default values."""
    python, _ = ankle_graph
    cranks = only(python, 'sent')['cranks']
    assert len(cranks) == 2
    assert all(c['name'] and c['id'] and c['position'] and c['enabled'] for c in cranks)
    assert cranks[0] != cranks[1]


@pytest.mark.parametrize('road', ['rclpy', 'c'])
def test_state_round_trip(ankle_graph, road):
    python, listener = ankle_graph
    got = only(listener, 'message') if road == 'rclpy' else only(python, 'echo')
    diff = first_difference(only(python, 'sent'), got)
    assert diff is None, f'AnkleState through {road}: {diff}'


def test_service_with_nested_request_and_response(ankle_graph):
    python, _ = ankle_graph
    request = only(python, 'request')
    assert len(request['cranks']) == 2 and request['side']
    expected = {
        'accepted': True,
        'summary': request['side'] + ':' + ','.join(c['name'] for c in request['cranks']),
        'cranks': [dict(c, position=-c['position']) for c in request['cranks']],
    }
    diff = first_difference(expected, only(python, 'response'))
    assert diff is None, f'SetAnkle response from ankle_echo: {diff}'


def test_brivel_msgs_built_again_unchanged_leaves_ankle_msgs_nothing_to_do(workspace):
    """A definition and the CMakeLists.txt of brivel_msgs touched: it configures, generates and
    installs again, and writes no installed file anew but the touched definition's copy and
    colcon's own; ankle_msgs, whose generators depend on every .idl file brivel_msgs installs,
    has nothing to generate or compile."""
    package = workspace.clone / 'brivel_msgs'
    install = workspace.root / 'install' / 'brivel_msgs'
    before = workspace.root / 'build' / 'before-touch'
    before.touch()
    for touched in ('CMakeLists.txt', 'msg/Imu.msg'):
        os.utime(package / touched)
    workspace.colcon_build('--packages-select', 'brivel_msgs')
    colcons = ('share/colcon-core/', 'share/brivel_msgs/hook/', 'share/brivel_msgs/package.')
    rewritten = sorted(str(f.relative_to(install)) for f in install.rglob('*')
                       if f.is_file() and f.stat().st_mtime_ns >= before.stat().st_mtime_ns)
    # The touched definition's copy takes its time (to the second), which may or may not pass
    # before's.
    assert set(f for f in rewritten if not f.startswith(colcons)) <= {'share/brivel_msgs/msg/Imu.msg'}
    env = workspace.runtime.env()
    explain = subprocess.run(['ninja', '-C', str(workspace.root / 'build' / 'ankle_msgs'), '-n',
                              '-d', 'explain'], env=env, capture_output=True, text=True, check=True)
    # ament_cmake_python copies the Python package on every build, whatever changed.
    dirty = [line for line in explain.stderr.splitlines()
             if line.startswith('ninja explain:') and 'ament_cmake_python' not in line]
    assert dirty == [], explain.stderr[-3000:]
