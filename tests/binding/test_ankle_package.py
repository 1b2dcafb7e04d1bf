"""brivel_ankle's package.xml declares by rosdep key every outside package its build finds and its
Python package imports, so that rosdep (or a reader of the workspace steps) can install them."""
import ast
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = ROOT / "brivel_ankle"
# The rosdep key of each outside package, by the name CMake finds it or Python imports it.
KEYS = {"Eigen3": "eigen", "pybind11": "pybind11-dev", "Python": "python3-dev",
        "numpy": "python3-numpy", "matplotlib": "python3-matplotlib", "scipy": "python3-scipy",
        "tqdm": "python3-tqdm", "mujoco": "python3-mujoco-pip", "contourpy": "python3-contourpy",
        "pymoo": "python3-pymoo-pip", "distributed": "python3-distributed",
        # the node ankle_state_publisher: ROS packages, whose rosdep keys are their names
        **{name: name for name in ("rcl", "rcl_lifecycle", "rcl_yaml_param_parser", "rosidl_typesupport_cpp",
                                   "brivel_msgs", "builtin_interfaces", "lifecycle_msgs", "rcl_interfaces",
                                   "rosgraph_msgs", "sensor_msgs", "diagnostic_msgs", "trajectory_msgs")}}


def declared():
    tags = ("depend", "build_depend", "exec_depend", "buildtool_depend")
    root = ElementTree.parse(PACKAGE / "package.xml").getroot()
    return {element.text for tag in tags for element in root.iter(tag)}


def found_by_cmake():
    files = [*PACKAGE.rglob("CMakeLists.txt"), *PACKAGE.rglob("*.cmake")]
    return {name for f in files for name in re.findall(r"find_package\((\w+)", f.read_text())}


def imported_by_python():
    names = set()
    for path in (PACKAGE / "python").rglob("*.py"):
        tree = ast.parse(path.read_text())
        # What the `else:` of an `if sys.version_info >= ...:` imports is for older Pythons only
        # (tomli before 3.11), which the runtime's interpreter does not need.
        fallbacks = {id(node) for branch in ast.walk(tree) if isinstance(branch, ast.If)
                     and "version_info" in ast.unparse(branch.test)
                     for stmt in branch.orelse for node in ast.walk(stmt)}
        for node in ast.walk(tree):
            if id(node) in fallbacks:
                continue
            if isinstance(node, ast.Import):
                names |= {alias.name.split(".")[0] for alias in node.names}
            elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
                names.add(node.module.split(".")[0])
    return {n for n in names if n not in sys.stdlib_module_names and n != "ankle_kinematics"}


def test_every_outside_package_has_its_rosdep_key_in_package_xml():
    needed = found_by_cmake() | imported_by_python()
    assert {"Eigen3", "numpy"} <= needed  # what the reading above must at least find
    unknown = needed - KEYS.keys()
    assert not unknown, f"no rosdep key known for {unknown}: add it here and to package.xml"
    missing = {KEYS[name] for name in needed} - declared()
    assert not missing, f"brivel_ankle/package.xml does not declare {missing}"
