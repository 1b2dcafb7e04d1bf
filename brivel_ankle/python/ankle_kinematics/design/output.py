"""A search's output folder, published whole like a report's (the same rules: written beside and
renamed on, replacing only a folder this tool wrote, never one holding an input): the front as
front.csv and front.png, each design as designs/design_NNN.toml (a geometry file the report reads),
start.toml and chosen.toml, summary.json, and comparison/, the report's --compare of the chosen
design against the start."""

from __future__ import annotations

import csv
import json
import os
import textwrap

import numpy as np
from typing import Any, Callable, Dict, List, Optional, Sequence

from ..analysis.folder import published
from ..report import compare
from .evaluate import OBJECTIVES, Evaluation
from .search import Result, choose

TOOL = "ankle_kinematics.design"
"""The name in the marker of a design folder."""


def _columns(result: Result) -> List[str]:
    return (["design"] + list(result.space.names) + list(result.settings.objectives)
            + ["violation", "built_worst_error_mrad"])


def _row(name: str, r: Evaluation) -> List[Any]:
    built = "" if r.tolerance is None else repr(1e3 * r.tolerance["worst_error_rad"])
    return [name] + [repr(v) for v in r.lengths] + ["" if v is None else repr(v) for v in r.objectives] + \
        [repr(r.violation), built]


def _csv(path: str, result: Result) -> None:
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(_columns(result))
        w.writerow(_row("start", result.start))
        for k, r in enumerate(result.front):
            w.writerow(_row(f"design_{k:03d}", r))


def _plot(path: str, result: Result, chosen: Optional[Evaluation]) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = result.settings.objectives
    x_name, y_name = names[0], names[1] if len(names) > 1 else names[0]
    fig, ax = plt.subplots(figsize=(6, 5), dpi=160)
    xs = np.array([r.objectives[0] for r in result.front], dtype=float)
    ys = np.array([r.objectives[names.index(y_name)] for r in result.front], dtype=float)
    ax.scatter(xs, ys, s=18, label=f"front ({len(result.front)} designs, checked as built)")
    for r, style in ((chosen, dict(s=80, marker="*", color="tab:red", label="chosen")),
                     (result.start, dict(s=50, marker="x", color="black", label="start"))):
        if r is not None and all(v is not None for v in r.objectives):  # the start may fail the target
            ax.scatter(np.array([r.objectives[0]], dtype=float),
                       np.array([r.objectives[names.index(y_name)]], dtype=float), **style)  # type: ignore[arg-type]
    words = {k: f"{w} ({u})" if u else w for k, (w, u) in OBJECTIVES.items()}
    ax.set_xlabel(textwrap.fill(words[x_name], 60), fontsize=9)
    ax.set_ylabel(textwrap.fill(words[y_name], 45), fontsize=9)  # the longest would not fit the height
    ax.set_title(f"Pareto front as built, {len(result.dropped)} dropped by the front's checks", fontsize=10)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


BOUND_SHARE = 0.05
"""A length within this share of its span from a bound sits on the bound: the search may want more."""


def on_bounds(result: Result, r: Evaluation) -> Dict[str, str]:
    """The varied lengths of r that sit on a bound: name -> "lower" or "upper"."""
    out = {}
    for name, v, lo, hi in zip(result.space.names, r.lengths, result.space.lower, result.space.upper):
        near = BOUND_SHARE * (hi - lo)
        if v <= lo + near or v >= hi - near:
            out[name] = "lower" if v <= lo + near else "upper"
    return out


def bounds_line(result: Result) -> Optional[str]:
    """One line naming the lengths the front's designs hold on a bound, or None."""
    counts: Dict[str, int] = {}
    for r in result.front:
        for name, side in on_bounds(result, r).items():
            counts[f"{name} {side}"] = counts.get(f"{name} {side}", 0) + 1
    if not counts:
        return None
    worst = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
    return (f"on a bound (within {BOUND_SHARE:.0%} of its span), of {len(result.front)} designs: "
            + ", ".join(f"{k} {n}" for k, n in worst) + "; wider bounds there may find more")


def _summary(result: Result, chosen: Optional[Evaluation], extra: Dict[str, Any]) -> Dict[str, Any]:
    def item(r: Evaluation) -> Dict[str, Any]:
        return {"lengths": dict(zip(result.space.names, r.lengths)), "on_bounds": on_bounds(result, r),
                "objectives": dict(zip(result.settings.objectives, r.objectives)),
                "violation": r.violation, "verdict": r.verdict, "tolerance": r.tolerance}
    return {
        "varied": {n: [lo, hi] for n, lo, hi in zip(result.space.names, result.space.lower, result.space.upper)},
        "legs_judged": list(result.space.legs()),
        "objectives": {k: OBJECTIVES[k] for k in result.settings.objectives},
        "tolerance_mm": result.settings.tolerance,
        "search_grid": list(result.settings.grid),
        "as_built": {"rule": "a design is on the front only if every robot built within the tolerance (each "
                             "corner of the box and samples inside it) meets the target; its robustness is the "
                             "exact worst pose error over those robots", **result.refinement},
        "rounding": result.rounding or None,
        "evaluations": result.evaluations, "feasible": result.feasible, "failed_as_built": result.failed_as_built,
        "front": len(result.front), "dropped": len(result.dropped),
        "start": item(result.start), "start_tolerance": result.start_tolerance,
        "chosen": None if chosen is None else item(chosen),
        "designs": [item(r) for r in result.front],
        "dropped_designs": [item(r) for r in result.dropped],
        **extra,
    }


def write(out: str, result: Result, choose_by: Optional[str] = None, resolution: Sequence[int] = (721, 281),
          inputs: Sequence[str] = (), progress: Optional[bool] = None, workers: Optional[int] = None,
          extra: Optional[Dict[str, Any]] = None) -> Optional[Evaluation]:
    """Writes result into out (see the module); returns the chosen design, None where no verified
    design is as robust as the start (then there is no comparison page)."""
    chosen = choose(result, choose_by)
    with published(out, 1.0, "design output", progress, inputs, TOOL) as (stage, step):
        _csv(os.path.join(stage, "front.csv"), result)
        _plot(os.path.join(stage, "front.png"), result, chosen)
        os.mkdir(os.path.join(stage, "designs"))
        for k, r in enumerate(result.front):
            result.space.geometry(r.lengths).save(os.path.join(stage, "designs", f"design_{k:03d}.toml"))
        result.space.start.save(os.path.join(stage, "start.toml"))
        if chosen is not None:
            geometry = result.space.geometry(chosen.lengths)
            geometry.save(os.path.join(stage, "chosen.toml"))
            compare(os.path.join(stage, "comparison"), result.space.start, geometry, resolution[0], resolution[1],
                    names=["start", "chosen"], workers=workers, progress=False)
        with open(os.path.join(stage, "summary.json"), "w", encoding="utf-8") as f:
            json.dump(_summary(result, chosen, extra or {}), f, indent=1)
        step(1.0)
    return chosen
