"""The type stubs of ankle_kinematics, checked by mypy's stubtest against the installed module. The
compiled core's functions carry no introspectable signature, so their parameter names are also
compared with the signature line pybind11 puts into each docstring."""

import ast
import os
import re
import subprocess
import sys

import pytest

import ankle_kinematics
from ankle_kinematics import _core

pytest.importorskip("mypy.stubtest")


def test_stubtest_passes(tmp_path):
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "ankle_kinematics"], capture_output=True, text=True,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr


def test_core_stub_names_the_parameters_of_the_module():
    stub = os.path.join(os.path.dirname(ankle_kinematics.__file__), "_core.pyi")
    with open(stub, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    stubbed = {node.name: [a.arg for a in node.args.args] for node in tree.body if isinstance(node, ast.FunctionDef)}
    runtime = {name: getattr(_core, name) for name in dir(_core) if callable(getattr(_core, name))
               and not name.startswith("_")}
    assert set(stubbed) == set(runtime)
    for name, f in runtime.items():
        signature = f.__doc__.splitlines()[0]
        params = re.findall(r"(\w+):", signature[signature.index("(") + 1:signature.rindex(") ->")])
        assert stubbed[name] == params, name
