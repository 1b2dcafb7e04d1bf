"""The output folder both tools publish into: a mount point refused with one line before any work (a
real bind mount where this machine allows one), a replacement that fails put back as it was with no
staging or `.X.old.*` left beside it, and the refusal of another tool's folder said once."""

import errno
import json
import os
import subprocess

import pytest

from ankle_kinematics.analysis import folder
from ankle_kinematics.analysis.folder import MARKER
from ankle_kinematics.design import cli as design_cli
from ankle_kinematics.report import cli as report_cli

pytest.importorskip("pymoo")

TOOLS = {
    "design": (design_cli, ["--vary", "C1P1_l", "--population", "4", "--generations", "1", "--grid", "5",
                            "--resolution", "9", "--workers", "1"]),
    "report": (report_cli, ["--resolution", "9", "--workers", "1"]),
}


@pytest.fixture
def mount_point(tmp_path):
    """tmp_path/mnt, a bind mount of tmp_path/src; skipped where this process may not mount."""
    src, mnt = tmp_path / "src", tmp_path / "mnt"
    src.mkdir(), mnt.mkdir()
    if subprocess.run(["mount", "--bind", str(src), str(mnt)], capture_output=True).returncode != 0:
        pytest.skip("no bind mount here (needs root in a mount namespace)")
    try:
        yield mnt
    finally:
        subprocess.run(["umount", str(mnt)], check=True)


@pytest.mark.parametrize("tool", TOOLS)
@pytest.mark.parametrize("contents", [{}, {"index.html": "mine"}])
def test_a_mount_point_is_refused_with_one_line_before_the_run(mount_point, capsys, tool, contents):
    for name, text in contents.items():
        (mount_point / name).write_text(text)
    cli, args = TOOLS[tool]
    with pytest.raises(SystemExit) as stop:
        cli.main(["--out", str(mount_point), *args])
    err = capsys.readouterr().err
    assert stop.value.code == 2 and err.count("\n") == 1 and "is a mount point" in err, err
    assert sorted(os.listdir(mount_point.parent)) == ["mnt", "src"]  # no staging, no .mnt.old.*
    assert {p.name: p.read_text() for p in mount_point.iterdir()} == contents


def test_a_replacement_that_fails_puts_the_folder_back_and_leaves_nothing_beside_it(tmp_path, monkeypatch):
    """The rename onto out refused (EBUSY, as on a mount point the check could not see): the earlier
    output is back in place, and neither the staging folder nor a `.out.old.*` is left."""
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.txt").write_text("earlier")
    (out / MARKER).write_text(json.dumps({"tool": "t", "files": ["a.txt"]}))
    rename = os.rename

    def busy(src, dst):
        if os.path.abspath(dst) == str(out) and ".old." not in str(src):
            raise OSError(errno.EBUSY, os.strerror(errno.EBUSY))
        rename(src, dst)

    monkeypatch.setattr(os, "rename", busy)
    with pytest.raises(folder.OutputError, match="cannot be replaced .*Device or resource busy.*as it was"):
        with folder.published(str(out), 1.0, "t", False, (), "t") as (stage, step):
            with open(os.path.join(stage, "a.txt"), "w") as f:
                f.write("new")
    assert os.listdir(tmp_path) == ["out"]
    assert (out / "a.txt").read_text() == "earlier"


@pytest.mark.parametrize("tool, other", [("design", "ankle_kinematics.report"), ("report", "ankle_kinematics.design")])
def test_another_tools_folder_is_refused_naming_its_marker_once(tmp_path, capsys, tool, other):
    out = tmp_path / "out"
    out.mkdir()
    (out / "index.html").write_text("old")
    (out / MARKER).write_text(json.dumps({"tool": other, "files": ["index.html"]}))
    cli, args = TOOLS[tool]
    with pytest.raises(SystemExit) as stop:
        cli.main(["--out", str(out), *args])
    err = capsys.readouterr().err
    assert stop.value.code == 2 and err.count("\n") == 1
    assert f"its {MARKER} is another tool's" in err and err.count(MARKER) == 1, err
    assert sorted(p.name for p in out.iterdir()) == [MARKER, "index.html"]
