"""Sourcing an install of brivel_msgs turns on the checks of the generated Python classes
(ROS_PYTHON_CHECK_FIELDS=1), unless the user has set the variable: a value that does not fit its
field raises a Python error instead of being sent changed, or crashing the process.

Checked for the install `make build` makes and for both colcon workspaces; each case runs in a
process of its own, in the environment the setup scripts leave."""
import json
import subprocess
import sys

from workspaces import ROOT, clean_env, sourced

PROBE = '''
import json, os, sys
from rclpy.serialization import deserialize_message, serialize_message
from brivel_msgs.msg import Imu, MotorStatus

def status_id():
    msg = MotorStatus()
    msg.id = 70000  # uint16
    return deserialize_message(serialize_message(msg), MotorStatus).id

CASES = {
    'uint16 out of range': status_id,
    '40 characters in a string<=32': lambda: MotorStatus(name='x' * 40).name,
    'one element for a float64[4]': lambda: Imu(orientation=[1.0]),
    'None for a float64[4], serialised': lambda: serialize_message(Imu(orientation=None)),
}
results = {}
for name in sys.argv[1:]:
    case = CASES[name]
    try:
        value = case()
        results[name] = ['accepted', repr(value) if isinstance(value, (int, str)) else None]
    except Exception as e:
        results[name] = [type(e).__name__, str(e)]
print(json.dumps({'setting': os.environ.get('ROS_PYTHON_CHECK_FIELDS'), 'results': results}))
'''
CASES = ('uint16 out of range', '40 characters in a string<=32', 'one element for a float64[4]',
         'None for a float64[4], serialised')


def probe(python, env, cases):
    run = subprocess.run([python, '-c', PROBE, *cases], env=env, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, f'probe exited {run.returncode}:\n{run.stdout}{run.stderr[-3000:]}'
    return json.loads(run.stdout.strip().splitlines()[-1])


def check(python, setup_scripts):
    """By default every case raises; the user's 0 is kept, and the id then arrives wrapped."""
    checked = probe(python, sourced(*setup_scripts, env=clean_env()), CASES)
    assert checked['setting'] == '1'
    for case in CASES:
        outcome, detail = checked['results'][case]
        assert outcome == 'AssertionError', f'{case}: {outcome} {detail}'

    # Not the None case: unchecked, it takes the process down.
    unchecked = probe(python, sourced(*setup_scripts,
                                      env=dict(clean_env(), ROS_PYTHON_CHECK_FIELDS='0')),
                      CASES[:2])
    assert unchecked['setting'] == '0'
    assert unchecked['results']['uint16 out of range'] == ['accepted', repr(70000 % 65536)]
    assert unchecked['results']['40 characters in a string<=32'] == ['accepted', repr('x' * 40)]


def test_make_build_install_checks_fields():
    check(sys.executable, [ROOT / 'install' / 'setup.sh'])


def test_colcon_install_checks_fields(workspace):
    check(workspace.runtime.python,
          [workspace.runtime.setup, workspace.root / 'install' / 'setup.sh'])

