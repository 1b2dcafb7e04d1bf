"""brivel_msgs and brivel_ankle take the interpreter they build with from the environment (the
python3 it finds first, which a sourced runtime makes its own) or from -DPython3_EXECUTABLE, and
stop with a message that names the interpreter found and -DPython3_EXECUTABLE when that one cannot
build them: another Python version than the runtime's (for brivel_msgs also when it imports the
runtime's pure-Python generators through PYTHONPATH, or has no NumPy). The interpreter is looked up
again at every configure, so a build folder follows a change of environment. Configured in build
folders of the test's own against the project's runtime, or the plain install prefix of the
workspace tests."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

from workspaces import ROOT, find_python312, prefix_runtime, project_runtime

RUNTIME_VERSION = f'{sys.version_info[0]}.{sys.version_info[1]}'
OTHER_PYTHON = '/usr/bin/python3'  # Debian's
PACKAGES = ['brivel_msgs', 'brivel_ankle']


def other_version():
    run = subprocess.run([OTHER_PYTHON, '-c', 'import sys; print("%d.%d" % sys.version_info[:2])'],
                         capture_output=True, text=True)
    return run.stdout.strip() if run.returncode == 0 else None


def configure(build, env, package, *options):
    run = subprocess.run(['cmake', '-S', str(ROOT / package), '-B', str(build), *options], env=env,
                         capture_output=True, text=True, timeout=300)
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
    """The environment finds another python3 first: one more prefix with a bin/python3 of its own
    sourced after the runtime, leading to Debian's."""
    version = needs_other_python()
    env = runtime_env('project')
    other = tmp_path / 'other'
    (other / 'bin').mkdir(parents=True)
    (other / 'bin' / 'python3').symlink_to(OTHER_PYTHON)
    env = dict(env, PATH=f'{other / "bin"}{os.pathsep}{env["PATH"]}',
               CMAKE_PREFIX_PATH=f'{other}{os.pathsep}{env["CMAKE_PREFIX_PATH"]}')
    return env, (), str(other / 'bin' / 'python3'), [f'is Python {version}']


def another_given(tmp_path, runtime_env):
    version = needs_other_python()
    return runtime_env('project'), (f'-DPython3_EXECUTABLE={OTHER_PYTHON}',), OTHER_PYTHON, [
        f'is Python {version}']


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


@pytest.mark.parametrize('package,case', [
    *((package, case) for package in PACKAGES for case in (another_first_on_path, another_given)),
    ('brivel_msgs', numpy_missing)], ids=lambda v: getattr(v, '__name__', v))
def test_unfit_interpreter_stops_configure_with_its_name(tmp_path, runtime_env, package, case):
    env, options, interpreter, problems = case(tmp_path, runtime_env)
    status, output = configure(tmp_path / 'build', env, package, *options)
    assert status != 0, f'configure passed with {interpreter}'
    assert f'The interpreter found, {interpreter},' in output, output[-3000:]
    for problem in problems + [f'Python {RUNTIME_VERSION}', '-DPython3_EXECUTABLE=']:
        assert problem in output, f'{problem!r} not in: {output[-3000:]}'
    assert 'Traceback' not in output, output[-3000:]


@pytest.mark.parametrize('package', PACKAGES)
def test_a_build_folder_follows_the_environment(tmp_path, runtime_env, package):
    """The runtime's interpreter passes; the same build folder, configured again where another
    python3 comes first, stops naming it; back in the runtime's environment it passes again."""
    build = tmp_path / 'build'
    other_env, _, other, _ = another_first_on_path(tmp_path, runtime_env)
    for env, fits in ((runtime_env('project'), True), (other_env, False),
                      (runtime_env('project'), True)):
        status, output = configure(build, env, package)
        assert (status == 0) == fits, output[-3000:]
        assert (f'The interpreter found, {other},' in output) != fits, output[-3000:]


def test_the_prefix_runtime_interpreter_passes(tmp_path, runtime_env):
    """With the plain install prefix sourced, python3 is its interpreter whatever PATH held."""
    status, output = configure(tmp_path / 'build', runtime_env('prefix'), 'brivel_msgs')
    assert status == 0, output[-3000:]
    assert 'The interpreter found' not in output


@pytest.mark.parametrize('package', PACKAGES)
def test_a_given_interpreter_stays_in_the_cache_until_unset(tmp_path, runtime_env, package):
    """-DPython3_EXECUTABLE writes the CMake cache: configured again without it, the build folder
    keeps the interpreter once given; -UPython3_EXECUTABLE (what the docs say to pass) drops it and
    the runtime's interpreter is found again."""
    needs_other_python()
    build, env = tmp_path / 'build', runtime_env('project')
    for options, fits in (((f'-DPython3_EXECUTABLE={OTHER_PYTHON}',), False), ((), False),
                          (('-UPython3_EXECUTABLE',), True)):
        status, output = configure(build, env, package, *options)
        assert (status == 0) == fits, output[-3000:]
        assert (f'The interpreter found, {OTHER_PYTHON},' in output) != fits, output[-3000:]
