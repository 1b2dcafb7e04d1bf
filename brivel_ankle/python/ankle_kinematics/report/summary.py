"""The numbers: everything the page and summary.json state about one geometry, from the grids, the
extremes between grid points, the singular curve and the threshold regions; and what the report
records about itself (lengths, version, date)."""

from __future__ import annotations

import datetime
import os
import subprocess
import sys
from functools import partial
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np

from .. import Leg, LEGS
from ..analysis.pool import parallel
from ..analysis.refine import REFINE_METHOD
from ..analysis.workspace import (SPEED_LIMIT, TORQUE_LIMIT, VIEW_PITCH, VIEW_ROLL, WORKSPACE_PITCH, WORKSPACE_ROLL,
                                  Array, reached_area)
from .extremes import CURVE_ROLLS, EXTREMES, refine, singular_curve, singular_margin
from ..geometry import Geometry
from .grids import words

Numbers = Dict[str, Any]

# Threshold questions: option, the arrays it applies to, the side of the threshold asked about, unit.
THRESHOLDS = {
    "torque": (("torque_pitch", "torque_roll"), "below", "N m"),
    "speed": (("speed_pitch", "speed_roll"), "below", "rad/s"),
    "condition": (("condition",), "above", ""),
}


def _at(a: Dict[str, Array], index: Tuple[Any, ...]) -> Tuple[float, float]:
    return float(a["pitch"][index[0]]), float(a["roll"][index[1]])


def cell_area(a: Dict[str, Array]) -> float:
    """rad^2 a grid pose stands for."""
    return float((a["pitch"][1] - a["pitch"][0]) * (a["roll"][1] - a["roll"][0]))


def polygons(values: Array, p: Array, r: Array, side: str, threshold: float) -> List[Dict[str, Any]]:
    """Each connected region where values (rows pitch, columns roll, NaN unreached) are beyond the
    threshold, as contourpy outlines it over the grid's cells (the values' bilinear interpolation
    crossing the threshold; a cell with an unreached corner is left out): its area (rad^2, the
    outline's, minus its holes'), the pitch and roll it spans and its centre."""
    from contourpy import FillType, contour_generator  # type: ignore[import-untyped,unused-ignore]

    z = np.ma.masked_invalid(values)
    if z.count() == 0:
        return []
    lo, hi = float(z.min()), float(z.max())
    lower, upper = (lo - 1.0 - abs(lo), threshold) if side == "below" else (threshold, hi + 1.0 + abs(hi))
    if not lower < upper:
        return []
    filled: Any = contour_generator(r, p, z, fill_type=FillType.OuterOffset).filled(lower, upper)
    points, offsets = filled  # OuterOffset: the points of each outline with its holes, and where each ring starts
    out: List[Dict[str, Any]] = []
    for xy, rings in zip(points, offsets):
        x, y = xy[:, 0], xy[:, 1]
        area = 0.0
        for k, (a, b) in enumerate(zip(rings[:-1], rings[1:])):
            xs, ys = x[a:b], y[a:b]
            ring = abs(0.5 * float(np.sum(xs * np.roll(ys, -1) - np.roll(xs, -1) * ys)))
            area += ring if k == 0 else -ring  # the first ring is the outline, the others its holes
        if area > 0:
            out.append({"area_rad2": area, "pitch": [float(y.min()), float(y.max())],
                        "roll": [float(x.min()), float(x.max())], "centre": [float(y.mean()), float(x.mean())]})
    return out


def region(a: Dict[str, Array], leg: Leg, name: str, side: str, threshold: float) -> Numbers:
    """Where the array name is beyond a threshold: its poses on the grid, and each connected region
    measured between grid points (``polygons``): its area with an error estimate (the difference
    from the same measure on a grid twice as coarse, taken over that grid's regions whose centres lie
    within this one's span), and the pitch and roll it spans. The totals: "area_rad2",
    "area_error_rad2"."""
    values = a[f"{leg}.{name}"]
    p, r = a["pitch"], a["roll"]
    with np.errstate(invalid="ignore"):
        beyond = values < threshold if side == "below" else values > threshold
    fine = polygons(values, p, r, side, threshold)
    coarse = polygons(values[::2, ::2], p[::2], r[::2], side, threshold)
    cell = np.array([p[1] - p[0], r[1] - r[0]]) * 2
    regions: List[Dict[str, Any]] = []
    for x in fine:
        near = [c["area_rad2"] for c in coarse
                if x["pitch"][0] - cell[0] <= c["centre"][0] <= x["pitch"][1] + cell[0]
                and x["roll"][0] - cell[1] <= c["centre"][1] <= x["roll"][1] + cell[1]]
        regions.append({"area_rad2": x["area_rad2"], "area_error_rad2": abs(x["area_rad2"] - float(sum(near))),
                        "pitch": x["pitch"], "roll": x["roll"]})
    regions.sort(key=lambda x: -float(x["area_rad2"]))
    return {"array": name, "side": side, "threshold": threshold, "poses": int(beyond.sum()),
            "area_rad2": float(sum(float(x["area_rad2"]) for x in regions)),
            "area_error_rad2": float(sum(float(x["area_error_rad2"]) for x in regions)), "regions": regions}


def provenance() -> Dict[str, Optional[str]]:
    """The package's version and, where it runs from a git checkout, its commit; the date (UTC)."""
    version: Optional[str] = None
    commit: Optional[str] = None
    try:
        from importlib.metadata import PackageNotFoundError, version as installed
        version = installed("daltlib_python")
    except PackageNotFoundError:
        pass
    # built by `make build`, the package sits in install/ below the checkout it came from
    here = os.path.dirname(os.path.realpath(__file__))
    while here != os.path.dirname(here):
        here = os.path.dirname(here)
        if os.path.isfile(os.path.join(here, "pyproject.toml")) and os.path.exists(os.path.join(here, ".git")):
            if version is None:
                if sys.version_info >= (3, 11):
                    import tomllib
                else:
                    import tomli as tomllib
                with open(os.path.join(here, "pyproject.toml"), "rb") as f:
                    version = tomllib.load(f).get("project", {}).get("version")
            try:
                commit = subprocess.run(["git", "-C", here, "describe", "--always", "--dirty", "--abbrev=12"],
                                        capture_output=True, text=True, check=True, timeout=10).stdout.strip() or None
            except (OSError, subprocess.SubprocessError):
                pass
            break
    return {"version": version, "commit": commit,
            "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")}


def extremes(a: Dict[str, Array], geometry: Geometry, legs: Tuple[Leg, ...], workers: int,
             done: Optional[Callable[[], None]] = None) -> Tuple[Dict[str, Dict[str, Tuple[float, Array]]],
                                                                 Dict[str, Array],
                                                                 Dict[str, Optional[Tuple[float, Array]]]]:
    """Per leg: each extreme refined between grid points, the singular curve over the view and the
    workspace's margin to it; one job per extreme and per curve, on a pool of processes."""
    rolls = np.linspace(VIEW_ROLL[0], VIEW_ROLL[1], CURVE_ROLLS)
    jobs: List[Callable[[], Any]] = []
    for leg in legs:
        # each job with only the arrays it reads, since the processes get them pickled
        jobs += [partial(refine, leg, geometry, name, sign, {k: a[k] for k in ("pitch", "roll", f"{leg}.{name}")})
                 for name, sign, _ in EXTREMES]
        jobs.append(partial(singular_curve, leg, geometry, rolls))
    results = iter(parallel(jobs, workers, done, processes=True))
    refined: Dict[str, Dict[str, Tuple[float, Array]]] = {}
    curves: Dict[str, Array] = {}
    margins: Dict[str, Optional[Tuple[float, Array]]] = {}
    for leg in legs:
        refined[leg] = {key: next(results) for _, _, key in EXTREMES}
        curves[leg] = next(results)
        margins[leg] = singular_margin(leg, geometry, curves[leg])
    return refined, curves, margins


def summarize(a: Dict[str, Array], geometry: Geometry, refined: Dict[str, Dict[str, Tuple[float, Array]]],
              curves: Dict[str, Array], margins: Dict[str, Optional[Tuple[float, Array]]],
              thresholds: Optional[Dict[str, float]] = None) -> Dict[str, Any]:
    """Everything the page states: the settings and, per leg, the numbers, each taken from the
    arrays of ``compute``, the refined extremes (``refined[leg][key]``), the singular curve and
    the margin to it, and the regions beyond the thresholds (``{"torque": 30.0}``)."""
    thresholds = thresholds or {}
    legs: Dict[str, Numbers] = {}
    for leg in LEGS:
        n: Numbers = {}
        reached = a[f"{leg}.reached"] == 1
        n["poses"] = int(reached.size)
        n["reached"] = int(reached.sum())
        n["reached_area_rad2"] = reached_area(leg, geometry, a["pitch"], a["roll"], reached)
        for name, sign, key in EXTREMES:
            values = a[f"{leg}.{name}"]
            value, pose = refined[leg][key]
            n[key], n[f"{key}_pitch"], n[f"{key}_roll"] = value, float(pose[0]), float(pose[1])
            where = np.unravel_index(np.nanargmax(values) if sign > 0 else np.nanargmin(values), values.shape)
            n[f"{key}_grid"] = float(values[where])
            n[f"{key}_grid_pitch"], n[f"{key}_grid_roll"] = _at(a, where)
        err = a[f"{leg}.network_error_mrad"]
        n["network_median"] = float(np.nanmedian(err))
        n["network_refused"] = int(np.nansum(a[f"{leg}.network_refused"]))
        n["recovered"] = int(np.nansum(a[f"{leg}.recovered"]))
        n["exact_ok"] = int(np.nansum(a[f"{leg}.exact_ok"]))
        n["exact_worst_rad"] = float(np.nanmax(a[f"{leg}.exact_error_rad"]))
        cond = a[f"{leg}.condition"]
        n["condition_median"] = float(np.nanmedian(cond))
        n["condition_below_2"] = float(np.sum(cond < 2) / np.sum(np.isfinite(cond)))
        for quantity in ("torque", "speed"):
            for axis in ("pitch", "roll"):
                key = f"{quantity}_{axis}"
                n[f"{key}_median"] = float(np.nanmedian(a[f"{leg}.{key}"]))
                n[f"{key}_max"] = float(np.nanmax(a[f"{leg}.{key}"]))
        classes = a[f"{leg}.view_class"]
        n["view_classes"] = {words(int(c)): int(np.sum(classes == c)) for c in np.unique(classes)}
        curve = curves[leg]
        near = curve[np.abs(curve[:, 1]) <= 0.4]
        n["singular_pitch_within_roll_0.4"] = [float(near[:, 0].min()), float(near[:, 0].max())] \
            if len(near) else None
        n["singular_curve"] = curve.tolist()
        margin = margins[leg]
        n["singular_margin"] = None if margin is None else margin[0]
        n["singular_margin_pitch"], n["singular_margin_roll"] = \
            (None, None) if margin is None else (float(margin[1][0]), float(margin[1][1]))
        n["thresholds"] = {f"{name}_{THRESHOLDS[option][1]}": region(a, leg, name, THRESHOLDS[option][1], value)
                           for option, value in thresholds.items() for name in THRESHOLDS[option][0]}
        legs[leg] = n
    return {
        "geometry": geometry.lengths,
        "geometry_changed": geometry.differences(),
        **provenance(),
        "workspace": {"pitch": list(WORKSPACE_PITCH), "roll": list(WORKSPACE_ROLL)},
        "view": {"pitch": list(VIEW_PITCH), "roll": list(VIEW_ROLL)},
        "grid": {"pitch": int(len(a["pitch"])), "roll": int(len(a["roll"]))},
        "units": {"angles": "rad", "lengths": "mm", "network": "mrad", "torque": "N m", "speed": "rad/s",
                  "area": "rad^2"},
        "torque_limit": TORQUE_LIMIT,
        "speed_limit": SPEED_LIMIT,
        "thresholds": dict(thresholds),
        "refinement": REFINE_METHOD,
        "legs": legs,
    }


def difference(a: Dict[str, Any], b: Dict[str, Any]) -> Dict[str, Numbers]:
    """Per leg, b - a of every number the two summaries state (None where either has none)."""
    out: Dict[str, Numbers] = {}
    for leg in LEGS:
        x, y = a["legs"][leg], b["legs"][leg]
        out[leg] = {key: None if x[key] is None or y[key] is None else y[key] - x[key]
                    for key in x if key in y and (x[key] is None or isinstance(x[key], (int, float)))
                    and (y[key] is None or isinstance(y[key], (int, float)))}
    return out
