"""The output folder a tool owns: written into a staging folder beside it and renamed onto it whole,
so an error, SIGINT or SIGTERM leaves what was there; replaced only where the tool wrote it (its
marker names the tool and every file), never a user's folder, one holding the working directory,
the home folder or an input."""

from __future__ import annotations

import json
import os
import re
import shutil
import tempfile
from contextlib import contextmanager
from typing import Callable, Iterator, List, Optional, Sequence, Tuple

from .progress import Bar


class OutputError(ValueError):
    """An output folder that cannot be written, or may not be replaced; the message is the one line
    the command line prints."""


MARKER = ".ankle_kinematics_report"
"""The file that makes a folder one a tool wrote: JSON naming the tool and every file it wrote there."""


def written(folder: str, tool: str) -> Optional[List[str]]:
    """The files the tool wrote into folder, from its marker; None where it has no readable one."""
    try:
        with open(os.path.join(folder, MARKER), encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return None
    files = data.get("files") if isinstance(data, dict) and data.get("tool") == tool else None
    return [str(name) for name in files] if isinstance(files, list) else None


def inside(path: str, folder: str) -> bool:
    """Whether path is folder or lies below it (both resolved, links followed)."""
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def entries(folder: str) -> List[str]:
    """Every file and folder below folder, by its path relative to it ('/'-separated), sorted; a
    report's own are all at the top, a design folder's also in its subfolders."""
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        relative = os.path.relpath(root, folder)
        for name in dirs + files:
            found.append(name if relative == "." else f"{relative}/{name}".replace(os.sep, "/"))
    return sorted(found)


def mount_point(path: str) -> bool:
    """Whether path is a mount point: os.path.ismount, or listed in /proc/self/mountinfo (a bind
    mount from the same file system, the everyday case in a container, has its parent's device)."""
    if os.path.ismount(path):
        return True
    real = os.path.realpath(path)
    try:
        with open("/proc/self/mountinfo", encoding="utf-8") as f:
            # the fifth field, its space, tab, newline and backslash escaped in octal
            points = [re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[4]) for line in f]
    except OSError:
        return False
    return real in points


def check_out(out: str, inputs: Sequence[str], tool: str) -> None:
    """Refuses, with an OutputError, an output that would lose a file the tool did not write: a file;
    a folder holding the working directory, the home folder or an input; or a folder that is not
    empty and is not one of this tool's (its marker) with only the files the tool wrote there."""
    target = os.path.abspath(out)
    if os.path.lexists(target) and not os.path.isdir(target):
        raise OutputError(f"--out {out}: is a file, not a folder")
    if mount_point(target):  # it cannot be renamed, and the output is published by a rename
        raise OutputError(f"--out {out}: is a mount point, which cannot be replaced whole; give a folder "
                          "inside it")
    for path, what in [(os.getcwd(), "the working directory"), (os.path.expanduser("~"), "the home folder")]:
        if inside(path, target):
            raise OutputError(f"--out {out}: holds {what}; give a folder of the report's own")
    for path in inputs:
        if inside(path, target):
            raise OutputError(f"--out {out}: holds the input {path}; give a folder of the report's own")
    if not os.path.lexists(target):
        return
    if os.path.islink(target):
        raise OutputError(f"--out {out}: is a link; give the folder itself")
    try:
        found = entries(target) if os.listdir(target) else []
    except OSError as e:
        raise OutputError(f"--out {out}: cannot read it ({e.strerror})") from None
    if not found:
        return
    wrote = written(target, tool)
    if wrote is None:
        if MARKER in found:
            raise OutputError(f"--out {out}: is a folder this tool did not write (its {MARKER} is another "
                              f"tool's, or unreadable); give a new or empty folder, or one {tool} wrote")
        raise OutputError(f"--out {out}: is a folder this tool did not write ({found[0]} is there, and no "
                          f"{MARKER}); give a new or empty folder, or one {tool} wrote")
    foreign = [name for name in found if name != MARKER and name not in wrote]
    if foreign:
        raise OutputError(f"--out {out}: holds {foreign[0]}, which this tool did not write; move it, or give "
                          "another folder")


def staging(out: str, inputs: Sequence[str], tool: str) -> str:
    """A fresh folder beside out, to publish from, once out is known to be safe to replace."""
    check_out(out, inputs, tool)
    target = os.path.abspath(out)
    parent = os.path.dirname(target)
    try:
        os.makedirs(parent, exist_ok=True)
        return tempfile.mkdtemp(dir=parent, prefix=f".{os.path.basename(target)}.")
    except OSError as e:
        raise OutputError(f"--out {out}: cannot write there ({e.strerror})") from None


def mark(stage: str, tool: str) -> None:
    """The marker, written last: it names the tool and every file it wrote."""
    files = entries(stage)
    with open(os.path.join(stage, MARKER), "w", encoding="utf-8") as f:
        json.dump({"tool": tool, "files": files}, f, indent=1)


def publish(stage: str, out: str, inputs: Sequence[str], tool: str) -> None:
    """Marks stage and renames it onto out, once out is checked again."""
    mark(stage, tool)
    check_out(out, inputs, tool)  # again: the folder may have changed while the tool computed
    target = os.path.abspath(out)
    old = None
    try:
        if os.path.exists(target):
            old = tempfile.mkdtemp(dir=os.path.dirname(target), prefix=f".{os.path.basename(target)}.old.")
            os.rename(target, os.path.join(old, "report"))
        os.rename(stage, target)
    except OSError as e:
        if old is not None:  # put back what was there, and leave no trace of the attempt
            kept = os.path.join(old, "report")
            if os.path.isdir(kept):
                os.rename(kept, target)
            os.rmdir(old)
        raise OutputError(f"--out {out}: cannot be replaced ({e.strerror}); {out} is as it was") from None
    if old is not None:
        shutil.rmtree(old, ignore_errors=True)


@contextmanager
def published(out: str, total: float, label: str, progress: Optional[bool],
               inputs: Sequence[str], tool: str) -> Iterator[Tuple[str, Callable[[float], None]]]:
    """The folder to write the tool's output into and the progress bar's step; published onto out
    when the block ends, removed if it raises (an error, SIGINT, SIGTERM), leaving out as it was.
    ``tool`` names the writer in the marker (a design search's folder is not a report's)."""
    stage = staging(out, inputs, tool)
    try:
        bar = Bar(total, label, progress)
        try:
            yield stage, bar.step
        finally:
            bar.close()
        publish(stage, out, inputs, tool)
    except BaseException:
        shutil.rmtree(stage, ignore_errors=True)
        raise


def write_beside(path: str, text: str, prefix: str) -> None:
    """Writes text to the file path, first beside it (a hidden name starting with prefix) and then
    renamed, so that a failed write leaves no half file behind; with the permissions an ordinary
    open() would have given it. OSError as the write raises it."""
    fd, stage = tempfile.mkstemp(prefix=prefix, dir=os.path.dirname(os.path.abspath(path)))
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        mask = os.umask(0)
        os.umask(mask)
        os.chmod(stage, 0o666 & ~mask)
        os.replace(stage, path)
    except OSError:
        os.unlink(stage)
        raise
