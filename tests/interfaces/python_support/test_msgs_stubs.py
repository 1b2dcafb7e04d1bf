"""The installed .pyi stubs describe the generated Python classes as they are: one class per
catalogue type, the fields the class has (by its own get_fields_and_field_types) in the same
order, its constants with their values, and for each service its Request, Response and Event."""
import ast
import importlib

import pytest

from installed_brivel import module_path  # also puts the catalogue on sys.path
import catalogue  # noqa: I100


def _stub_classes(kind):
    tree = ast.parse((module_path().parent / kind / '__init__.pyi').read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


STUBS = {kind: _stub_classes(kind) for kind in ('msg', 'srv')}


def _properties(cls):
    return [f.name for f in cls.body if isinstance(f, ast.FunctionDef)
            and any(isinstance(d, ast.Name) and d.id == 'property' for d in f.decorator_list)]


def _constants(cls):
    return {a.target.id: ast.literal_eval(a.value) for a in cls.body
            if isinstance(a, ast.AnnAssign) and a.value is not None
            and ast.unparse(a.annotation) == 'typing.Final'}


def _keywords(cls):
    init = next(f for f in cls.body if isinstance(f, ast.FunctionDef) and f.name == '__init__')
    return [a.arg for a in init.args.kwonlyargs]


def test_one_stub_class_per_catalogue_type():
    expected = {'msg': {t.name for t in catalogue.all_types() if t.kind == 'msg'},
                'srv': {t.name for t in catalogue.all_types() if t.kind == 'srv'}}
    assert {kind: set(classes) for kind, classes in STUBS.items()} == expected


@pytest.mark.parametrize('t', catalogue.message_types(), ids=lambda t: t.name)
def test_fields_and_constants_match_the_class(t):
    cls = getattr(importlib.import_module(f'brivel_msgs.{t.kind}'), t.name)
    stub = STUBS[t.kind][t.name]
    fields = list(cls.get_fields_and_field_types())
    assert _properties(stub) == fields
    assert _keywords(stub) == fields + ['check_fields']
    runtime_constants = {name: getattr(cls, name) for name in _constants(stub)}
    assert _constants(stub) == runtime_constants
    # The metaclass also offers each default value as <FIELD>__DEFAULT; those are not constants.
    assert set(_constants(stub)) == {n for n in dir(type(cls)) if n.isupper() and n[0] != '_'
                                     and not n.endswith('__DEFAULT')}


@pytest.mark.parametrize('t', catalogue.service_types(), ids=lambda t: t.name)
def test_service_names_its_three_message_types(t):
    stub = STUBS['srv'][t.name]
    aliases = {a.target.id: ast.unparse(a.value) for a in stub.body if isinstance(a, ast.AnnAssign)}
    assert aliases == {part: f'{t.name}_{part}' for part in ('Request', 'Response', 'Event')}
    cls = getattr(importlib.import_module('brivel_msgs.srv'), t.name)
    for part, target in aliases.items():
        assert getattr(cls, part).__name__ == target
