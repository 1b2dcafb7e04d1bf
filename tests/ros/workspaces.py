"""colcon workspaces set up as a ROS 2 user sets one up: src/ holds a git clone of this repository
(colcon finds brivel_msgs and brivel_ankle in it) beside the test packages brivel_road (programs
on rcl), ankle_msgs (an interface package nesting brivel_msgs types), stock_msgs and stock_reader
(a stock interface package and a C package on it, neither knowing brivel_msgs); the runtime's
setup script sourced, `colcon build`, then the workspace's install/setup.sh sourced.

Two runtimes: the project's own (the .venv the tests run in) and a plain `pip install --prefix`
of the same pinned wheels for CPython 3.12, standing where /opt/ros/jazzy stands on the robot.
Like that one, the prefix is installed once per machine (under the user's cache folder, per
requirements.txt, interpreter and set-up scripts) and every checkout uses it. One workspace per
runtime serves every test that needs one, under build-colcon/, built again (incrementally) on
every run.
"""
import fcntl
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
AREA = ROOT / 'build-colcon'
TEST_PACKAGES = {name: HERE / name for name in ('brivel_road', 'ankle_msgs', 'stock_msgs',
                                                  'stock_reader')}
CLONE = 'brivel'  # the clone's folder in src/


def sourced(*scripts, env=None):
    """The environment after sourcing the scripts in order, as a POSIX shell leaves it."""
    command = ''.join(f'. "{s}" && ' for s in scripts) + 'env -0'
    out = subprocess.run(['sh', '-c', command], env=env if env is not None else dict(os.environ),
                         check=True, capture_output=True).stdout
    return dict(line.split('=', 1) for line in out.decode().split('\0') if '=' in line)


def clean_env():
    """The caller's environment without anything a sourced ROS 2 setup would have put there."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(('AMENT_', 'COLCON_', 'ROS_', 'RMW_'))
           and k not in ('CMAKE_PREFIX_PATH', 'LD_LIBRARY_PATH', 'PYTHONPATH', 'VIRTUAL_ENV')}
    env['PATH'] = os.pathsep.join(p for p in env.get('PATH', '').split(os.pathsep)
                                  if not p.startswith(str(ROOT)))
    return env


class Runtime:
    """A ROS 2 runtime: its setup script and the interpreter it belongs to."""

    def __init__(self, name, setup, python):
        self.name, self.setup, self.python = name, Path(setup), str(python)

    def env(self):
        return sourced(self.setup, env=clean_env())


def project_runtime():
    """The .venv the tests run in, with the setup.sh scripts/setup.sh wrote into it."""
    prefix = Path(sys.prefix)
    return Runtime(f'venv-py{sys.version_info[0]}.{sys.version_info[1]}', prefix / 'setup.sh',
                   prefix / 'bin' / 'python')


def find_python312():
    """CPython 3.12 outside any venv: on PATH, or among pyenv's versions."""
    found = shutil.which('python3.12', path=clean_env()['PATH'])
    candidates = [found] if found else []
    pyenv = subprocess.run(['sh', '-c', 'pyenv root 2>/dev/null'], capture_output=True,
                           text=True).stdout.strip()
    if pyenv:
        candidates += sorted(glob.glob(f'{pyenv}/versions/3.12*/bin/python3.12'), reverse=True)
    # A pyenv shim answers to the name even when its version is not selected: running it tells.
    probe = ('import sys; assert sys.version_info[:2] == (3, 12) and sys.prefix == sys.base_prefix;'
             ' print(sys.executable)')
    for candidate in candidates:
        run = subprocess.run([candidate, '-c', probe], capture_output=True, text=True,
                             env=clean_env())
        if run.returncode == 0:
            return os.path.realpath(run.stdout.strip())
    return None


def prefix_runtime(python):
    """The pinned wheels of requirements.txt installed with `pip install --prefix` for python,
    and a setup.sh for that prefix; a new prefix for another requirements.txt, interpreter or
    version of the scripts that set a prefix up (scripts/ros-*), which write into it: checkouts
    that set it up differently do not share one."""
    requirements = ROOT / 'requirements.txt'
    digest = hashlib.sha256(requirements.read_bytes() + python.encode())
    for script in sorted((ROOT / 'scripts').glob('ros-*')):
        digest.update(f'\0{script.name}\0'.encode() + script.read_bytes())
    digest = digest.hexdigest()
    cache = Path(os.environ.get('XDG_CACHE_HOME') or Path.home() / '.cache')
    prefix = cache / 'brivel' / 'ros-prefix' / f'py3.12-{digest[:16]}'
    install_prefix(prefix, python, requirements)
    return Runtime('prefix-py3.12', prefix / 'setup.sh', python)


def install_prefix(prefix, python, requirements):
    """Install the prefix unless it is, and write its setup files, one checkout at a time: the
    others wait for the lock. Every process started under the lock holds it too, since the lock's
    file stays open in it; so a holder killed midway leaves no writer behind, and the next run
    waits for its children to end, then starts the install over."""
    prefix.parent.mkdir(parents=True, exist_ok=True)
    with open(prefix.with_name(prefix.name + '.lock'), 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        _install_prefix(prefix, python, requirements, lock.fileno())
        subprocess.run([str(ROOT / 'scripts' / 'ros-setup.sh'), str(prefix), python], check=True,
                       pass_fds=(lock.fileno(),))


def _install_prefix(prefix, python, requirements, lock):
    done = prefix / '.installed'  # written last: an install cut short starts again
    if not done.exists():
        if prefix.exists():
            shutil.rmtree(prefix)
        prefix.mkdir(parents=True)
        # --ignore-installed: everything into the prefix, whatever the interpreter has already.
        run = subprocess.run([python, '-m', 'pip', 'install', '-q', '--prefix', str(prefix),
                              '--ignore-installed', '--no-warn-script-location',
                              '-r', str(requirements)], env=clean_env(), capture_output=True,
                             text=True, pass_fds=(lock,))
        if run.returncode != 0:
            raise AssertionError(f'pip install --prefix {prefix} failed:\n{run.stderr[-5000:]}')
        done.touch()


def _sync(source, target):
    """Make target a copy of source, writing only the files whose content differs."""
    wanted = set()
    for path in source.rglob('*'):
        if path.is_dir() or '__pycache__' in path.parts:
            continue
        rel = path.relative_to(source)
        wanted.add(rel)
        copy = target / rel
        if not copy.exists() or copy.read_bytes() != path.read_bytes():
            copy.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, copy)
    for path in list(target.rglob('*')) if target.exists() else []:
        if path.is_file() and path.relative_to(target) not in wanted:
            path.unlink()


def _git(*args, cwd=ROOT):
    return subprocess.run(['git', '-C', str(cwd), *args], check=True, capture_output=True,
                          text=True).stdout


class Workspace:
    def __init__(self, runtime):
        self.runtime = runtime
        self.root = AREA / runtime.name / 'ws'
        self.clone = self.root / 'src' / CLONE
        self.build_seconds = None
        self.build_output = None
        self.env = None

    def fill_sources(self):
        """A clone of the repository at its HEAD, with what the working tree changes on top (so
        that uncommitted work is what gets tested; a clean checkout changes nothing), and copies
        of the test packages. A file is written only where its content differs, so colcon
        rebuilds only the packages whose sources changed."""
        src = self.root / 'src'
        for stale in (src.iterdir() if src.exists() else []):
            if stale.name not in (CLONE, *TEST_PACKAGES):
                shutil.rmtree(stale)
        if not (self.clone / '.git').exists():
            shutil.rmtree(self.clone, ignore_errors=True)
            subprocess.run(['git', 'clone', '--quiet', '--no-checkout', str(ROOT), str(self.clone)],
                           check=True)
        head = _git('rev-parse', 'HEAD').strip()
        _git('fetch', '--quiet', str(ROOT), head, cwd=self.clone)
        _git('checkout', '--quiet', '--force', '--detach', head, cwd=self.clone)
        for rel in _git('ls-files', '-z', '--cached', '--others', '--exclude-standard').split('\0'):
            source, copy = ROOT / rel, self.clone / rel
            if rel and source.is_file() and (not copy.exists() or copy.read_bytes() != source.read_bytes()):
                copy.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, copy)
        for rel in _git('ls-files', '-z', '--deleted').split('\0'):
            if rel:
                (self.clone / rel).unlink(missing_ok=True)
        for name, folder in TEST_PACKAGES.items():
            _sync(folder, src / name)
        # A package built from sources that have moved since (an earlier layout), or against
        # another runtime (a new prefix after a change of the scripts that set one up), starts
        # again: its build folder names the old place, or the other runtime's CMake packages.
        runtime = os.path.realpath(self.runtime.setup.parent)
        for cache in (self.root / 'build').glob('*/CMakeCache.txt'):
            text = cache.read_text()
            home = re.search(r'^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$', text, re.M)
            ament = re.search(r'^ament_cmake_DIR:PATH=(.*)$', text, re.M)
            if (home and not Path(home.group(1)).is_dir()) or (
                    ament and not os.path.realpath(ament.group(1)).startswith(runtime + os.sep)):
                shutil.rmtree(cache.parent)
                shutil.rmtree(self.root / 'install' / cache.parent.name, ignore_errors=True)

    def colcon_build(self, *options):
        """`colcon build` with options (`--packages-select ...`) and the workspace's CMake
        arguments, in the runtime's environment; what it printed."""
        run = subprocess.run(
            ['colcon', 'build', '--event-handlers', 'console_cohesion-', 'status-', *options,
             '--cmake-args', '-DCMAKE_BUILD_TYPE=Release', '-G', 'Ninja'],
            cwd=self.root, env=self.runtime.env(), capture_output=True, text=True)
        if run.returncode != 0:
            log = sorted((self.root / 'log').glob('latest_build/*/stderr.log'))
            tails = ''.join(f'\n--- {p.parent.name} ---\n{p.read_text()[-4000:]}' for p in log)
            raise AssertionError(f'colcon build failed in {self.root}:\n{run.stdout[-3000:]}'
                                 f'{run.stderr[-3000:]}{tails}')
        return run

    def build(self):
        """Fill src/ and colcon-build the workspace in the runtime's environment."""
        self.fill_sources()
        start = time.monotonic()
        run = self.colcon_build()
        self.build_seconds = time.monotonic() - start
        self.build_output = run.stdout + run.stderr
        finished = [line.strip() for line in run.stdout.splitlines() if 'Finished <<<' in line]
        print(f'\ncolcon build of {self.root}: {self.build_seconds:.0f} s ({"; ".join(finished)})',
              file=sys.stderr)
        self.env = sourced(self.runtime.setup, self.root / 'install' / 'setup.sh',
                           env=clean_env())
        return self

    def program(self, package, name):
        return self.root / 'install' / package / 'lib' / package / name

