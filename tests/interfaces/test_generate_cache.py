"""The generators' cache: a run with the same inputs gets the files the first run wrote, in any
checkout, and a change to any input is a miss, never a stale hit."""
import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[2] / 'brivel_msgs'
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


def test_second_run_copies_what_the_first_wrote(tmp_path, monkeypatch, generate):
    runs = []

    def fake_generate(out, stamp, templates, dependencies):
        runs.append(out)
        out = Path(out)
        (out / 'args').mkdir(parents=True)
        (out / 'args' / 'c.json').write_text(str(out))
        (out / 'rosidl_generator_c' / 'brivel_msgs').mkdir(parents=True)
        (out / 'rosidl_generator_c' / 'brivel_msgs' / 'alarm.h').write_text('struct alarm;\n')
        Path(stamp).touch()

    monkeypatch.setattr(generate, 'generate', fake_generate)
    monkeypatch.setattr(generate, 'inputs_digest', lambda templates, dependencies: 'd1')
    monkeypatch.setenv('BRIVEL_GENERATE_CACHE', str(tmp_path / 'cache'))
    for build in ('one', 'two'):
        out = tmp_path / build / 'generated'
        generate.main(str(out), str(out / 'generated.stamp'), {}, {})
        assert (out / 'rosidl_generator_c' / 'brivel_msgs' / 'alarm.h').read_text() == 'struct alarm;\n'
        assert (out / 'generated.stamp').exists()
    assert [Path(run) for run in runs] == [tmp_path / 'one' / 'generated']
    kept = tmp_path / 'cache' / 'd1'
    assert sorted(p.name for p in kept.iterdir()) == ['rosidl_generator_c']
    assert not [p for p in (tmp_path / 'cache').iterdir() if p.name != 'd1']


def test_without_the_setting_nothing_is_kept(tmp_path, monkeypatch, generate):
    runs = []
    monkeypatch.setattr(generate, 'generate', lambda *args: runs.append(args))
    monkeypatch.delenv('BRIVEL_GENERATE_CACHE', raising=False)
    monkeypatch.setenv('HOME', str(tmp_path))
    for _ in range(2):
        generate.main(str(tmp_path / 'out'), str(tmp_path / 'out' / 'stamp'), {}, {})
    assert len(runs) == 2
    assert os.listdir(tmp_path) == []
