"""What ROS_PYTHON_CHECK_FIELDS covers and what it does not, as docs/brivel_msgs.md states it: the
checks come from the ROS 2 Python generator and runtime (as for every interface package), so
these tests pin their measured behaviour, in the environment of a colcon workspace of each
runtime. Each case runs checked_limits.py in a process of its own."""
import json
import signal
import subprocess
from pathlib import Path

import pytest

from peers import graph_env

PROBE = Path(__file__).resolve().with_name('checked_limits.py')
DOMAIN = 65


def run(workspace, setting, *args, flags=()):
    env = graph_env(DOMAIN, dict(workspace.env, ROS_PYTHON_CHECK_FIELDS=setting))
    return subprocess.run([workspace.runtime.python, *flags, str(PROBE), *args], env=env,
                          capture_output=True, text=True, timeout=120)


def outcome(workspace, setting, *args, flags=()):
    done = run(workspace, setting, *args, flags=flags)
    assert done.returncode == 0, done.stdout + done.stderr[-3000:]
    result = json.loads(done.stdout.strip().splitlines()[-1])
    return result['outcome'], result['detail']


# (case, setting, interpreter flags, expected outcome, expected detail or None for any)
COVERED = [
    # Every message package of the process, not only brivel_msgs.
    (('other_package',), '1', (), 'AssertionError', None),
    (('other_package',), '0', (), 'accepted', 2**40),
    # The checks are assertions: -O drops them, though the message still says it checks.
    (('optimised',), '1', (), 'AssertionError', None),
    (('optimised',), '1', ('-O',), 'accepted', [70000, True]),
    # One message checked whatever the setting.
    (('check_one_message',), '0', (), 'AssertionError', None),
]


@pytest.mark.parametrize('args, setting, flags, expected, detail', COVERED)
def test_what_the_setting_covers(workspace, args, setting, flags, expected, detail):
    got, got_detail = outcome(workspace, setting, *args, flags=flags)
    assert got == expected, f'{args} with {setting} {flags}: {got} {got_detail}'
    if detail is not None:
        assert got_detail == detail


def test_two_dimensional_array_passes_and_arrives_wrong(workspace):
    """A float64[4] checks the element count only: a (2, 2) array is sent along its first axis."""
    got, values = outcome(workspace, '1', 'shape_2x2')
    assert got == 'accepted'
    assert values[:2] == [1.0, 3.0] and values != [1.0, 2.0, 3.0, 4.0], values


def test_two_dimensional_view_with_a_large_stride_takes_the_process_down(workspace):
    done = run(workspace, '1', 'strided')
    assert done.returncode == -signal.SIGSEGV, done.stdout + done.stderr[-2000:]


@pytest.mark.parametrize('kind, length, raised', [('string', 40, 'AssertionError'),
                                                  ('sequence', 17, 'RuntimeError')])
def test_over_long_value_from_a_peer(workspace, kind, length, raised):
    """Deserialisation does not enforce bounds: an unchecked subscriber takes the over-long value,
    a checked one raises out of spin_once(), as it would out of spin()."""
    got, data = outcome(workspace, '0', 'serialise', kind)
    assert got == 'accepted'
    assert outcome(workspace, '0', 'deserialise', kind, data) == ('accepted', length)
    assert outcome(workspace, '0', 'spin', kind) == ('accepted', 1)
    got, detail = outcome(workspace, '1', 'spin', kind)
    assert got == raised, detail
