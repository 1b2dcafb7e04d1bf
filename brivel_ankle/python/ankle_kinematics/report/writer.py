"""Writing a report: compute, then publish the folder whole. Everything goes into a folder beside
the output and is renamed onto it at the end, so an error leaves the output as it was."""

from __future__ import annotations

import json
import os
import shutil
import tempfile
from contextlib import contextmanager
from typing import Any, Callable, Dict, Iterator, Optional, Sequence, Tuple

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

N_PITCH, N_ROLL = 721, 281
"""The report's grid; a coarser one (``--resolution``) keeps the roll/pitch ratio."""


class ReportError(ValueError):
    """A report that cannot be made (an output that cannot be written, a geometry that reaches
    nothing); the message is the one line the command line prints."""


class _Tqdm(tqdm):  # type: ignore[misc,unused-ignore]  # tqdm ships no type hints
    monitor_interval = 0  # no thread of its own: the figures' workers are forked


class _Bar:
    """tqdm's bar with a time estimate, on a terminal only (none in a log), after a second."""

    def __init__(self, total: int, label: str, show: Optional[bool], **options: Any) -> None:
        self.bar = _Tqdm(total=total, desc=label, unit="step", leave=False,
                       disable=None if show is None else not show, **{"delay": 1.0, **options})

    def step(self) -> None:
        self.bar.update()

    def close(self) -> None:
        self.bar.close()


def _staging(out: str) -> str:
    """A fresh folder beside out, to publish from."""
    target = os.path.abspath(out)
    if os.path.exists(target) and not os.path.isdir(target):
        raise ReportError(f"--out {out}: is a file, not a folder")
    parent = os.path.dirname(target)
    try:
        os.makedirs(parent, exist_ok=True)
        return tempfile.mkdtemp(dir=parent, prefix=f".{os.path.basename(target)}.")
    except OSError as e:
        raise ReportError(f"--out {out}: cannot write there ({e.strerror})") from None


def _publish(stage: str, out: str) -> None:
    target = os.path.abspath(out)
    old = None
    if os.path.exists(target):
        old = tempfile.mkdtemp(dir=os.path.dirname(target), prefix=f".{os.path.basename(target)}.old.")
        os.rename(target, os.path.join(old, "report"))
    os.rename(stage, target)
    if old is not None:
        shutil.rmtree(old, ignore_errors=True)


@contextmanager
def _published(out: str, total: int, label: str, progress: Optional[bool]) -> Iterator[Tuple[str, Callable[[], None]]]:
    """The folder to write a report into and the progress bar's step; published onto out when the
    block ends, removed if it raises."""
    stage = _staging(out)
    try:
        bar = _Bar(total, label, progress)
        try:
            yield stage, bar.step
        finally:
            bar.close()
        _publish(stage, out)
    except BaseException:
        shutil.rmtree(stage, ignore_errors=True)
        raise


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
             step: Callable[[], None]) -> Tuple[Dict[str, Array], Dict[str, Any]]:
    a = compute(geometry, n_pitch, n_roll, workers, step)
    _reaches(a, name)
    refined, curves, margins = extremes(a, geometry, LEGS, workers, step)
    summary = summarize(a, geometry, refined, curves, margins, thresholds)
    summary["arrays"] = {**AXES, **{f"<leg>.{k}": v for k, v in ARRAYS.items()}}
    return a, summary


def _analyse_steps(n_pitch: int) -> int:
    return compute_steps(n_pitch) + len(LEGS) * (len(EXTREMES) + 1)


def write(out: str, n_pitch: int = N_PITCH, n_roll: int = N_ROLL, geometry: Any = None, workers: Optional[int] = None,
          thresholds: Optional[Dict[str, float]] = None, with_sensitivity: bool = False, step_mm: float = STEP,
          csv: bool = False, svg: bool = False, progress: Optional[bool] = None,
          sensitivity_grid: Tuple[int, int] = GRID) -> Dict[str, Any]:
    """Computes everything for one geometry (see ``Geometry.of``) and writes the figures,
    index.html, summary.json and arrays.npz (and grid.csv, SVG figures on request) into out;
    returns the summary. ``workers``: threads (default every core); ``progress``: the bar, by
    default on a terminal only."""
    geometry = Geometry.of(geometry)
    workers = workers or default_workers()
    total = (_analyse_steps(n_pitch) + len(FIGURES) * len(LEGS)
             + (len(jobs(geometry, step_mm)) if with_sensitivity else 0))
    with _published(out, total, "workspace report", progress) as (stage, step):
        a, summary = _analyse(geometry, "geometry", n_pitch, n_roll, workers, thresholds, step)
        table = sensitivity(geometry, step_mm, sensitivity_grid, workers, step) if with_sensitivity else None
        if table is not None:
            summary["sensitivity"] = table
        _arrays(stage, a, csv)
        _json(stage, summary)
        figures(a, stage, summary, ("png", "svg") if svg else ("png",), step, workers)
        _html(stage, page(summary, table))
    return summary


def compare(out: str, a_spec: Any, b_spec: Any, n_pitch: int = N_PITCH, n_roll: int = N_ROLL,
            names: Optional[Sequence[str]] = None, workers: Optional[int] = None,
            thresholds: Optional[Dict[str, float]] = None, svg: bool = False,
            progress: Optional[bool] = None) -> Dict[str, Any]:
    """Two geometries side by side (each as ``write`` takes it): index.html with every number for
    A, B and B - A and the maps of where they differ, summary.json with both summaries and the
    differences; returns that."""
    geometries = (Geometry.of(a_spec), Geometry.of(b_spec))
    names = list(names) if names else [str(a_spec), str(b_spec)]
    workers = workers or default_workers()
    total = 2 * _analyse_steps(n_pitch) + len(COMPARE_FIGURES) * len(LEGS)
    with _published(out, total, "comparison", progress) as (stage, step):
        (a, sa), (b, sb) = (_analyse(g, f"--compare {n}", n_pitch, n_roll, workers, thresholds, step)
                            for g, n in zip(geometries, names))
        comparison = {"names": names, "a": sa, "b": sb, "difference": difference(sa, sb)}
        _json(stage, comparison)
        compare_figures(a, b, stage, ("png", "svg") if svg else ("png",), step)
        _html(stage, compare_page(comparison))
    return comparison
