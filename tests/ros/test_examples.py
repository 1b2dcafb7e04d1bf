"""The ROS 2 examples a user runs or copies: the demo checks itself and stops by itself; the
publisher example reaches a subscriber in another process."""
import subprocess
import sys
from pathlib import Path

from peers import Peer, graph_env

EXAMPLES = Path(__file__).resolve().parents[2] / 'examples'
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
