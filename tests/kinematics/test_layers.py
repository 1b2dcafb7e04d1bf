"""The package's layers, read from its sources' imports: the tools (the report, the design search,
calibration, the MuJoCo model) stand side by side on the floor of shared analysis and the batch
functions; no tool imports another tool's modules, no tool or floor module imports a private name,
and the floor imports no tool."""

import ast
import pathlib

import pytest

PACKAGE = pathlib.Path(__file__).resolve().parents[2] / "brivel_ankle" / "python" / "ankle_kinematics"
NAME = "ankle_kinematics"
TOOLS = ("report", "design", "calibration", "mjcf", "urdf")
FLOOR = "analysis"
# The design search's output holds the report's comparison of the chosen design against the start,
# and the URDF the MuJoCo model's placeholder inertias: another tool's published names, taken from
# its package, never from its modules.
THROUGH_THE_PACKAGE = {("design", f"{NAME}.report", "compare"), ("urdf", f"{NAME}.mjcf", "INERTIALS")}


def module_name(path):
    parts = list(path.relative_to(PACKAGE.parent).with_suffix("").parts)
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def imports(source, name, is_package):
    """(module, imported name or None) of every import of source, module name, made absolute."""
    here = name.split(".") if is_package else name.split(".")[:-1]
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Import):
            yield from ((alias.name, None) for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = here[:len(here) - node.level + 1] if node.level else []
            module = ".".join(base + ([node.module] if node.module else []))
            yield from ((module, alias.name) for alias in node.names)


def part(module):
    """The layer a module of the package is in: a tool's name, the floor, or the batch level."""
    pieces = module.split(".")
    if pieces[0] != NAME:
        return None
    if len(pieces) > 1 and pieces[1] in TOOLS + (FLOOR,):
        return pieces[1]
    return "batch"


def faults(source, name, is_package=False):
    """What breaks the layering in one module's source."""
    found = []
    own = part(name)
    for module, imported in imports(source, name, is_package):
        target = part(module)
        if target is None:
            continue
        # "from . import x" names a module x of the package as often as a name
        if imported is not None and part(f"{module}.{imported}") in TOOLS + (FLOOR,) and module == NAME:
            module, target, imported = f"{module}.{imported}", part(f"{module}.{imported}"), None
        private = [p for p in module.split(".") + ([imported] if imported else []) if p.startswith("_")
                   and not p.startswith("__")]
        if own in TOOLS + (FLOOR,) and private:
            found.append(f"{name} imports the private {private[0]} ({module})")
        if own in TOOLS and target in TOOLS and target != own and (own, module, imported) not in THROUGH_THE_PACKAGE:
            found.append(f"{name} imports the tool {module}" + (f" ({imported})" if imported else ""))
        if own == FLOOR and target in TOOLS:
            found.append(f"{name}, of the floor, imports the tool {module}")
    return found


def sources():
    return sorted(p for p in PACKAGE.rglob("*.py") if "__pycache__" not in p.parts)


def test_every_tool_and_the_floor_are_there():
    names = {module_name(p) for p in sources()}
    for layer in TOOLS + (FLOOR,):
        assert f"{NAME}.{layer}" in names, layer


@pytest.mark.parametrize("path", sources(), ids=lambda p: module_name(p))
def test_the_module_keeps_to_its_layer(path):
    assert faults(path.read_text(encoding="utf-8"), module_name(path), path.name == "__init__.py") == []


@pytest.mark.parametrize("source,name,fault", [
    ("from ..report.writer import compare", "ankle_kinematics.design.output", "imports the tool"),
    ("from ..report.tolerance import robustness", "ankle_kinematics.design.search", "imports the tool"),
    ("from .writer import _files", "ankle_kinematics.report.cli", "private _files"),
    ("from .. import _left", "ankle_kinematics.calibration.fit", "private _left"),
    ("from . import _transmission", "ankle_kinematics.mjcf", "private _transmission"),
    ("from .. import design", "ankle_kinematics.calibration.cli", "imports the tool"),
    ("import ankle_kinematics.report.grids", "ankle_kinematics.analysis.pool", "of the floor, imports the tool"),
], ids=["module of another tool", "floor left in a tool", "private name of its own tool", "private check", "compiled core",
        "tool by its package", "floor on a tool"])
def test_a_module_out_of_its_layer_is_named(source, name, fault):
    found = faults(source, name)
    assert len(found) == 1 and fault in found[0], found
