"""The generators' cache: a run with the same inputs gets the files the first run wrote, in any
checkout; a change to any input is a miss, never a stale hit; an entry that is not what was
kept is never used; and a cache that cannot be used only costs the time of generating."""
import builtins
import errno
import hashlib
import importlib.util
import os
import re
import shutil
import signal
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


def digest(package, templates, dependency, env=None):
    """The key of the inputs and the manifest's lines naming them."""
    code = ('import sys; sys.path.insert(0, sys.argv[1]); import generate; '
            'found = generate.inputs({"rosidl_generator_c": sys.argv[2]}, '
            '{"std_msgs": sys.argv[3]}); print(generate.inputs_key(found)); '
            'print(generate.Manifest("0" * 64, found).text())')
    return subprocess.run([sys.executable, '-c', code, str(package), str(templates),
                           str(dependency)], check=True, capture_output=True, text=True,
                          env=env).stdout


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
    assert digest(package, *inputs).split()[0] != before.split()[0]


@pytest.mark.parametrize('module', ['em', 'lark'])
def test_a_library_edited_in_place_changes_the_digest(tmp_path, inputs, module):
    """The template engine and the grammar library enter the key by their files, not only their
    version: a copy of one first on the path, edited at the same version, is a new key."""
    package = checkout(tmp_path / 'brivel_msgs')
    found = importlib.util.find_spec(module)
    source = Path(found.submodule_search_locations[0] if found.submodule_search_locations
                  else found.origin)
    shadow = tmp_path / 'shadow'
    shadow.mkdir()
    if source.is_dir():
        shutil.copytree(source, shadow / source.name,
                        ignore=shutil.ignore_patterns('__pycache__'))
        edited = shadow / source.name / '__init__.py'
    else:
        edited = shutil.copy2(source, shadow / source.name)
    env = {**os.environ, 'PYTHONPATH': os.pathsep.join(
        [str(shadow)] + [p for p in os.environ.get('PYTHONPATH', '').split(os.pathsep) if p])}
    before = digest(package, *inputs, env=env)
    assert re.search(rf'^# input [0-9a-f]{{64}}  module {module} \d', before, re.M), before
    Path(edited).write_text(Path(edited).read_text() + '\n# edited in place\n')
    assert digest(package, *inputs, env=env).split()[0] != before.split()[0]


def test_the_generators_import_nothing_the_digest_leaves_out(generate):
    """Every module outside the standard library that running the generators imports enters the
    key with its files."""
    code = ('import importlib, sys; sys.path[:0] = sys.argv[1:3]; import catalogue; '
            'before = set(sys.modules); '
            '[importlib.import_module(g.name) for g in catalogue.generators()]; '
            '[importlib.import_module(m) for m in ("rosidl_parser.parser", "rosidl_pycommon", '
            '"rosidl_adapter.msg", "rosidl_adapter.srv")]; '
            'print(*sorted({m.partition(".")[0] for m in set(sys.modules) - before} '
            '- set(sys.stdlib_module_names)))')
    loaded = subprocess.run([sys.executable, '-c', code, str(PACKAGE),
                             str(PACKAGE / 'catalogue')], check=True, capture_output=True,
                            text=True).stdout.split()
    hashed = set(generate.LIBRARIES) | {g.name for g in generate.catalogue.generators()}
    assert 'em' in loaded and 'lark' in loaded
    assert set(loaded) - {'catalogue'} <= hashed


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
        monkeypatch.setattr(generate, 'inputs', lambda templates, dependencies: self.inputs())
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
        """Generate into build/generated; the lines the step wrote to stderr. A run that hangs
        (on a FIFO, say) fails the test instead of stopping the suite."""
        self.capfd.readouterr()
        out = self.tmp_path / build / 'generated'

        def hung(*_):
            raise TimeoutError('the generation step hangs')
        previous = signal.signal(signal.SIGALRM, hung)
        signal.alarm(120)
        try:
            self.generate.main(str(out), str(out / 'generated.stamp'), {}, {})
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)
        assert (out / 'generated.stamp').exists()
        return self.capfd.readouterr().err.splitlines()

    def out(self, build='one'):
        files = tree(self.tmp_path / build / 'generated')
        files.pop('generated.stamp')
        return files

    def inputs(self, types=None):
        return {'types': hashlib.sha256('-'.join(types or self.types).encode()).hexdigest()}

    def key(self, types=None):
        return self.generate.inputs_key(self.inputs(types))

    def entry(self, types=None):
        return self.cache / self.key(types)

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
    # The manifest is what sha256sum checks an entry with; it names the key and the inputs.
    assert subprocess.run(['sha256sum', '--strict', '--quiet', '-c', 'manifest.sha256'],
                          cwd=builds.entry()).returncode == 0
    lines = manifest.splitlines()
    assert f'# key {builds.key()}' in lines
    assert f'# input {builds.inputs()["types"]}  types' in lines
    assert len([line for line in lines if not line.startswith('#')]) == len(kept)
    assert sorted(p.name for p in builds.cache.iterdir()) == [builds.key()]
    # The build folder carries the same manifest.
    assert (builds.tmp_path / 'one' / 'generated.manifest').read_text() == manifest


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


# Errors reading an entry. A file of it replaced by something a plain read would fail on, or
# hang on, or follow out of the entry.

def replace_a_file(make):
    def damage(entry):
        path = entry / 'idl' / 'msg' / 'Imu.idl'
        path.unlink()
        make(path)
    damage.__name__ = make.__name__
    return damage


def dangling_link(path):
    path.symlink_to(path.parent / 'nowhere')


def link_loop(path):
    path.symlink_to(path.name)


def link_to_the_same_bytes(path):
    copy = path.parents[4] / 'elsewhere.idl'
    copy.write_text('struct Imu {};\n')
    path.symlink_to(copy)


def fifo(path):
    os.mkfifo(path)


def folder(path):
    path.mkdir()


def unreadable(entry, monkeypatch):
    """Root reads a file whatever its mode: the refusal is the file system's here."""
    path = str(entry / 'idl' / 'msg' / 'Imu.idl')
    real_open = os.open

    def open_(file, flags, *args, **kwargs):
        if str(file) == path:
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), file)
        return real_open(file, flags, *args, **kwargs)
    monkeypatch.setattr(os, 'open', open_)


def vanishing(whole):
    """A concurrent run removes the file (or a clear the whole cache) just as it is read."""
    def damage(entry, monkeypatch):
        path = entry / 'idl' / 'msg' / 'Imu.idl'
        real_open = os.open

        def open_(file, flags, *args, **kwargs):
            if str(file) == str(path):
                shutil.rmtree(entry.parent) if whole else path.unlink()
            return real_open(file, flags, *args, **kwargs)
        monkeypatch.setattr(os, 'open', open_)
    damage.__name__ = 'cleared_while_read' if whole else 'removed_while_read'
    return damage


@pytest.mark.parametrize('damage', [
    flip_a_bit, truncate, remove_a_file, add_a_file, remove_the_manifest, garble_the_manifest,
    *map(replace_a_file, [dangling_link, link_loop, link_to_the_same_bytes, fifo, folder]),
    unreadable, vanishing(False), vanishing(True)], ids=lambda damage: damage.__name__)
def test_a_damaged_entry_is_not_used(builds, monkeypatch, damage):
    builds.run('one')
    with monkeypatch.context() as patches:
        if damage.__code__.co_argcount == 2:
            damage(builds.entry(), patches)
        else:
            damage(builds.entry())
        said = builds.run('two')
    assert builds.out('two') == builds.expected()
    assert len(builds.generated) == 2
    assert len(said) == 1 and str(builds.entry()) in said[0], said
    assert said[0].endswith('generating afresh'), said
    # Generated afresh, the entry is whole again, and serves the next build as it is.
    assert builds.run('three') == [] and len(builds.generated) == 2
    assert builds.out('three') == builds.expected()
    assert sorted(p.name for p in builds.cache.iterdir()) == [builds.key()]


def test_an_entry_under_another_key_is_not_used(builds):
    """A whole entry copied under the name of another key matches its own manifest, which
    names the key it was made for."""
    builds.types = ['alarm']
    builds.run('one')
    shutil.copytree(builds.entry(['alarm']), builds.entry(['alarm', 'imu']))
    builds.types = ['alarm', 'imu']
    said = builds.run('two')
    assert builds.out('two') == builds.expected()
    assert builds.generated == [['alarm'], ['alarm', 'imu']]
    assert len(said) == 1 and str(builds.entry()) in said[0] and 'another key' in said[0], said


def delete_a_generated_file(out):
    (out / 'rosidl_generator_py' / 'brivel_msgs' / 'msg' / '_imu.py').unlink()


def change_a_generated_file(out):
    with open(out / 'idl' / 'msg' / 'Alarm.idl', 'a') as file:
        file.write('// edited\n')


def add_a_stray_file(out):
    (out / 'idl' / 'msg' / 'Stray.idl').write_text('struct Stray {};\n')


def link_a_generated_file(out):
    path = out / 'rosidl_generator_c' / 'brivel_msgs' / 'msg' / 'imu.h'
    copy = out.parent / 'imu.h'
    path.rename(copy)
    path.symlink_to(copy)


@pytest.mark.parametrize('cache', ['on', 'off'])
@pytest.mark.parametrize('change', [delete_a_generated_file, change_a_generated_file,
                                    add_a_stray_file, link_a_generated_file])
def test_the_build_folder_is_checked_by_content(builds, monkeypatch, cache, change):
    """With the inputs of the last run, a build folder that is no longer what that run left is
    made again, with or without the cache, and says so in one line."""
    if cache == 'off':
        monkeypatch.setenv('BRIVEL_GENERATE_CACHE', 'off')
    builds.run('one')
    change(builds.tmp_path / 'one' / 'generated')
    said = builds.run('one')
    assert builds.out('one') == builds.expected()
    assert len(said) == 1 and 'generating again' in said[0], said
    assert len(builds.generated) == (2 if cache == 'off' else 1)
    assert builds.run('one') == []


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


@pytest.mark.parametrize('value', [None, '', 'off', 'OFF', 'Off', ' off ', '0', 'false', 'False',
                                   'no', 'NO'])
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


def test_the_least_recently_used_entries_go_past_the_size_limit(builds, monkeypatch):
    """Each entry here is a few hundred bytes; the limit holds two. Whatever is not an entry is
    left alone, and the entry just kept stays even when it alone is over the limit."""
    builds.cache.mkdir()
    (builds.cache / 'notes.txt').write_text('not an entry\n')
    (builds.cache / ('0' * 63 + 'g')).mkdir()  # not a key
    sets = [['alarm'], ['euler'], ['imu']]
    builds.types = sets[0]
    builds.run('one')
    size = sum(p.stat().st_size for p in builds.entry().rglob('*') if p.is_file())
    monkeypatch.setenv('BRIVEL_GENERATE_CACHE_SIZE', str(int(size * 2.5)))
    builds.types = sets[1]
    builds.run('one')
    os.utime(builds.entry(sets[0]), ns=(1, 1))  # alarm's entry used before euler's
    os.utime(builds.entry(sets[1]), ns=(2, 2))
    builds.types = sets[0]
    builds.run('two')  # a hit: now the most recent
    builds.types = sets[2]
    builds.run('one')
    entries = {p.name for p in builds.cache.iterdir()}
    assert entries == {builds.key(sets[0]), builds.key(sets[2]), 'notes.txt', '0' * 63 + 'g'}
    assert builds.generated == sets
    monkeypatch.setenv('BRIVEL_GENERATE_CACHE_SIZE', '1')
    builds.types = sets[1]
    builds.run('one')
    assert {p.name for p in builds.cache.iterdir()} == \
        {builds.key(sets[1]), 'notes.txt', '0' * 63 + 'g'}


@pytest.mark.parametrize('value, size', [('', 1 << 30), ('2048', 2048), ('5M', 5 << 20),
                                         ('1g', 1 << 30), ('1.5 GiB', 3 << 29), ('lots', 1 << 30)])
def test_the_size_limit_setting(generate, monkeypatch, capfd, value, size):
    monkeypatch.setenv('BRIVEL_GENERATE_CACHE_SIZE', value)
    assert generate.Cache.size_from_environment() == size
    said = capfd.readouterr().err.splitlines()
    assert len(said) == (1 if value == 'lots' else 0), said


DRIVER = """import hashlib, pathlib, sys
sys.path.insert(0, sys.argv[1])
import generate
out = pathlib.Path(sys.argv[2])
def fake(into, *_):
    for i in range(60):
        path = pathlib.Path(into) / 'idl' / 'msg' / f'T{i}.idl'
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(f'struct T{i} {{}};\\n' * 40)
generate.generate = fake
generate.inputs = lambda *_: {'types': hashlib.sha256(b'sixty').hexdigest()}
generate.main(str(out), str(out / 'generated.stamp'), {}, {})
"""


def test_two_builds_and_a_clear_at_once_never_fail_a_build(tmp_path):
    """Rounds of two builds meeting one damaged entry while the cache is cleared with rm -rf:
    every build ends well, with the files of a fresh generation."""
    driver = tmp_path / 'driver.py'
    driver.write_text(DRIVER)
    cache = tmp_path / 'cache'
    env = {**os.environ, 'BRIVEL_GENERATE_CACHE': str(cache)}

    def build(name):
        return subprocess.Popen([sys.executable, str(driver), str(PACKAGE),
                                 str(tmp_path / name / 'generated')], env=env,
                                stderr=subprocess.PIPE, text=True)
    first = build('seed')
    assert first.wait() == 0
    expected = tree(tmp_path / 'seed' / 'generated')
    failures = []
    for round_ in range(8):
        for entry in cache.glob('[0-9a-f]*'):
            with open(entry / 'idl' / 'msg' / 'T7.idl', 'a') as file:
                file.write('damaged\n')
        for name in ('a', 'b'):
            shutil.rmtree(tmp_path / name, ignore_errors=True)
        runs = [build('a'), build('b')]
        if round_ % 2:
            subprocess.run(['rm', '-rf', str(cache)], check=True)
        for run, name in zip(runs, 'ab'):
            err = run.communicate()[1]
            if run.returncode != 0 or tree(tmp_path / name / 'generated') != expected:
                failures.append((round_, name, run.returncode, err[-500:]))
            assert all(line.startswith('brivel_msgs: ') for line in err.splitlines()), err
    assert failures == []


def dead_pid():
    child = subprocess.Popen(['true'])
    child.wait()
    return child.pid


def test_work_folders_of_dead_runs_are_removed(builds):
    """What a killed run leaves: an entry half kept, an entry half removed, a generation half
    done in the build folder."""
    live, dead = os.getppid(), dead_pid()
    builds_folder = builds.tmp_path / 'one'
    key = builds.key()
    left = {builds.cache: [f'{key}.{dead}.partial', f'other.{dead}.bad'],
            builds_folder: [f'generated.{dead}.work']}
    kept = {builds.cache: [f'{key}.{live}.partial', key],
            builds_folder: [f'generated.{live}.work', 'generated', 'generated.manifest']}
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
