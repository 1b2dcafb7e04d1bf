"""Writing a report: compute, then publish the folder whole. Everything goes into a folder beside
the output and is renamed onto it at the end, so an error leaves the output as it was."""

from __future__ import annotations

import json
import math
import os
import shutil
import tempfile
from contextlib import contextmanager
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple

import numpy as np
from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]

from .. import LEGS
from .extremes import EXTREMES
from .figures import COMPARE_FIGURES, FIGURES, compare_figures, figures
from ..geometry import Geometry
from .. import default_workers
from .grids import ARRAYS, AXES, Array, compute, compute_steps
from .page import compare_page, page
from .sensitivity import GRID, STEP, jobs, sensitivity
from .summary import difference, extremes, summarize
from .linkage import linkage_figures
from .targets import Target, verdict
from .tolerance import TOLERANCE, stated

N_PITCH, N_ROLL = 721, 281
"""The report's grid; a coarser one (``--resolution``) keeps the roll/pitch ratio."""


class ReportError(ValueError):
    """A report that cannot be made (an output that cannot be written, a geometry that reaches
    nothing); the message is the one line the command line prints."""


class _Tqdm(tqdm):  # type: ignore[misc,unused-ignore]  # tqdm ships no type hints
    monitor_interval = 0  # no thread of its own: the figures' workers are forked


# What each step of the progress bar costs, in seconds of one worker at the default grid (721 x 281),
# as measured on the 2-core machine of docs/benchmarks.md (the tolerance robustness, on its own 25 x 11 grid
# whatever the report's: 0.17 s at a load of 3.6): a step of the grids (a 40th of a leg) and
# the verdict scale with the grid's poses; a figure, the rest do not. The bar's estimate of the time
# left is right only when the steps are weighed so: counted alike, a figure (11 s) weighed as much
# as a slice of the grid (0.34 s), and the estimate was 30 times too short.
COST = {"chunk": 0.34, "extreme": 1.1, "verdict": 8.6, "figure": 11.0, "linkage": 4.0, "sensitivity": 14.0,
        "compare figure": 8.0, "tolerance": 0.2}
GRID_POSES = 721 * 281


def costs(n_pitch: int, n_roll: int) -> Dict[str, float]:
    """COST for a grid of n_pitch x n_roll poses."""
    scale = n_pitch * n_roll / GRID_POSES
    return {**COST, "chunk": COST["chunk"] * scale * 40 / min(n_pitch, 40), "verdict": COST["verdict"] * scale}


class _Bar:
    """tqdm's bar in percent with a time estimate, on a terminal only (none in a log), after a
    second; each step weighed by its cost."""

    def __init__(self, total: float, label: str, show: Optional[bool], **options: Any) -> None:
        self.scale = 100.0 / total if total > 0 else 0.0
        self.bar = _Tqdm(total=100, desc=label, unit="%", leave=False, bar_format=options.pop(
            "bar_format", "{l_bar}{bar}| {n:.0f}/{total:.0f}% [{elapsed}<{remaining}]"),
                         disable=None if show is None else not show, **{"delay": 1.0, **options})

    def step(self, cost: float = 1.0) -> None:
        self.bar.update(cost * self.scale)

    def close(self) -> None:
        self.bar.close()


MARKER = ".ankle_kinematics_report"
"""The file that makes a folder a report this tool wrote: JSON naming every file it wrote there."""
TOOL = "ankle_kinematics.report"


def _written(folder: str, tool: str = TOOL) -> Optional[List[str]]:
    """The files the tool wrote into folder, from its marker; None where it has no readable one."""
    try:
        with open(os.path.join(folder, MARKER), encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return None
    files = data.get("files") if isinstance(data, dict) and data.get("tool") == tool else None
    return [str(name) for name in files] if isinstance(files, list) else None


def _inside(path: str, folder: str) -> bool:
    """Whether path is folder or lies below it (both resolved, links followed)."""
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def _entries(folder: str) -> List[str]:
    """Every file and folder below folder, by its path relative to it ('/'-separated), sorted; a
    report's own are all at the top, a design folder's also in its subfolders."""
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        relative = os.path.relpath(root, folder)
        for name in dirs + files:
            found.append(name if relative == "." else f"{relative}/{name}".replace(os.sep, "/"))
    return sorted(found)


def check_out(out: str, inputs: Sequence[str] = (), tool: str = TOOL) -> None:
    """Refuses, with a ReportError, an output that would lose a file the tool did not write: a file;
    a folder holding the working directory, the home folder or an input; or a folder that is not
    empty and is not a report of this tool's (its marker) with only the files that report wrote."""
    target = os.path.abspath(out)
    if os.path.lexists(target) and not os.path.isdir(target):
        raise ReportError(f"--out {out}: is a file, not a folder")
    for path, what in [(os.getcwd(), "the working directory"), (os.path.expanduser("~"), "the home folder")]:
        if _inside(path, target):
            raise ReportError(f"--out {out}: holds {what}; give a folder of the report's own")
    for path in inputs:
        if _inside(path, target):
            raise ReportError(f"--out {out}: holds the input {path}; give a folder of the report's own")
    if not os.path.lexists(target):
        return
    if os.path.islink(target):
        raise ReportError(f"--out {out}: is a link; give the folder itself")
    try:
        entries = _entries(target) if os.listdir(target) else []
    except OSError as e:
        raise ReportError(f"--out {out}: cannot read it ({e.strerror})") from None
    if not entries:
        return
    written = _written(target, tool)
    if written is None:
        raise ReportError(f"--out {out}: is a folder this tool did not write ({entries[0]} is there, and no "
                          f"{MARKER}); give a new or empty folder, or a report's")
    foreign = [name for name in entries if name != MARKER and name not in written]
    if foreign:
        raise ReportError(f"--out {out}: holds {foreign[0]}, which this tool did not write; move it, or give "
                          "another folder")


def _staging(out: str, inputs: Sequence[str], tool: str = TOOL) -> str:
    """A fresh folder beside out, to publish from, once out is known to be safe to replace."""
    check_out(out, inputs, tool)
    target = os.path.abspath(out)
    parent = os.path.dirname(target)
    try:
        os.makedirs(parent, exist_ok=True)
        return tempfile.mkdtemp(dir=parent, prefix=f".{os.path.basename(target)}.")
    except OSError as e:
        raise ReportError(f"--out {out}: cannot write there ({e.strerror})") from None


def _mark(stage: str, tool: str = TOOL) -> None:
    """The marker, written last: it names every file of the report."""
    files = _entries(stage)
    with open(os.path.join(stage, MARKER), "w", encoding="utf-8") as f:
        json.dump({"tool": tool, "files": files}, f, indent=1)


def _publish(stage: str, out: str, inputs: Sequence[str], tool: str = TOOL) -> None:
    _mark(stage, tool)
    check_out(out, inputs, tool)  # again: the folder may have changed while the report was computed
    target = os.path.abspath(out)
    old = None
    if os.path.exists(target):
        old = tempfile.mkdtemp(dir=os.path.dirname(target), prefix=f".{os.path.basename(target)}.old.")
        os.rename(target, os.path.join(old, "report"))
    os.rename(stage, target)
    if old is not None:
        shutil.rmtree(old, ignore_errors=True)


@contextmanager
def _published(out: str, total: float, label: str, progress: Optional[bool],
               inputs: Sequence[str] = (), tool: str = TOOL) -> Iterator[Tuple[str, Callable[[float], None]]]:
    """The folder to write a report into and the progress bar's step; published onto out when the
    block ends, removed if it raises (an error, SIGINT, SIGTERM), leaving out as it was. ``tool``
    names the writer in the marker (a design search's folder is not a report's)."""
    stage = _staging(out, inputs, tool)
    try:
        bar = _Bar(total, label, progress)
        try:
            yield stage, bar.step
        finally:
            bar.close()
        _publish(stage, out, inputs, tool)
    except BaseException:
        shutil.rmtree(stage, ignore_errors=True)
        raise


def _files(geometry: Any) -> List[str]:
    """The file a geometry is read from, if it is one."""
    return [os.fspath(geometry)] if isinstance(geometry, (str, os.PathLike)) and geometry != "default" else []


def _html(stage: str, text: str) -> None:
    with open(os.path.join(stage, "index.html"), "w", encoding="utf-8") as f:
        f.write(text)


def _reaches(a: Dict[str, Array], name: str) -> None:
    for leg in LEGS:
        if not np.any(a[f"{leg}.reached"] == 1):
            raise ReportError(f"{name}: the command path reaches no pose of the {leg} leg's workspace")


def _arrays(stage: str, a: Dict[str, Array], csv: bool) -> None:
    savez: Any = np.savez_compressed  # NumPy's stubs cannot type arrays passed by keyword
    savez(os.path.join(stage, "arrays.npz"), **a)
    if csv:
        names = [name for name in ARRAYS if name != "view_class"]
        P, R = np.meshgrid(a["pitch"], a["roll"], indexing="ij")
        blocks = [np.column_stack([np.full(P.size, k), P.ravel(), R.ravel()] + [a[f"{leg}.{n}"].ravel() for n in names])
                  for k, leg in enumerate(LEGS)]
        np.savetxt(os.path.join(stage, "grid.csv"), np.concatenate(blocks), delimiter=",", fmt="%.17g", comments="",
                   header=",".join(["leg", "pitch", "roll"] + names))


def _json(stage: str, data: Dict[str, Any]) -> None:
    with open(os.path.join(stage, "summary.json"), "w", encoding="utf-8") as f:
        json.dump(data, f, indent=1)


def _analyse(geometry: Geometry, name: str, n_pitch: int, n_roll: int, workers: int,
             thresholds: Optional[Dict[str, float]],
             step: Callable[[float], None]) -> Tuple[Dict[str, Array], Dict[str, Any]]:
    cost = costs(n_pitch, n_roll)
    a = compute(geometry, n_pitch, n_roll, workers, lambda: step(cost["chunk"]))
    _reaches(a, name)
    refined, curves, margins = extremes(a, geometry, LEGS, workers, lambda: step(cost["extreme"]))
    summary = summarize(a, geometry, refined, curves, margins, thresholds)
    summary["arrays"] = {**AXES, **{f"<leg>.{k}": v for k, v in ARRAYS.items()}}
    return a, summary


def _analyse_cost(n_pitch: int, n_roll: int) -> float:
    cost = costs(n_pitch, n_roll)
    return compute_steps(n_pitch) * cost["chunk"] + len(LEGS) * (len(EXTREMES) + 1) * cost["extreme"]


def write(out: str, n_pitch: int = N_PITCH, n_roll: int = N_ROLL, geometry: Any = None, workers: Optional[int] = None,
          thresholds: Optional[Dict[str, float]] = None, with_sensitivity: bool = False, step_mm: float = STEP,
          csv: bool = False, svg: bool = False, progress: Optional[bool] = None,
          sensitivity_grid: Tuple[int, int] = GRID, inputs: Sequence[str] = (),
          target: Optional[Target] = None, tolerance: float = TOLERANCE) -> Dict[str, Any]:
    """Computes everything for one geometry (see ``Geometry.of``) and writes the figures,
    index.html, summary.json and arrays.npz (and grid.csv, SVG figures on request) into out;
    returns the summary. ``workers``: threads (default every core); ``progress``: the bar, by
    default on a terminal only. out is replaced only where it is new, empty or a report of this
    tool's, and never where it holds the working directory, the home folder, the geometry's file or
    another of the ``inputs`` (a ``ReportError`` otherwise). ``target``: what the verdict that opens
    the page checks (default: the workspace and the cranks' rating, nothing more required), and
    whose poses the robustness to ``tolerance`` mm on every length is measured over."""
    if not (math.isfinite(tolerance) and tolerance > 0):
        raise ReportError(f"--tolerance must be finite and positive, not {tolerance!r}")
    inputs = list(inputs) + _files(geometry)
    geometry = Geometry.of(geometry)
    workers = workers or default_workers()
    target = target or Target()
    cost = costs(n_pitch, n_roll)
    total = (_analyse_cost(n_pitch, n_roll) + cost["verdict"] + cost["tolerance"]
             + len(FIGURES) * len(LEGS) * cost["figure"]
             + cost["linkage"] + (len(jobs(geometry, step_mm)) * cost["sensitivity"] if with_sensitivity else 0))
    with _published(out, total, "workspace report", progress, inputs) as (stage, step):
        a, summary = _analyse(geometry, "geometry", n_pitch, n_roll, workers, thresholds, step)
        summary["verdict"] = verdict(geometry, target, n_pitch, n_roll, workers)
        step(cost["verdict"])
        summary["tolerance"] = stated(geometry, target, tolerance)
        step(cost["tolerance"])
        table = sensitivity(geometry, step_mm, sensitivity_grid, workers, lambda: step(cost["sensitivity"])) \
            if with_sensitivity else None
        if table is not None:
            summary["sensitivity"] = table
        _arrays(stage, a, csv)
        _json(stage, summary)
        figures(a, stage, summary, ("png", "svg") if svg else ("png",), lambda: step(cost["figure"]), workers)
        linkage_figures(summary["verdict"], geometry, stage)
        step(cost["linkage"])
        _html(stage, page(summary, table))
    return summary


def compare(out: str, a_spec: Any, b_spec: Any, n_pitch: int = N_PITCH, n_roll: int = N_ROLL,
            names: Optional[Sequence[str]] = None, workers: Optional[int] = None,
            thresholds: Optional[Dict[str, float]] = None, svg: bool = False,
            progress: Optional[bool] = None, inputs: Sequence[str] = ()) -> Dict[str, Any]:
    """Two geometries side by side (each as ``write`` takes it): index.html with every number for
    A, B and B - A and the maps of where they differ, summary.json with both summaries and the
    differences; returns that."""
    inputs = list(inputs) + _files(a_spec) + _files(b_spec)
    geometries = (Geometry.of(a_spec), Geometry.of(b_spec))
    names = list(names) if names else [str(a_spec), str(b_spec)]
    workers = workers or default_workers()
    total = 2 * _analyse_cost(n_pitch, n_roll) + len(COMPARE_FIGURES) * len(LEGS) * COST["compare figure"]
    with _published(out, total, "comparison", progress, inputs) as (stage, step):
        (a, sa), (b, sb) = (_analyse(g, f"--compare {n}", n_pitch, n_roll, workers, thresholds, step)
                            for g, n in zip(geometries, names))
        comparison = {"names": names, "a": sa, "b": sb, "difference": difference(sa, sb)}
        _json(stage, comparison)
        compare_figures(a, b, stage, ("png", "svg") if svg else ("png",), lambda: step(COST["compare figure"]))
        _html(stage, compare_page(comparison))
    return comparison
