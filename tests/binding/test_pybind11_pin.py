"""pybind11 is pinned to the one minor version whose private namespace
brivel_ankle/binding/pybind11_private.h uses: every place that names a version names that one, and
any other version stops the build at the header with a message that says why."""

import os
import pathlib
import re
import shutil
import subprocess
import tomllib

import pybind11
import pytest
from packaging.requirements import Requirement

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINDING = ROOT / "brivel_ankle" / "binding"


def pinned():
    text = (BINDING / "pybind11_private.h").read_text()
    return tuple(int(re.search(rf"#define BRIVEL_PYBIND11_{part} (\d+)", text)[1]) for part in ("MAJOR", "MINOR"))


def test_every_pin_names_the_version_the_header_is_written_against():
    major, minor = pinned()
    inside = [f"{major}.{minor}.0", f"{major}.{minor}.9"]
    outside = [f"{major}.{minor + 1}.0", f"{major}.{minor - 1}.9", f"{major + 1}.{minor}.0"]

    build_requires = tomllib.loads((ROOT / "pyproject.toml").read_text())["build-system"]["requires"]
    [spec] = [Requirement(r).specifier for r in build_requires if Requirement(r).name == "pybind11"]
    assert all(v in spec for v in inside) and not any(v in spec for v in outside), spec

    cmake = (BINDING / "CMakeLists.txt").read_text()
    assert re.findall(r"find_package\(pybind11 (\S+)", cmake) == [f"{major}.{minor}...<{major}.{minor + 1}"]

    [exact] = re.findall(r"^pybind11==(\S+)$", (ROOT / "requirements.txt").read_text(), re.M)
    assert exact in spec, exact

    package = (ROOT / "brivel_ankle" / "package.xml").read_text()
    assert re.findall(r'version_gte="([\d.]+)" version_lt="([\d.]+)">pybind11-dev<', package) == [
        (f"{major}.{minor}", f"{major}.{minor + 1}")]

    assert pybind11.version_info[:2] == (major, minor)


def preprocess(tmp_path, version):
    """The header run through the preprocessor against a pybind11 that has only a version."""
    compiler = os.environ.get("CXX") or shutil.which("c++")
    if not compiler:
        pytest.skip("no C++ compiler")
    fake = tmp_path / "include" / "pybind11"
    fake.mkdir(parents=True)
    (fake / "pybind11.h").write_text(
        f"#define PYBIND11_VERSION_MAJOR {version[0]}\n#define PYBIND11_VERSION_MINOR {version[1]}\n")
    (tmp_path / "use.cpp").write_text('#include "pybind11_private.h"\n')
    return subprocess.run([compiler, "-E", "-I", str(tmp_path / "include"), "-I", str(BINDING),
                           str(tmp_path / "use.cpp")], capture_output=True, text=True)


@pytest.mark.parametrize("change", [(0, 0), (0, 1), (0, -1), (1, 0)])
def test_only_the_pinned_version_gets_past_the_header(tmp_path, change):
    major, minor = pinned()
    result = preprocess(tmp_path, (major + change[0], minor + change[1]))
    if change == (0, 0):
        assert result.returncode == 0, result.stderr
    else:
        assert result.returncode != 0
        assert f"pybind11 {major}.{minor}'s private detail namespace" in result.stderr, result.stderr
