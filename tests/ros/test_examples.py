"""The ROS 2 examples a user runs or copies: the demo checks itself and stops by itself; the
publisher example reaches a subscriber in another process."""
import re
import subprocess
import sys
from pathlib import Path

from peers import Peer, graph_env

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
EXAMPLES = ROOT / 'examples'
DOMAIN = 68  # the publisher example's; the demo keeps its own


def test_demo_runs_and_stops_by_itself():
    run = subprocess.run([sys.executable, str(EXAMPLES / 'ros_demo.py')], capture_output=True,
                         text=True, timeout=60, env=graph_env(DOMAIN))
    assert run.returncode == 0, run.stdout + run.stderr
    assert '20 of 20 MotorStatus messages received' in run.stdout, run.stdout
    for event in ('REQUEST_SENT', 'REQUEST_RECEIVED', 'RESPONSE_SENT', 'RESPONSE_RECEIVED'):
        assert f'event    {event}' in run.stdout, run.stdout


def test_publisher_example_reaches_another_process():
    listener = Peer.python('listen', DOMAIN, '--topic', '/motor_status', '--type', 'MotorStatus',
                           '--count', '3', '--deadline', '30')
    try:
        listener.expect('ready', timeout=30)
        run = subprocess.run([sys.executable, str(EXAMPLES / 'ros_publisher.py')],
                             capture_output=True, text=True, timeout=60, env=graph_env(DOMAIN))
        assert run.returncode == 0, run.stderr
        assert listener.expect('done', timeout=30)['received'] == 3
        names = {r['data']['name'] for r in listener.records('message')}
        assert names == {'left_knee'}
    finally:
        listener.close()


def test_examples_type_check_strictly_against_the_stubs():
    """mypy --strict on both examples, with brivel_msgs found as installed (its .pyi stubs and
    py.typed marker); a field or constructor argument the stubs do not know fails the check."""
    run = subprocess.run(
        [sys.executable, '-m', 'mypy', '--config-file', str(HERE / 'mypy.ini'),
         '--cache-dir', str(ROOT / 'build' / 'mypy-cache'),
         str(EXAMPLES / 'ros_demo.py'), str(EXAMPLES / 'ros_publisher.py')],
        capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr


def test_stubs_catch_a_wrong_field_and_a_wrong_type(tmp_path):
    wrong = tmp_path / 'wrong.py'
    wrong.write_text(
        'from brivel_msgs.msg import Imu, MotorStatus\n'
        'from brivel_msgs.srv import MotorInit\n'
        "status = MotorStatus(idd=3)\n"
        "status.id = 'three'\n"
        "imu = Imu(orientation=['x'])\n"
        "request: MotorInit.Request = MotorInit.Response()\n")
    run = subprocess.run(
        [sys.executable, '-m', 'mypy', '--config-file', str(HERE / 'mypy.ini'),
         '--cache-dir', str(ROOT / 'build' / 'mypy-cache'), str(wrong)],
        capture_output=True, text=True, timeout=300)
    failing = sorted({int(n) for n in re.findall(r'wrong\.py:(\d+): error:', run.stdout)})
    assert failing == [3, 4, 5, 6], run.stdout + run.stderr
