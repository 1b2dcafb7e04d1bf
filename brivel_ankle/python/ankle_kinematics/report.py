"""Workspace report of both ankles: PNG figures and an index.html that shows them with their key
numbers.

    python -m ankle_kinematics.report --out DIR [--resolution N]

Figures, per leg, over joint pitch x roll:

- where the command path solves (status of ``actuator_positions``), over a view wider than the
  workspace, with the poses whose network estimate the command path refuses again marked;
- the network's error against the exact estimate (mrad) over the workspace, its worst value and where;
- the Jacobian's condition number;
- the pure pitch and pure roll torque capacity at the +-50 N m crank limit.

The workspace is the joint range the estimator network covers: pitch -1.2 to 0.6 rad, roll -0.35 to
0.35 rad. The arrays every number comes from are written beside the page (``arrays.npz``).
"""

from __future__ import annotations

import argparse
import html
import os
import sys
import time
from typing import Any, Dict, List, Optional, Sequence, TextIO, Tuple

import numpy as np
import numpy.typing as npt

from . import LEGS, actuator_positions, jacobian, joint_positions, torque_capacity

WORKSPACE_PITCH = (-1.2, 0.6)
WORKSPACE_ROLL = (-0.35, 0.35)
VIEW_PITCH = (-1.6, 1.0)
VIEW_ROLL = (-0.8, 0.8)
TORQUE_LIMIT = 50.0

# Status classes of the workspace figure: 0 reachable, 1 reachable but the network's estimate is
# refused by the command path (the exact estimate recovers it), 2 + k the command path's failure k.
FAILURES = ["ErrorID00", "ErrorID01", "ErrorID02", "ErrorID03", "ErrorID04", "ErrorID05",
            "ErrorID06", "ErrorID07"]
CLASS_NAMES = ["reachable", "network estimate refused"] + FAILURES

Array = npt.NDArray[np.float64]


class Progress:
    """A console progress bar that shows itself only once the work has taken longer than a second."""

    def __init__(self, total: int, label: str, stream: Optional[TextIO] = None, delay: float = 1.0) -> None:
        self.total, self.label, self.delay = total, label, delay
        self.stream = stream if stream is not None else sys.stderr
        self.start = time.monotonic()
        self.done = 0
        self.shown = False

    def advance(self, amount: int = 1) -> None:
        self.done += amount
        if self.shown or time.monotonic() - self.start >= self.delay:
            self.shown = True
            width = 30
            filled = int(width * self.done / max(self.total, 1))
            self.stream.write(f"\r{self.label} [{'#' * filled}{'.' * (width - filled)}] "
                              f"{self.done}/{self.total}")
            self.stream.flush()

    def close(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def grid(pitch: Tuple[float, float], roll: Tuple[float, float], n_pitch: int, n_roll: int) -> Tuple[Array, Array]:
    """Pitch values, roll values."""
    return np.linspace(pitch[0], pitch[1], n_pitch), np.linspace(roll[0], roll[1], n_roll)


def _rows(p: Array, r: Array) -> Array:
    P, R = np.meshgrid(p, r, indexing="ij")
    return np.stack([P.ravel(), R.ravel()], axis=1)


def compute_steps(n_pitch: int) -> int:
    """Steps of the progress bar that compute takes: a slice of pitch rows at a time, per leg."""
    return 2 * min(n_pitch, 40)


def compute(n_pitch: int = 721, n_roll: int = 281, bar: Optional[Progress] = None) -> Dict[str, Array]:
    """Every array of the report, keyed "<leg>.<name>" (and "pitch", "roll", "view_pitch",
    "view_roll" for the axes). Arrays over the workspace have shape (n_pitch, n_roll); NaN marks
    poses that the command path does not reach. The bar, if given, advances compute_steps(n_pitch) times."""
    p, r = grid(WORKSPACE_PITCH, WORKSPACE_ROLL, n_pitch, n_roll)
    vp, vr = grid(VIEW_PITCH, VIEW_ROLL, n_pitch, n_roll)
    out: Dict[str, Array] = {"pitch": p, "roll": r, "view_pitch": vp, "view_roll": vr}
    shape = (n_pitch, n_roll)
    chunks = np.array_split(np.arange(n_pitch), compute_steps(n_pitch) // 2)
    for leg in LEGS:
        parts: Dict[str, List[Array]] = {}
        for rows in chunks:
            for name, value in _chunk(leg, p[rows], r, vp[rows], vr).items():
                parts.setdefault(name, []).append(value)
            if bar is not None:
                bar.advance()
        for name, pieces in parts.items():
            out[f"{leg}.{name}"] = np.concatenate(pieces).reshape(shape + pieces[0].shape[1:])
    return out


def _status_class(q: Array, leg: str) -> Array:
    qP, status = actuator_positions(leg, q)
    classes = np.where(status == 0, 0, status + 1).astype(np.float64)
    reached = status == 0
    estimate, _ = joint_positions(leg, qP[reached], exact=False)
    _, again = actuator_positions(leg, estimate)
    sub = classes[reached]
    sub[again != 0] = 1
    classes[reached] = sub
    return classes


def _chunk(leg: str, p: Array, r: Array, vp: Array, vr: Array) -> Dict[str, Array]:
    q = _rows(p, r)
    n = len(q)
    qP, status = actuator_positions(leg, q)
    reached = status == 0
    exact, closed = joint_positions(leg, qP, exact=True)
    network, _ = joint_positions(leg, qP, exact=False)
    _, again = actuator_positions(leg, network)
    J, cond, _ = jacobian(leg, q)
    capacity, _ = torque_capacity(leg, q, TORQUE_LIMIT)
    nan = np.full(n, np.nan)
    return {
        "reached": reached.astype(np.float64),
        # max over pitch and roll of |network - exact|, in mrad
        "network_error_mrad": np.where(reached, 1e3 * np.max(np.abs(network - exact), axis=1), nan),
        # max over pitch and roll of |exact estimate - pose|: the round trip
        "exact_error_rad": np.where(reached, np.max(np.abs(exact - q), axis=1), nan),
        "exact_closed": np.where(reached, (closed == 0).astype(np.float64), nan),
        "network_refused": np.where(reached, (again != 0).astype(np.float64), nan),
        "recovered": np.where(reached, ((again != 0) & (closed == 0)).astype(np.float64), nan),
        "condition": np.where(reached, cond, nan),
        "torque_pitch": np.where(reached, capacity[:, 0], nan),
        "torque_roll": np.where(reached, capacity[:, 1], nan),
        "view_class": _status_class(_rows(vp, vr), leg),
    }


def summarize(a: Dict[str, Array]) -> Dict[str, Dict[str, object]]:
    """The numbers the page states, per leg, each taken from the arrays of ``compute``."""
    p, r = a["pitch"], a["roll"]
    numbers: Dict[str, Dict[str, object]] = {}
    for leg in LEGS:
        err = a[f"{leg}.network_error_mrad"]
        i, j = np.unravel_index(np.nanargmax(err), err.shape)
        reached = a[f"{leg}.reached"] == 1
        numbers[leg] = {
            "poses": int(reached.size),
            "reached": int(reached.sum()),
            "network_worst_mrad": float(err[i, j]),
            "network_worst_pitch": float(p[i]),
            "network_worst_roll": float(r[j]),
            "network_median_mrad": float(np.nanmedian(err)),
            "network_refused": int(np.nansum(a[f"{leg}.network_refused"])),
            "recovered": int(np.nansum(a[f"{leg}.recovered"])),
            "exact_closed": int(np.nansum(a[f"{leg}.exact_closed"])),
            "exact_worst_rad": float(np.nanmax(a[f"{leg}.exact_error_rad"])),
            "condition_median": float(np.nanmedian(a[f"{leg}.condition"])),
            "condition_max": float(np.nanmax(a[f"{leg}.condition"])),
            "torque_pitch_min": float(np.nanmin(a[f"{leg}.torque_pitch"])),
            "torque_pitch_median": float(np.nanmedian(a[f"{leg}.torque_pitch"])),
            "torque_roll_min": float(np.nanmin(a[f"{leg}.torque_roll"])),
            "torque_roll_median": float(np.nanmedian(a[f"{leg}.torque_roll"])),
        }
    return numbers


# Numbers on the page, in order: key, label, format.
ROWS = [
    ("reached", "poses the command path reaches", "{:d}"),
    ("poses", "poses in the workspace grid", "{:d}"),
    ("network_worst_mrad", "network error, worst (mrad)", "{:.4g}"),
    ("network_worst_pitch", "&nbsp;&nbsp;at joint pitch (rad)", "{:.4f}"),
    ("network_worst_roll", "&nbsp;&nbsp;at joint roll (rad)", "{:.4f}"),
    ("network_median_mrad", "network error, median (mrad)", "{:.4g}"),
    ("network_refused", "network estimates the command path refuses", "{:d}"),
    ("recovered", "of those, recovered by the exact estimate", "{:d}"),
    ("exact_closed", "exact estimates that close both loops", "{:d}"),
    ("exact_worst_rad", "exact estimate, worst round-trip error (rad)", "{:.3g}"),
    ("condition_median", "Jacobian condition number, median", "{:.4g}"),
    ("condition_max", "Jacobian condition number, worst", "{:.4g}"),
    ("torque_pitch_min", "pure pitch torque capacity, least (N m)", "{:.4g}"),
    ("torque_pitch_median", "pure pitch torque capacity, median (N m)", "{:.4g}"),
    ("torque_roll_min", "pure roll torque capacity, least (N m)", "{:.4g}"),
    ("torque_roll_median", "pure roll torque capacity, median (N m)", "{:.4g}"),
]

FIGURES = [
    ("workspace.png", "Where the command path solves, and where the network's estimate is refused"),
    ("network_error.png", "Network estimate against the exact estimate"),
    ("condition.png", "Condition number of the Jacobian"),
    ("torque_capacity.png", f"Torque capacity at the \u00b1{TORQUE_LIMIT:g} N m crank limit"),
]


def _figures(a: Dict[str, Array], out: str, numbers: Dict[str, Dict[str, object]], bar: Progress) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import BoundaryNorm, ListedColormap, LogNorm
    from matplotlib.patches import Rectangle

    p, r, vp, vr = a["pitch"], a["roll"], a["view_pitch"], a["view_roll"]
    extent = [r[0], r[-1], p[0], p[-1]]
    view_extent = [vr[0], vr[-1], vp[0], vp[-1]]

    def show(ax, data, title, **kw):
        im = ax.imshow(data, origin="lower", extent=extent, aspect="auto", **kw)
        ax.set_title(title)
        ax.set_xlabel("joint roll (rad)")
        ax.set_ylabel("joint pitch (rad)")
        return im

    colours = ["#4caf50", "#e91e63", "#90a4ae", "#607d8b", "#ffb74d", "#ff9800", "#ce93d8", "#ab47bc",
               "#455a64", "#263238"]
    fig, axes = plt.subplots(1, 2, figsize=(10, 5.5), constrained_layout=True)
    cmap = ListedColormap(colours)
    norm = BoundaryNorm(np.arange(len(colours) + 1) - 0.5, len(colours))
    for ax, leg in zip(axes, LEGS):
        ax.imshow(a[f"{leg}.view_class"], origin="lower", extent=view_extent, aspect="auto", cmap=cmap,
                  norm=norm, interpolation="nearest")
        ax.add_patch(Rectangle((WORKSPACE_ROLL[0], WORKSPACE_PITCH[0]), WORKSPACE_ROLL[1] - WORKSPACE_ROLL[0],
                               WORKSPACE_PITCH[1] - WORKSPACE_PITCH[0], fill=False, lw=1.5, ls="--"))
        ax.set_title(f"{leg} leg")
        ax.set_xlabel("joint roll (rad)")
        ax.set_ylabel("joint pitch (rad)")
    present = sorted({int(c) for leg in LEGS for c in np.unique(a[f"{leg}.view_class"])})
    handles = [Rectangle((0, 0), 1, 1, color=colours[c]) for c in present]
    fig.legend(handles, [CLASS_NAMES[c] for c in present], loc="outside lower center", ncol=5, fontsize=8)
    fig.suptitle("Status of the command path (dashed: the workspace)")
    fig.savefig(os.path.join(out, "workspace.png"), dpi=90)
    plt.close(fig)
    bar.advance()

    fig, axes = plt.subplots(1, 2, figsize=(10, 5), constrained_layout=True)
    err = [a[f"{leg}.network_error_mrad"] for leg in LEGS]
    lo = max(min(np.nanmin(e[e > 0]) for e in err), 1e-4)
    hi = max(np.nanmax(e) for e in err)
    for ax, leg, e in zip(axes, LEGS, err):
        im = show(ax, np.where(np.isnan(e) | (e > 0), e, lo), f"{leg} leg", norm=LogNorm(lo, hi), cmap="viridis")
        n = numbers[leg]
        ax.plot([n["network_worst_roll"]], [n["network_worst_pitch"]], "rx", ms=10)
    fig.colorbar(im, ax=axes, label="|network - exact| (mrad)")
    fig.suptitle("Network estimate error (x: worst)")
    fig.savefig(os.path.join(out, "network_error.png"), dpi=90)
    plt.close(fig)
    bar.advance()

    fig, axes = plt.subplots(1, 2, figsize=(10, 5), constrained_layout=True)
    cond = [a[f"{leg}.condition"] for leg in LEGS]
    hi = max(np.nanmax(c) for c in cond)
    for ax, leg, c in zip(axes, LEGS, cond):
        im = show(ax, c, f"{leg} leg", norm=LogNorm(1, hi), cmap="magma")
    fig.colorbar(im, ax=axes, label="2-norm condition number")
    fig.savefig(os.path.join(out, "condition.png"), dpi=90)
    plt.close(fig)
    bar.advance()

    fig, axes = plt.subplots(2, 2, figsize=(10, 9), constrained_layout=True)
    for col, leg in enumerate(LEGS):
        for row, axis in enumerate(("pitch", "roll")):
            data = a[f"{leg}.torque_{axis}"]
            im = show(axes[row, col], data, f"{leg} leg, pure {axis}", cmap="cividis",
                      vmin=np.nanpercentile(data, 1), vmax=np.nanpercentile(data, 99))
            fig.colorbar(im, ax=axes[row, col], label=f"{axis} torque (N m)")
    fig.savefig(os.path.join(out, "torque_capacity.png"), dpi=90)
    plt.close(fig)
    bar.advance()


def _page(numbers: Dict[str, Dict[str, object]], n_pitch: int, n_roll: int) -> str:
    cells = []
    for key, label, fmt in ROWS:
        values = "".join(f'<td data-key="{leg}.{key}">{html.escape(fmt.format(numbers[leg][key]))}</td>'
                         for leg in LEGS)
        cells.append(f"<tr><th>{label}</th>{values}</tr>")
    figures = "\n".join(f'<figure><img src="{name}" alt="{html.escape(caption)}">'
                        f"<figcaption>{html.escape(caption)}</figcaption></figure>" for name, caption in FIGURES)
    return f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Ankle workspace report</title>
<style>body{{font-family:sans-serif;max-width:1000px;margin:2em auto}}td,th{{padding:2px 10px;text-align:right}}
th{{text-align:left;font-weight:normal}}img{{max-width:100%}}</style></head><body>
<h1>Ankle workspace report</h1>
<p>Workspace: joint pitch {WORKSPACE_PITCH[0]} to {WORKSPACE_PITCH[1]} rad, roll {WORKSPACE_ROLL[0]} to
{WORKSPACE_ROLL[1]} rad (the range the estimator network covers), on a grid of {n_pitch} &times; {n_roll}
poses per leg. Network error: the largest of |pitch| and |roll| differences between the network's estimate
and the exact estimate of the same actuator positions. Torque capacity: the largest pure pitch or pure
roll joint torque whose crank torques stay within &plusmn;{TORQUE_LIMIT:g} N m.</p>
<table><tr><th></th>{"".join(f"<th>{leg}</th>" for leg in LEGS)}</tr>
{chr(10).join(cells)}
</table>
{figures}
</body></html>
"""


def write(out: str, n_pitch: int = 721, n_roll: int = 281) -> Dict[str, Dict[str, object]]:
    """Computes everything, writes the figures, index.html and arrays.npz into out; returns the numbers."""
    os.makedirs(out, exist_ok=True)
    bar = Progress(compute_steps(n_pitch) + len(FIGURES), "workspace report")
    arrays = compute(n_pitch, n_roll, bar)
    numbers = summarize(arrays)
    savez: Any = np.savez_compressed  # NumPy's stubs cannot type arrays passed by keyword
    savez(os.path.join(out, "arrays.npz"), **arrays)
    _figures(arrays, out, numbers, bar)
    with open(os.path.join(out, "index.html"), "w", encoding="utf-8") as f:
        f.write(_page(numbers, n_pitch, n_roll))
    bar.close()
    return numbers


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m ankle_kinematics.report", description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder for index.html and the figures")
    parser.add_argument("--resolution", type=int, default=721,
                        help="grid points along pitch (roll gets 0.39 times as many); default 721")
    args = parser.parse_args(argv)
    if args.resolution < 2:
        parser.error("--resolution must be at least 2")
    n_roll = max(2, round(args.resolution * 0.39))
    write(args.out, args.resolution, n_roll)
    print(os.path.join(args.out, "index.html"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
