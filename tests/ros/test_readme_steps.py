"""The README's workspace steps, verbatim, in a fresh shell on a machine whose python3 is another
version than the runtime's (Debian 12's python3 is 3.11; CPython 3.12 stands beside it).

The shell starts from `env -i` with a HOME of the test's own (so `~/ws` and `~/ros-jazzy` are new)
and a PATH of the system's folders behind one folder that answers to python3.12, as on a machine
where CPython 3.12 is installed beside the system's python3 (a pyenv shim answers to python3.12
only while that version is selected). The steps' commands run as they are written, with
`<this repository>` replaced by this checkout: the clone takes its committed HEAD. What the
machine's user environment holds is passed on: its configuration and cache folders (pip's index,
ccache), the compiler launchers and the generators' cache. Then, in another fresh shell given only
the workspace's install/setup.sh, as step 3 says, python3 is the runtime's and imports the
workspace's three Python packages."""
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from workspaces import ROOT, find_python312

SECTION = '## Using brivel_msgs in a ROS 2 workspace'
PASSED_ON = ('PIP_', 'CCACHE_', 'CMAKE_C_COMPILER_LAUNCHER', 'CMAKE_CXX_COMPILER_LAUNCHER',
             'BRIVEL_GENERATE_CACHE')
PROBE = r'''
import json, sys
import ankle_kinematics, daltlib_python, rclpy
from brivel_msgs.msg import MotorStatus
print(json.dumps({'python': '%d.%d' % sys.version_info[:2],
                  'modules': [m.__file__ for m in (ankle_kinematics, daltlib_python)],
                  'message': MotorStatus(name='left_knee', id=3).name}))
'''


def readme_steps():
    """The shell lines of the README's workspace section, in order, and the line of step 3."""
    text = (ROOT / 'README.md').read_text()
    section = text[text.index(SECTION):]
    section = section[:section.index('\n## ', 1)]
    blocks = re.findall(r'^( *)```sh\n(.*?)^\1```$', section, re.S | re.M)
    lines = [ln.strip() for _, block in blocks for ln in block.splitlines() if ln.strip()]
    use = re.search(r'after `(\. ~/ws/install/setup\.sh)`', section)
    return lines, use.group(1) if use else None


def fresh_shell(home, bin_folder, script, *args):
    home_env = {'HOME': str(home),
                'PATH': os.pathsep.join([str(bin_folder), '/usr/local/bin', '/usr/bin', '/bin']),
                'XDG_CONFIG_HOME': os.environ.get('XDG_CONFIG_HOME') or str(Path.home() / '.config'),
                'XDG_CACHE_HOME': os.environ.get('XDG_CACHE_HOME') or str(Path.home() / '.cache'),
                'CCACHE_BASEDIR': str(home)}
    passed = {k: v for k, v in os.environ.items() if k.startswith(PASSED_ON)}
    env = ['env', '-i', *(f'{k}={v}' for k, v in {**passed, **home_env}.items())]
    return subprocess.run([*env, 'sh', '-c', script, 'sh', *args], cwd=home, capture_output=True,
                          text=True, timeout=3 * 3600)


@pytest.fixture
def machine(tmp_path):
    """A HOME and a folder that answers to python3.12; the HOME goes when the test passed (it
    holds a whole runtime)."""
    python = find_python312()
    if python is None:
        pytest.skip('no CPython 3.12 outside a venv on this machine')
    system = subprocess.run(['/usr/bin/python3', '-c', 'import sys; print(sys.version_info[:2])'],
                            capture_output=True, text=True)
    if system.returncode != 0 or system.stdout.strip() == '(3, 12)':
        pytest.skip('the system python3 is not another version than the runtime\'s')
    home, bin_folder = tmp_path / 'home', tmp_path / 'bin'
    home.mkdir()
    bin_folder.mkdir()
    (bin_folder / 'python3.12').symlink_to(python)
    yield home, bin_folder
    shutil.rmtree(home, ignore_errors=True)


def test_the_readme_workspace_steps_pass_verbatim(machine):
    home, bin_folder = machine
    lines, use = readme_steps()
    assert any(ln.startswith('git clone ') for ln in lines) and 'colcon build' in lines[-1], lines
    assert use, 'the README no longer says which setup.sh a new terminal sources'
    # The steps' python3 is the system's: that is the machine this is about.
    before = fresh_shell(home, bin_folder, 'python3 -c "import sys; print(sys.version_info[:2])"')
    assert before.stdout.strip() != '(3, 12)', before.stdout
    script = 'set -e\n' + '\n'.join(ln.replace('<this repository>', str(ROOT)) for ln in lines)
    run = fresh_shell(home, bin_folder, script)
    logs = sorted((home / 'ws' / 'log').glob('latest_build/*/stderr.log'))
    tails = ''.join(f'\n--- {p.parent.name} ---\n{p.read_text()[-3000:]}' for p in logs)
    assert run.returncode == 0, f'{run.stdout[-3000:]}{run.stderr[-3000:]}{tails}'
    assert 'Summary: 2 packages finished' in run.stdout, run.stdout[-3000:]

    after = fresh_shell(home, bin_folder, f'{use} && python3 -c "$1"', PROBE)
    assert after.returncode == 0, after.stdout + after.stderr[-3000:]
    seen = json.loads(after.stdout.strip().splitlines()[-1])
    assert seen['python'] == '3.12'
    assert seen['message'] == 'left_knee'
    for module in seen['modules']:
        assert module.startswith(str(home / 'ws' / 'install')), module
