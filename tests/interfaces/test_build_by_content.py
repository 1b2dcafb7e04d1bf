"""brivel_msgs configured, built and installed as a user builds it (CMake and ninja, the sourced
runtime), on a copy with four types: the build goes by what the files hold, never by their times,
and the install holds what the current build installs, nothing of a type since removed."""
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
KEPT = {'Alarm', 'Euler', 'Imu', 'MotorStart'}


def run(command, env, cwd=None):
    done = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, (command, done.stdout[-3000:], done.stderr[-3000:])
    return done


def remove_type(package, name):
    definitions = package / 'catalogue' / 'brivel_msgs.def'
    definitions.write_text(re.sub(rf'^BRIVEL_(MSG|SRV)\({name},.*\n', '',
                                  definitions.read_text(), flags=re.M))
    for folder in ('msg', 'srv'):
        (package / folder / f'{name}.{folder}').unlink(missing_ok=True)


class Build:
    """One source copy, one build folder, one install prefix."""

    def __init__(self, area):
        self.source = area / 'src' / 'brivel_msgs'
        shutil.copytree(ROOT / 'brivel_msgs', self.source,
                        ignore=shutil.ignore_patterns('__pycache__'))
        definitions = self.source / 'catalogue' / 'brivel_msgs.def'
        for line in re.findall(r'^BRIVEL_(?:MSG|SRV)\((\w+),', definitions.read_text(), re.M):
            if line not in KEPT:
                remove_type(self.source, line)
        self.build, self.prefix = area / 'build', area / 'install'
        self.generated = self.build / 'generated'
        self.env = {**os.environ, 'BRIVEL_GENERATE_CACHE': str(area / 'cache')}
        # The runtime found through its sourced environment, as a user's build finds it.
        setup = Path(sys.prefix) / 'setup.sh'
        self.env = dict(line.split('=', 1) for line in subprocess.run(
            ['sh', '-c', f'. "{setup}" && env -0'], env=self.env, check=True,
            capture_output=True).stdout.decode().split('\0') if '=' in line)
        run(['cmake', '-S', str(self.source), '-B', str(self.build), '-G', 'Ninja',
             '-DCMAKE_BUILD_TYPE=Release', f'-DCMAKE_INSTALL_PREFIX={self.prefix}'], self.env)

    def make(self):
        """Build and install; what ninja ran."""
        done = run(['cmake', '--build', str(self.build)], self.env)
        run(['cmake', '--install', str(self.build)], self.env)
        return done.stdout

    def installed(self):
        return sorted(str(p.relative_to(self.prefix)) for p in self.prefix.rglob('*')
                      if (p.is_file() or p.is_symlink()) and '__pycache__' not in p.parts)


@pytest.fixture(scope='module')
def small(tmp_path_factory):
    build = Build(tmp_path_factory.mktemp('by-content'))
    build.make()
    return build


def test_generated_files_deleted_from_the_build_folder_come_back(small):
    """Files ninja knows (a class module) and files it does not (the package index, an .idl):
    deleted, the next build makes them again, and installs what it installed before."""
    deleted = ['rosidl_generator_py/brivel_msgs/msg/_imu.py',
               'rosidl_generator_py/brivel_msgs/msg/__init__.py', 'idl/msg/Imu.idl']
    kept = {rel: (small.generated / rel).read_bytes() for rel in deleted}
    for rel in deleted:
        (small.generated / rel).unlink()
    small.make()
    assert {rel: (small.generated / rel).read_bytes() for rel in deleted} == kept
    imports = subprocess.run(
        [sys.executable, '-c', 'import sys; sys.path.insert(0, sys.argv[1]); '
         'from brivel_msgs.msg import Imu; print(Imu().euler)',
         str(small.prefix / 'lib' / f'python{sys.version_info[0]}.{sys.version_info[1]}'
             / 'site-packages')], env=small.env, capture_output=True, text=True)
    assert imports.returncode == 0, imports.stderr[-2000:]


def test_a_definition_edited_with_an_older_time_is_generated_again(small):
    """Saved with the clock an hour behind: older than everything built from it."""
    definition = small.source / 'msg' / 'Alarm.msg'
    definition.write_text(definition.read_text() + 'uint8 added_behind\n')
    hour_ago = time.time() - 3600
    os.utime(definition, (hour_ago, hour_ago))
    small.make()
    assert 'added_behind' in (small.generated / 'idl' / 'msg' / 'Alarm.idl').read_text()
    assert 'added_behind' in (small.prefix / 'share' / 'brivel_msgs' / 'msg' /
                              'Alarm.idl').read_text()


def test_a_removed_type_leaves_nothing_installed(small):
    """The prefix holds exactly what this install wrote (install_manifest.txt), as a fresh
    prefix would: no header, definition, description or class module of the removed type."""
    assert [f for f in small.installed() if 'alarm' in f.lower()]
    (small.prefix / 'share' / 'brivel_msgs' / 'notes.txt').write_text('the user\'s own\n')
    remove_type(small.source, 'Alarm')
    small.make()
    installed = small.installed()
    assert [f for f in installed if 'alarm' in f.lower()] == []
    manifest = (small.build / 'install_manifest.txt').read_text().split()
    assert installed == sorted([str(Path(f).relative_to(small.prefix)) for f in manifest] +
                               ['share/brivel_msgs/notes.txt'])
