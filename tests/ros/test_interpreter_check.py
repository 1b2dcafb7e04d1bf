"""brivel_msgs's configure step takes the interpreter it builds with from the environment, and
stops with a message that names the interpreter it found and -DPython3_EXECUTABLE when that one
cannot build the package: another Python version than the runtime's (also when it imports the
runtime's pure-Python generators through PYTHONPATH), or one without NumPy. Configured in a build
folder of each case's own, against the project's runtime, or against the plain install prefix of
the workspace tests where the interpreter comes from PATH (a venv's own bin folder, being on
CMAKE_PREFIX_PATH, is searched before PATH)."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from workspaces import ROOT, find_python312, prefix_runtime, project_runtime

RUNTIME_VERSION = f'{sys.version_info[0]}.{sys.version_info[1]}'
OTHER_PYTHON = '/usr/bin/python3'  # Debian's


def other_version():
    run = subprocess.run([OTHER_PYTHON, '-c', 'import sys; print("%d.%d" % sys.version_info[:2])'],
                         capture_output=True, text=True)
    return run.stdout.strip() if run.returncode == 0 else None


def configure(tmp_path, env, *options):
    run = subprocess.run(['cmake', '-S', str(ROOT / 'brivel_msgs'), '-B', str(tmp_path / 'build'),
                          *options], env=env, capture_output=True, text=True, timeout=300)
    return run.returncode, ' '.join((run.stdout + run.stderr).split())


_environments = {}


@pytest.fixture(scope='module')
def runtime_env():
    """runtime_env('project') or runtime_env('prefix'): the environment its setup.sh leaves."""
    def env(name):
        if name not in _environments:
            if name == 'project':
                _environments[name] = project_runtime().env()
            else:
                python = find_python312()
                if python is None:
                    pytest.skip('no CPython 3.12 outside a venv on this machine')
                _environments[name] = prefix_runtime(python).env()
        return _environments[name]
    return env


def needs_other_python():
    version = other_version()
    if version is None or version == RUNTIME_VERSION:
        pytest.skip(f'no {OTHER_PYTHON} of another version than {RUNTIME_VERSION}')
    return version


def another_first_on_path(tmp_path, runtime_env):
    """The scene of a machine whose system python3 comes first: PATH leads to Debian's."""
    version = needs_other_python()
    env = runtime_env('prefix')
    folder = tmp_path / 'bin'
    folder.mkdir()
    (folder / 'python3').symlink_to(OTHER_PYTHON)
    env = dict(env, PATH=f'{folder}{os.pathsep}{env["PATH"]}')
    return env, (), str(folder / 'python3'), [f'is Python {version}',
                                             f'the runtime is for Python {RUNTIME_VERSION}']


def another_given(tmp_path, runtime_env):
    version = needs_other_python()
    return runtime_env('project'), (f'-DPython3_EXECUTABLE={OTHER_PYTHON}',), OTHER_PYTHON, [
        f'is Python {version}', f'the runtime is for Python {RUNTIME_VERSION}']


def numpy_missing(tmp_path, runtime_env):
    """The runtime's interpreter, with a NumPy that does not import ahead of the real one."""
    env = runtime_env('project')
    shadow = tmp_path / 'shadow' / 'numpy'
    shadow.mkdir(parents=True)
    (shadow / '__init__.py').write_text('raise ImportError("no NumPy here")\n')
    env = dict(env, PYTHONPATH=f'{shadow.parent}{os.pathsep}{env.get("PYTHONPATH", "")}')
    python = str(Path(sys.prefix) / 'bin' / 'python')
    return env, (f'-DPython3_EXECUTABLE={python}',), python, ['cannot import NumPy',
                                                              'no NumPy here']


@pytest.mark.parametrize('case', [another_first_on_path, another_given, numpy_missing])
def test_unfit_interpreter_stops_configure_with_its_name(tmp_path, runtime_env, case):
    env, options, interpreter, problems = case(tmp_path, runtime_env)
    status, output = configure(tmp_path, env, *options)
    assert status != 0, f'configure passed with {interpreter}'
    assert f'The interpreter found, {interpreter},' in output, output[-3000:]
    for problem in problems + ['-DPython3_EXECUTABLE=']:
        assert problem in output, f'{problem!r} not in: {output[-3000:]}'
    assert 'Traceback' not in output, output[-3000:]


def test_runtime_interpreter_passes(tmp_path, runtime_env):
    status, output = configure(tmp_path, runtime_env('project'))
    assert status == 0, output[-3000:]
    assert 'The interpreter found' not in output
