"""Writing a report: compute, then publish the folder whole. Everything goes into a folder beside
the output and is renamed onto it at the end, so an error leaves the output as it was."""

from __future__ import annotations

import json
import math
import os
from contextlib import contextmanager
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple

import numpy as np

from .. import LEGS, default_workers
from ..analysis.folder import OutputError, published
from ..analysis.targets import Target, verdict
from ..analysis.tolerance import TOLERANCE, stated
from ..analysis.workspace import N_PITCH, N_ROLL, Array
from ..geometry import Geometry
from .extremes import EXTREMES
from .figures import COMPARE_FIGURES, FIGURES, compare_figures, figures
from .grids import ARRAYS, AXES, compute, compute_steps
from .linkage import linkage_figures
from .page import compare_page, page
from .sensitivity import GRID, STEP, jobs, sensitivity
from .summary import difference, extremes, summarize

TOOL = "ankle_kinematics.report"
"""The name in the marker of a report's folder."""


class ReportError(OutputError):
    """A report that cannot be made (an output that cannot be written, a geometry that reaches
    nothing); the message is the one line the command line prints."""


@contextmanager
def _folder(out: str, total: float, label: str, progress: Optional[bool],
            inputs: Sequence[str]) -> Iterator[Tuple[str, Callable[[float], None]]]:
    """The report's folder, published whole (``analysis.folder.published``); a folder it may not
    replace is a ReportError."""
    try:
        with published(out, total, label, progress, inputs, TOOL) as folder:
            yield folder
    except OutputError as e:
        if isinstance(e, ReportError):
            raise
        raise ReportError(str(e)) from None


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
    with _folder(out, total, "workspace report", progress, inputs) as (stage, step):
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
    with _folder(out, total, "comparison", progress, inputs) as (stage, step):
        (a, sa), (b, sb) = (_analyse(g, f"--compare {n}", n_pitch, n_roll, workers, thresholds, step)
                            for g, n in zip(geometries, names))
        comparison = {"names": names, "a": sa, "b": sb, "difference": difference(sa, sb)}
        _json(stage, comparison)
        compare_figures(a, b, stage, ("png", "svg") if svg else ("png",), lambda: step(COST["compare figure"]))
        _html(stage, compare_page(comparison))
    return comparison
