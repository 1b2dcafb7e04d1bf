"""The generators' cache: a run with the same inputs gets the files the first run wrote, in any
checkout; a change to any input is a miss, never a stale hit; an entry that is not what was
kept is never used; and a cache that cannot be used only costs the time of generating."""
import builtins
import errno
import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PACKAGE = ROOT / 'brivel_msgs'
COPIED = ['generate.py', 'stubs.py', 'catalogue', 'msg', 'srv']


def checkout(where):
    """The files of brivel_msgs that generation reads, copied to where."""
    where.mkdir(parents=True)
    for name in COPIED:
        source = PACKAGE / name
        (shutil.copytree if source.is_dir() else shutil.copy2)(source, where / name)
    return where


def digest(package, templates, dependency):
    code = ('import sys; sys.path.insert(0, sys.argv[1]); import generate; '
            'print(generate.inputs_digest({"rosidl_generator_c": sys.argv[2]}, '
            '{"std_msgs": sys.argv[3]}))')
    return subprocess.run([sys.executable, '-c', code, str(package), str(templates),
                           str(dependency)], check=True, capture_output=True, text=True).stdout


@pytest.fixture(scope='module')
def generate():
    spec = importlib.util.spec_from_file_location('generate', PACKAGE / 'generate.py')
    module = importlib.util.module_from_spec(spec)
    sys.path.insert(0, str(PACKAGE))  # as when it runs as a script: stubs.py beside it
    try:
        spec.loader.exec_module(module)
    finally:
        sys.path.remove(str(PACKAGE))
    return module


@pytest.fixture
def inputs(tmp_path):
    templates, dependency = tmp_path / 'templates', tmp_path / 'std_msgs'
    (templates / 'resource').mkdir(parents=True)
    (templates / 'resource' / 'msg.h.em').write_text('@# a template\n')
    (dependency / 'msg').mkdir(parents=True)
    (dependency / 'msg' / 'Header.idl').write_text('module std_msgs {};\n')
    return templates / 'resource', dependency


def edit_definition(package):
    path = sorted((package / 'msg').glob('*.msg'))[0]
    path.write_text(path.read_text() + 'int8 added\n')


def edit_template(templates):
    (templates / 'msg.h.em').write_text('@# another template\n')


def edit_dependency(dependency):
    (dependency / 'msg' / 'Header.idl').write_text('module std_msgs { };\n')


def edit_script(package):
    (package / 'stubs.py').write_text((package / 'stubs.py').read_text() + '\n# changed\n')


def test_two_checkouts_share_a_digest(tmp_path, inputs):
    first = checkout((tmp_path / 'a').resolve().joinpath('brivel_msgs'))
    second = checkout(tmp_path.joinpath('b', 'deeper', 'brivel_msgs'))
    assert digest(first, *inputs) == digest(second, *inputs)


@pytest.mark.parametrize('edit', [edit_definition, edit_template, edit_dependency, edit_script])
def test_any_changed_input_changes_the_digest(tmp_path, inputs, edit):
    package = checkout(tmp_path / 'brivel_msgs')
    before = digest(package, *inputs)
    templates, dependency = inputs
    edit({edit_template: templates, edit_dependency: dependency}.get(edit, package))
    assert digest(package, *inputs) != before


# The cache's behaviour, with a fake generator that writes a few files per type; the digest is
# the list of types.

def tree(folder):
    """Every file under folder and its bytes, by relative path."""
    return {p.relative_to(folder).as_posix(): p.read_bytes()
            for p in sorted(Path(folder).rglob('*')) if p.is_file()}


class Builds:
    """Runs of the generation step into build folders under tmp_path."""

    def __init__(self, tmp_path, monkeypatch, capfd, generate):
        self.tmp_path, self.capfd, self.generate = tmp_path, capfd, generate
        self.monkeypatch = monkeypatch
        self.cache = tmp_path / 'cache'
        self.generated = []  # the types of each run that generated
        self.types = ['alarm', 'imu']
        monkeypatch.setattr(generate, 'generate', self.fake_generate)
        monkeypatch.setattr(generate, 'inputs_digest',
                            lambda templates, dependencies: '-'.join(self.types))
        monkeypatch.setenv('BRIVEL_GENERATE_CACHE', str(self.cache))

    def fake_generate(self, out, *_):
        self.generated.append(list(self.types))
        out = Path(out)
        for t in self.types:
            for rel, text in ((f'rosidl_generator_c/brivel_msgs/msg/{t}.h', f'struct {t};\n'),
                              (f'idl/msg/{t.title()}.idl', f'struct {t.title()} {{}};\n'),
                              (f'rosidl_generator_py/brivel_msgs/msg/_{t}.py', f'# {t}\n')):
                (out / rel).parent.mkdir(parents=True, exist_ok=True)
                (out / rel).write_text(text)
        index = out / 'rosidl_generator_py' / 'brivel_msgs' / 'msg' / '__init__.py'
        index.write_text(''.join(f'from ._{t} import *\n' for t in self.types))

    def run(self, build='one'):
        """Generate into build/generated; the lines the step wrote to stderr."""
        self.capfd.readouterr()
        out = self.tmp_path / build / 'generated'
        self.generate.main(str(out), str(out / 'generated.stamp'), {}, {})
        assert (out / 'generated.stamp').exists()
        return self.capfd.readouterr().err.splitlines()

    def out(self, build='one'):
        files = tree(self.tmp_path / build / 'generated')
        files.pop('generated.stamp')
        return files

    def entry(self):
        return self.cache / '-'.join(self.types)

    def expected(self):
        """What the fake generator writes for the current types, made without any cache."""
        folder = self.tmp_path / 'expected' / '-'.join(self.types)
        if not folder.exists():
            self.fake_generate(folder)
            self.generated.pop()
        return tree(folder)


@pytest.fixture
def builds(tmp_path, monkeypatch, capfd, generate):
    return Builds(tmp_path, monkeypatch, capfd, generate)


def test_second_run_copies_what_the_first_wrote(builds):
    assert builds.run('one') == []
    assert builds.run('two') == []
    assert builds.generated == [['alarm', 'imu']]
    assert builds.out('one') == builds.out('two') == builds.expected()
    kept = tree(builds.entry())
    manifest = kept.pop('manifest.sha256').decode()
    assert kept == builds.expected()
    # The manifest is what sha256sum checks an entry with.
    assert subprocess.run(['sha256sum', '--quiet', '-c', 'manifest.sha256'],
                          cwd=builds.entry()).returncode == 0
    assert len(manifest.splitlines()) == len(kept)
    assert sorted(p.name for p in builds.cache.iterdir()) == ['alarm-imu']


def flip_a_bit(entry):
    path = entry / 'rosidl_generator_py' / 'brivel_msgs' / 'msg' / '_alarm.py'
    data = bytearray(path.read_bytes())
    data[2] ^= 0x04
    path.write_bytes(bytes(data))


def truncate(entry):
    (entry / 'idl' / 'msg' / 'Imu.idl').write_bytes(b'')


def remove_a_file(entry):
    (entry / 'rosidl_generator_c' / 'brivel_msgs' / 'msg' / 'imu.h').unlink()


def add_a_file(entry):
    (entry / 'rosidl_generator_c' / 'brivel_msgs' / 'msg' / 'stray.h').write_text('int x;\n')


def remove_the_manifest(entry):
    (entry / 'manifest.sha256').unlink()


def garble_the_manifest(entry):
    (entry / 'manifest.sha256').write_text('not a manifest\n')


@pytest.mark.parametrize('damage', [flip_a_bit, truncate, remove_a_file, add_a_file,
                                    remove_the_manifest, garble_the_manifest])
def test_a_damaged_entry_is_not_used(builds, damage):
    builds.run('one')
    damage(builds.entry())
    said = builds.run('two')
    assert builds.out('two') == builds.expected()
    assert len(builds.generated) == 2
    assert len(said) == 1 and str(builds.entry()) in said[0] and 'removed' in said[0]
    # Generated afresh, the entry is whole again, and serves the next build as it is.
    assert builds.run('three') == [] and len(builds.generated) == 2
    assert builds.out('three') == builds.expected()
    assert sorted(p.name for p in builds.cache.iterdir()) == ['alarm-imu']


def test_a_removed_type_leaves_no_file_of_it(builds):
    builds.run('one')
    builds.types = ['alarm']
    builds.run('one')
    assert builds.out('one') == builds.expected()
    assert not [rel for rel in tree(builds.entry()) if 'imu' in rel.lower()]
    # A cache hit and a build without the cache give the same files.
    builds.run('two')
    assert builds.generated == [['alarm', 'imu'], ['alarm']]
    builds.monkeypatch.setenv('BRIVEL_GENERATE_CACHE', 'off')
    builds.run('three')
    assert builds.out('two') == builds.out('three') == builds.out('one')


def test_files_a_run_leaves_as_they_were_keep_their_times(builds):
    """A build compiles again only the generated files whose bytes changed: here a type added
    changes the package's index and brings its own files; the others keep their old times."""
    builds.run('one')
    out = builds.tmp_path / 'one' / 'generated'
    old = 1_000_000_000
    for rel in builds.out('one'):
        os.utime(out / rel, (old, old))
    builds.types = ['alarm', 'imu', 'waist']
    builds.run('one')
    assert builds.out('one') == builds.expected()
    touched = {rel for rel in builds.out('one') if (out / rel).stat().st_mtime != old}
    assert touched == {'rosidl_generator_py/brivel_msgs/msg/__init__.py',
                       'rosidl_generator_c/brivel_msgs/msg/waist.h', 'idl/msg/Waist.idl',
                       'rosidl_generator_py/brivel_msgs/msg/_waist.py'}


@pytest.mark.parametrize('cache', ['on', 'off'])
def test_a_run_with_the_inputs_of_the_last_does_nothing(builds, monkeypatch, cache):
    """A definition touched but not changed: the step runs again and leaves the folder as it is,
    without generating or reading the cache; any change of inputs generates again."""
    if cache == 'off':
        monkeypatch.setenv('BRIVEL_GENERATE_CACHE', 'off')
    builds.run('one')
    shutil.rmtree(builds.cache, ignore_errors=True)  # not even a cache hit
    out = builds.tmp_path / 'one' / 'generated'
    times = {rel: (out / rel).stat().st_mtime_ns for rel in builds.out('one')}
    assert builds.run('one') == []
    assert builds.generated == [['alarm', 'imu']]
    assert {rel: (out / rel).stat().st_mtime_ns for rel in builds.out('one')} == times
    builds.types = ['alarm']
    builds.run('one')
    assert builds.generated == [['alarm', 'imu'], ['alarm']]
    assert builds.out('one') == builds.expected()


def not_a_folder(cache, monkeypatch):
    cache.write_text('a file\n')


def under_a_file(cache, monkeypatch):
    cache.parent.joinpath('file').write_text('a file\n')
    return cache.parent / 'file' / 'cache'


def failing_writes(code):
    """Writing anything inside the cache folder fails with code, as on a read-only folder or a
    full disk (root writes to a folder whatever its permissions, so the test cannot rely on a
    chmod)."""
    def arrange(cache, monkeypatch):
        cache.mkdir()
        inside = str(cache) + os.sep
        real_open, real_mkdir = builtins.open, os.mkdir

        def refuse(path):
            if str(path).startswith(inside):
                raise OSError(code, os.strerror(code), str(path))

        def open_(file, mode='r', *args, **kwargs):
            if any(m in mode for m in 'wax+'):
                refuse(file)
            return real_open(file, mode, *args, **kwargs)

        def mkdir(path, *args, **kwargs):
            refuse(path)
            return real_mkdir(path, *args, **kwargs)

        monkeypatch.setattr(builtins, 'open', open_)
        monkeypatch.setattr(os, 'mkdir', mkdir)
    arrange.__name__ = errno.errorcode[code]
    return arrange


@pytest.mark.parametrize('arrange', [not_a_folder, under_a_file, failing_writes(errno.EACCES),
                                     failing_writes(errno.ENOSPC), failing_writes(errno.EROFS)],
                         ids=lambda arrange: arrange.__name__)
def test_an_unusable_cache_is_skipped(builds, monkeypatch, arrange):
    builds.cache = arrange(builds.cache, monkeypatch) or builds.cache
    monkeypatch.setenv('BRIVEL_GENERATE_CACHE', str(builds.cache))
    for build in ('one', 'two'):
        said = builds.run(build)
        assert builds.out(build) == builds.expected()
        assert len(said) == 1 and str(builds.cache) in said[0], said
    assert len(builds.generated) == 2
    if builds.cache.is_dir():
        assert list(builds.cache.iterdir()) == []


@pytest.mark.parametrize('value', [None, '', 'off'])
def test_the_cache_turned_off(builds, monkeypatch, tmp_path, value):
    if value is None:
        monkeypatch.delenv('BRIVEL_GENERATE_CACHE')
    else:
        monkeypatch.setenv('BRIVEL_GENERATE_CACHE', value)
    monkeypatch.setenv('HOME', str(tmp_path / 'home'))
    monkeypatch.chdir(tmp_path)
    for build in ('one', 'two'):
        assert builds.run(build) == []
        assert builds.out(build) == builds.expected()
    assert len(builds.generated) == 2
    assert sorted(p.name for p in tmp_path.iterdir()) == ['expected', 'one', 'two']


@pytest.mark.parametrize('value, seen', [(None, '{home}/.cache/brivel/generated'), ('', ''),
                                         ('off', 'off'), ('/elsewhere', '/elsewhere')])
def test_the_scripts_keep_the_setting(tmp_path, value, seen):
    env = {k: v for k, v in os.environ.items()
           if k not in ('BRIVEL_GENERATE_CACHE', 'XDG_CACHE_HOME')}
    env['HOME'] = str(tmp_path)
    if value is not None:
        env['BRIVEL_GENERATE_CACHE'] = value
    show = '. scripts/build-caches.sh && printf %s "$BRIVEL_GENERATE_CACHE"'
    run = subprocess.run(['sh', '-c', show], cwd=ROOT, env=env, capture_output=True, text=True,
                         check=True)
    assert run.stdout == seen.format(home=tmp_path)


def dead_pid():
    child = subprocess.Popen(['true'])
    child.wait()
    return child.pid


def test_work_folders_of_dead_runs_are_removed(builds):
    """What a killed run leaves: an entry half kept, an entry half removed, a generation half
    done in the build folder."""
    live, dead = os.getppid(), dead_pid()
    builds_folder = builds.tmp_path / 'one'
    left = {builds.cache: [f'alarm-imu.{dead}.partial', f'other.{dead}.bad'],
            builds_folder: [f'generated.{dead}.work']}
    kept = {builds.cache: [f'alarm-imu.{live}.partial', 'alarm-imu'],
            builds_folder: [f'generated.{live}.work', 'generated', 'generated.inputs']}
    for folder, names in left.items():
        for name in names + kept[folder][:1]:
            (folder / name / 'idl').mkdir(parents=True)
            (folder / name / 'idl' / 'half.idl').write_text('module')
    builds.run('one')
    for folder, names in kept.items():
        assert sorted(p.name for p in folder.iterdir()) == sorted(names)


# The real generators, on a package of three types: the smallest that still nests one type in
# another and has a service.

def share_dirs():
    """The share folders of the sourced ROS 2 environment, then the interpreter's prefix."""
    prefixes = filter(None, os.environ.get('AMENT_PREFIX_PATH', '').split(os.pathsep))
    return [Path(p) / 'share' for p in prefixes] + [Path(sys.prefix) / 'share']


def share(package):
    found = [s / package for s in share_dirs() if (s / package / 'package.xml').exists()]
    if not found:
        pytest.skip(f'no ROS 2 {package} in the environment')
    return found[0]


@pytest.fixture(scope='module')
def small_package(tmp_path_factory):
    """A copy of brivel_msgs with Alarm, Euler, Imu (which nests Euler) and MotorStart, and the
    generation step's command line for it, as CMake gives it."""
    package = checkout(tmp_path_factory.mktemp('small') / 'brivel_msgs')
    sys.path.insert(0, str(package / 'catalogue'))
    try:
        spec = importlib.util.spec_from_file_location('small_catalogue',
                                                      package / 'catalogue' / 'catalogue.py')
        catalogue = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(catalogue)
    finally:
        sys.path.remove(str(package / 'catalogue'))
    kept = {'Alarm', 'Euler', 'Imu', 'MotorStart'}
    definitions = package / 'catalogue' / 'brivel_msgs.def'
    definitions.write_text(re.sub(r'^BRIVEL_(MSG|SRV)\((\w+),.*\n',
                                  lambda m: m.group(0) if m.group(2) in kept else '',
                                  definitions.read_text(), flags=re.M))
    command = [sys.executable, str(package / 'generate.py')]
    for generator in catalogue.generators():
        if generator.entry or generator.visibility:
            command += ['--templates', f'{generator.name}={share(generator.name) / "resource"}']
    for dependency in ('builtin_interfaces', 'service_msgs'):
        command += ['--dependency', f'{dependency}={share(dependency)}']
    return package, command


def test_real_generators_cached_and_uncached_give_the_same_tree(small_package, tmp_path):
    package, command = small_package
    cache = tmp_path / 'cache'

    def run(build, cache):
        out = tmp_path / build
        env = {**os.environ, 'BRIVEL_GENERATE_CACHE': str(cache)}
        subprocess.run([command[0], command[1], str(out), str(out / 'generated.stamp'),
                        *command[2:]], env=env, check=True, capture_output=True, text=True)
        files = tree(out)
        assert files.pop('generated.stamp') == b''
        return files

    first = run('one', cache)
    assert [rel for rel in first if 'alarm' in rel.lower()]
    # Alarm removed: the build folder and the new entry keep nothing of it.
    definitions = package / 'catalogue' / 'brivel_msgs.def'
    definitions.write_text(definitions.read_text().replace('BRIVEL_MSG(Alarm, alarm)\n', ''))
    (package / 'msg' / 'Alarm.msg').unlink()
    second = run('one', cache)
    assert second and not [rel for rel in second if 'alarm' in rel.lower()]
    entries = [p for p in cache.iterdir()]
    assert len(entries) == 2
    for entry in entries:
        kept = tree(entry)
        kept.pop('manifest.sha256')
        assert kept in (first, second)
    # From the cache and without it: the same files, byte for byte (the C generator orders some
    # #include lines by a set of strings: the step fixes the hash seed).
    assert run('two', cache) == second
    assert run('three', 'off') == second
