"""The type stubs of daltlib_python against the built module: mypy's stubtest (names, kinds,
properties), the parameters and results that stubtest cannot see in a pybind11 method (it has no
introspectable signature, so they are read from the signature pybind11 writes into each
docstring), and mypy in strict mode on the control-cycle example."""

import ast
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import daltlib_python
from daltlib_python import funcDaltrans

ROOT = pathlib.Path(__file__).resolve().parents[2]


def installed_stub():
    """The stub-only package mypy reads, found on the interpreter's path like the module."""
    for entry in sys.path:
        candidate = pathlib.Path(entry) / "daltlib_python-stubs" / "__init__.pyi"
        if candidate.is_file():
            return candidate
    pytest.fail("daltlib_python-stubs is not installed beside daltlib_python")


def stub_class():
    tree = ast.parse(installed_stub().read_text())
    return next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "funcDaltrans")


def test_stubs_are_installed_beside_the_module():
    module_dir = pathlib.Path(daltlib_python.__file__).parent
    assert (module_dir / "daltlib_python.pyi").read_text() == installed_stub().read_text()
    assert installed_stub().parent.parent == module_dir


def test_stubtest_finds_no_difference(tmp_path):
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "daltlib_python"],
                            capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def docstring_signature(method):
    """(number of arguments after self, result) from pybind11's 'name(self: ..., arg0: ...) -> R'."""
    first = method.__doc__.strip().splitlines()[0]
    match = re.fullmatch(r"\w+\(self: [\w.]+(.*)\) -> (.+)", first)
    assert match, first
    return match[1].count("arg"), match[2]


def test_every_method_has_the_parameters_and_result_of_the_module():
    methods = [n for n in stub_class().body if isinstance(n, ast.FunctionDef) and not n.decorator_list]
    names = [m.name for m in methods if m.name != "__init__"]
    assert names == [n for n in funcDaltrans.__dict__ if callable(funcDaltrans.__dict__[n])
                     and not n.startswith("_")]
    expected_result = {"bool": "bool", "numpy.typing.NDArray[numpy.float64]": "npt.NDArray[np.float64]"}
    for m in methods:
        if m.name == "__init__":
            continue
        arity, result = docstring_signature(getattr(funcDaltrans, m.name))
        args = m.args
        assert [a.arg for a in args.posonlyargs + args.args][0] == "self", m.name
        assert len(args.posonlyargs) + len(args.args) - 1 == arity, m.name
        assert not args.args[1:] and not args.kwonlyargs and not args.vararg, f"{m.name}: positional only"
        stub_result = ast.unparse(m.returns)
        if result.startswith("tuple[bool"):
            assert stub_result == "tuple[bool, _Vector, _Vector, _Vector]", m.name
        else:
            result = re.sub(r'typing\.Annotated\[(.+), "\[3, 3\]"\]', r"\1", result)
            assert stub_result == expected_result[result], (m.name, result)


def test_every_attribute_has_the_type_it_reads_as():
    t = funcDaltrans()
    props = [n for n in stub_class().body if isinstance(n, ast.FunctionDef)
             and any(ast.unparse(d) == "property" for d in n.decorator_list)]
    assert [p.name for p in props] == [n for n in funcDaltrans.__dict__
                                       if isinstance(funcDaltrans.__dict__[n], property)]
    for p in props:
        value = getattr(t, p.name)
        if ast.unparse(p.returns) == "float":
            assert type(value) is float, p.name
        else:
            assert ast.unparse(p.returns) == "_Vector", p.name
            assert isinstance(value, np.ndarray) and value.dtype == np.float64 and value.shape == (2,)
            assert not value.flags.writeable, p.name


def test_every_attribute_takes_what_it_reads_as():
    setters = {n.name: n for n in stub_class().body if isinstance(n, ast.FunctionDef)
               and any(ast.unparse(d) == f"{n.name}.setter" for d in n.decorator_list)}
    takes = {"float": "float", "_Vector": "npt.ArrayLike"}
    for name, prop in funcDaltrans.__dict__.items():
        if not isinstance(prop, property):
            continue
        assert prop.fset is not None and name in setters, name
        getter = next(n for n in stub_class().body if isinstance(n, ast.FunctionDef) and n.name == name)
        [value] = setters[name].args.posonlyargs[1:] + setters[name].args.args[1:]
        assert ast.unparse(value.annotation) == takes[ast.unparse(getter.returns)], name


def test_the_example_type_checks_in_strict_mode(tmp_path):
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path),
                             str(ROOT / "examples" / "control_cycle.py")],
                            capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
