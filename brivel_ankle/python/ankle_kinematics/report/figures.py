"""The figures: one per leg and quantity over joint pitch x roll (roll across, pitch up), each with
units, a colour bar, a legend and its worst or least pose marked; the threshold regions as
contours; and for a comparison, where the status changes and how the capacities differ."""

from __future__ import annotations

import multiprocessing
import os
from functools import partial
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

from .. import LEGS, Status
from ..analysis.pool import parallel
from ..analysis.workspace import (SPEED_LIMIT, TORQUE_LIMIT, VIEW_PITCH, VIEW_ROLL, WORKSPACE_PITCH, WORKSPACE_ROLL,
                                  Array)
from .grids import EXACT, NETWORK_REFUSED, OTHER_POSE, words
from .summary import THRESHOLDS

# Paul Tol's muted scheme, told apart with every common colour vision deficiency.
CLASS_COLOURS = {
    int(Status.OK): "#88CCEE", NETWORK_REFUSED: "#CC6677", OTHER_POSE: "#882255",
    EXACT - int(Status.AMBIGUOUS): "#EE8866", EXACT - int(Status.NO_POSE): "#FFAABB",
    EXACT - int(Status.NOT_CONVERGED): "#DDDDDD", EXACT - int(Status.SINGULAR): "#BBCC33",
    int(Status.LIMB1_UNREACHABLE): "#DDCC77", int(Status.LIMB2_UNREACHABLE): "#117733",
    int(Status.LIMB1_ROOT_A_OUT_OF_RANGE): "#44AA99", int(Status.LIMB1_ROOT_B_OUT_OF_RANGE): "#999933",
    int(Status.LIMB2_ROOT_A_OUT_OF_RANGE): "#555555", int(Status.LIMB2_ROOT_B_OUT_OF_RANGE): "#000000",
    int(Status.LIMB1_NO_ROOT_IN_WINDOW): "#332288", int(Status.LIMB2_NO_ROOT_IN_WINDOW): "#AA4499",
}
# Poses the command path does not reach, on the colour-mapped figures: no colour of viridis.
UNREACHED_COLOUR = "#D0D0D0"
UNREACHED_WORDS = "not reached by the command path"
MARK_COLOUR = "#EE3377"
CONTOUR_COLOUR = "#EE7733"
DPI = 160
"""Pixels per inch of the PNGs: twice the screen's 80, so that they stay sharp when zoomed."""
SIZE = (6.0, 6.4)
"""Inches of one figure; with FONT points its text reads at 420 px wide (about 11 px high)."""
FONT = 12
LEGEND_CHARACTERS = 56
"""Characters of a legend's labels across the figure (SIZE's width at FONT - 1 points, less the keys)."""
TITLE_CHARACTERS = 52
"""Characters of a title's line across the axes (SIZE's width at FONT points, less the axis labels)."""

CAPACITIES = {"torque": ("N m", f"\u00b1{TORQUE_LIMIT:g} N m crank torque"),
              "speed": ("rad/s", f"\u00b1{SPEED_LIMIT:g} rad/s crank speed")}

# Each figure, once per leg (<stem>_<leg>.png): stem and caption.
FIGURES = [
    ("status", "Status of the command path in words, over a view wider than the workspace (dashed box), and what "
               "the exact estimate makes of the poses it solves; rose: the network's estimate is refused and the "
               "exact estimate returns the pose; "
               "black line: the singular curve det J = 0; ring: the curve's pose nearest the workspace."),
    ("network_error", "Network estimate against the exact estimate of the same actuator positions, log scale; "
                      "x: the grid's worst pose, star: the true worst."),
    ("condition", "2-norm condition number of the Jacobian, in bands finer near 1 where most poses lie; "
                  "x: the worst pose."),
] + [(f"{quantity}_{axis}", f"Pure {axis} {quantity} capacity at {limit}; the colour bar spans the full range, "
                            "x: the least pose.")
     for quantity, (_, limit) in CAPACITIES.items() for axis in ("pitch", "roll")]

COMPARE_FIGURES = [
    ("compare_status", "Where the status of the command path (over the view) differs between A and B: poses B "
                       "reaches and A does not (gained), poses A reaches and B does not (lost), and poses both "
                       "reach with another status (for example the exact estimate's)."),
] + [(f"compare_{quantity}_{axis}", f"Pure {axis} {quantity} capacity at {limit}: B minus A, where both reach "
                                    "the pose.")
     for quantity, (_, limit) in CAPACITIES.items() for axis in ("pitch", "roll")]


def pose(pitch: float, roll: float) -> str:
    """A pose in words, the way every figure and the page give it."""
    return f"(pitch {pitch:.4g}, roll {roll:.4g}) rad"


def files(figures: Sequence[Tuple[str, str]], legs: Sequence[str] = LEGS) -> List[str]:
    return [f"{stem}_{leg}.png" for stem, _ in figures for leg in legs]


class _Plot:
    """matplotlib, imported once it is needed, and what every figure shares."""

    def __init__(self, a: Dict[str, Array], out: str, formats: Sequence[str]) -> None:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from matplotlib import colormaps
        plt.rcParams.update({"font.size": FONT, "axes.titlesize": FONT, "legend.fontsize": FONT - 1})
        self.plt: Any = plt
        self.out, self.formats = out, formats
        self.viridis = colormaps["viridis"].with_extremes(bad=UNREACHED_COLOUR)
        p, r, vp, vr = a["pitch"], a["roll"], a["view_pitch"], a["view_roll"]
        self.p, self.r, self.vp, self.vr = p, r, vp, vr
        self.extent = (r[0] - (r[1] - r[0]) / 2, r[-1] + (r[1] - r[0]) / 2,
                       p[0] - (p[1] - p[0]) / 2, p[-1] + (p[1] - p[0]) / 2)
        self.view_extent = (vr[0] - (vr[1] - vr[0]) / 2, vr[-1] + (vr[1] - vr[0]) / 2,
                            vp[0] - (vp[1] - vp[0]) / 2, vp[-1] + (vp[1] - vp[0]) / 2)

    def figure(self) -> Tuple[Any, Any]:
        fig, ax = self.plt.subplots(figsize=SIZE, constrained_layout=True)
        return fig, ax

    def labels(self, ax: Any, title: str) -> None:
        import textwrap
        ax.set_title(textwrap.fill(title, TITLE_CHARACTERS))  # a longer line runs off the figure's sides
        ax.set_xlabel("joint roll (rad)")
        ax.set_ylabel("joint pitch (rad)")

    def show(self, ax: Any, data: Array, title: str, view: bool = False, **kw: Any) -> Any:
        im = ax.imshow(data, origin="lower", extent=self.view_extent if view else self.extent, aspect="auto",
                       interpolation="nearest", **kw)
        self.labels(ax, title)
        return im

    def unreached(self) -> Any:
        from matplotlib.patches import Patch
        return Patch(facecolor=UNREACHED_COLOUR, edgecolor="0.5", label=UNREACHED_WORDS)

    def marker(self, kind: str, label: str) -> Any:
        from matplotlib.lines import Line2D
        if kind == "*":
            return Line2D([], [], ls="", marker="*", mfc=MARK_COLOUR, mec="k", ms=16, mew=0.8, label=label)
        if kind == "o":
            return Line2D([], [], ls="", marker="o", mfc="none", mec=MARK_COLOUR, ms=12, mew=2.5, label=label)
        return Line2D([], [], ls="", marker=kind, mec=MARK_COLOUR, ms=11, mew=2.5, label=label)

    def mark(self, ax: Any, pitch: float, roll: float, kind: str) -> None:
        line = self.marker(kind, "")
        line.set_data([roll], [pitch])
        line.set_clip_on(False)
        line.set_zorder(5)
        ax.add_line(line)

    def contour(self, ax: Any, values: Array, threshold: float, side: str, unit: str) -> Any:
        """The edge of the region beyond a threshold, and its legend entry; None where no edge is drawn."""
        from matplotlib.lines import Line2D
        masked = np.ma.masked_invalid(values)
        if not (masked.count() and masked.min() < threshold < masked.max()):
            return None
        ax.contour(self.r, self.p, masked, levels=[threshold], colors=CONTOUR_COLOUR, linewidths=2.5)
        return Line2D([], [], color=CONTOUR_COLOUR, lw=2.5, label=f"{side} {threshold:g}{' ' + unit if unit else ''}")

    def legend(self, fig: Any, handles: List[Any], ncol: int = 2) -> None:
        """The legend below the axes, each label wrapped to fit its column within the figure's width."""
        import textwrap
        width = LEGEND_CHARACTERS // ncol
        for handle in handles:
            handle.set_label(textwrap.fill(handle.get_label(), width))
        fig.legend(handles=handles, loc="outside lower center", ncol=ncol)

    def save(self, fig: Any, name: str) -> None:
        for fmt in self.formats:
            # the fastest zlib level: a third larger files, a quarter less time for the report's figures
            extra = {"pil_kwargs": {"compress_level": 1}} if fmt == "png" else {}
            fig.savefig(os.path.join(self.out, f"{name}.{fmt}"), dpi=DPI, **extra)
        self.plt.close(fig)


def _ends(colour_bar: Any) -> None:
    """Ticks at both ends of the bar, so that its least value reads as the page states it."""
    lo, hi = colour_bar.norm.vmin, colour_bar.norm.vmax
    inner = [t for t in colour_bar.get_ticks() if lo + 0.08 * (hi - lo) < t < hi - 0.08 * (hi - lo)]
    colour_bar.set_ticks([lo] + inner + [hi], labels=[f"{lo:.4g}"] + [f"{t:g}" for t in inner] + [f"{hi:.4g}"])


class _Report:
    """The figures of one report, each drawn by a method from the arrays, the summary and the scales
    both legs share."""

    def __init__(self, a: Dict[str, Array], out: str, summary: Dict[str, Any], formats: Sequence[str]) -> None:
        self.a, self.out, self.formats = a, out, formats
        self.legs: Dict[str, Any] = summary["legs"]
        self.thresholds: Dict[str, float] = summary["thresholds"]
        # the status classes of both legs, in one order: solved first, then what became of it, then
        # the failures in Status order
        self.present = sorted({int(c) for leg in LEGS for c in np.unique(a[f"{leg}.view_class"])},
                              key=lambda c: (c > 0, abs(c)))
        err = [a[f"{leg}.network_error_mrad"] for leg in LEGS]
        self.error_range = (max(min(float(np.nanmin(e[e > 0])) for e in err), 1e-4),
                            max(float(self.legs[leg]["network_worst"]) for leg in LEGS))
        top = max(float(self.legs[leg]["condition_max"]) for leg in LEGS)
        bottom = min(float(np.nanmin(a[f"{leg}.condition"])) for leg in LEGS)
        levels = [x for x in (1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.8, 2.0, 2.5, 3.0, 4.0, 6.0) if bottom < x < top]
        self.condition_bounds = [bottom] + levels + [top]

    def jobs(self) -> List[Tuple[str, str]]:
        """(stem, leg) of every figure, in the order of FIGURES."""
        return [(stem, leg) for stem, _ in FIGURES for leg in LEGS]

    def draw(self, stem: str, leg: str) -> None:
        plot = _Plot(self.a, self.out, self.formats)
        if stem in ("status", "network_error", "condition"):
            getattr(self, stem)(plot, leg)
        else:
            self.capacity(plot, stem, leg)

    def status(self, plot: _Plot, leg: str) -> None:
        from matplotlib.colors import BoundaryNorm, ListedColormap
        from matplotlib.lines import Line2D
        from matplotlib.patches import Patch, Rectangle
        n, a = self.legs[leg], self.a
        lookup = np.zeros(max(self.present) - min(self.present) + 1, dtype=int)
        lookup[np.array(self.present) - min(self.present)] = np.arange(len(self.present))
        classes = lookup[a[f"{leg}.view_class"].astype(int) - min(self.present)]
        mine = [c for c in self.present if np.any(a[f"{leg}.view_class"] == c)]
        fig, ax = plot.figure()
        plot.show(ax, classes, f"{leg} leg: status over the view", view=True,
                  cmap=ListedColormap([CLASS_COLOURS[c] for c in self.present]),
                  norm=BoundaryNorm(np.arange(len(self.present) + 1) - 0.5, len(self.present)))
        ax.add_patch(Rectangle((WORKSPACE_ROLL[0], WORKSPACE_PITCH[0]), WORKSPACE_ROLL[1] - WORKSPACE_ROLL[0],
                               WORKSPACE_PITCH[1] - WORKSPACE_PITCH[0], fill=False, lw=1.5, ls="--"))
        handles: List[Any] = [Patch(facecolor=CLASS_COLOURS[c], edgecolor="0.5", label=words(c)) for c in mine]
        handles.append(Line2D([], [], ls="--", color="k", label="the workspace"))
        curve = np.array(n["singular_curve"]).reshape(-1, 2)
        curve = curve[(curve[:, 1] >= VIEW_ROLL[0]) & (curve[:, 1] <= VIEW_ROLL[1])
                      & (curve[:, 0] >= VIEW_PITCH[0]) & (curve[:, 0] <= VIEW_PITCH[1])]
        if len(curve):
            # one crossing per roll makes one line; more, and dots show them without joining branches
            one = len(np.unique(curve[:, 1])) == len(curve)
            ax.plot(curve[:, 1], curve[:, 0], "k-" if one else "k.", lw=2, ms=3)
            handles.append(Line2D([], [], color="k", lw=2, label="singular curve: det J = 0"))
        if n["singular_margin"] is not None:
            plot.mark(ax, n["singular_margin_pitch"], n["singular_margin_roll"], "o")
            handles.append(plot.marker("o", f"nearest the workspace: {n['singular_margin']:.4g} rad away"))
        plot.legend(fig, handles, ncol=1)
        plot.save(fig, f"status_{leg}")

    def network_error(self, plot: _Plot, leg: str) -> None:
        from matplotlib.colors import LogNorm
        n, e = self.legs[leg], self.a[f"{leg}.network_error_mrad"]
        lo, hi = self.error_range
        fig, ax = plot.figure()
        im = plot.show(ax, np.where(np.isnan(e) | (e > 0), e, lo),
                       f"{leg} leg: true worst {n['network_worst']:.4g} mrad\nat "
                       f"{pose(n['network_worst_pitch'], n['network_worst_roll'])}", norm=LogNorm(lo, hi),
                       cmap=plot.viridis)
        plot.mark(ax, n["network_worst_grid_pitch"], n["network_worst_grid_roll"], "x")
        plot.mark(ax, n["network_worst_pitch"], n["network_worst_roll"], "*")
        fig.colorbar(im, ax=ax, label="|network - exact| (mrad), larger of pitch and roll")
        plot.legend(fig, [plot.marker("x", f"the grid's worst: {n['network_worst_grid']:.4g} mrad"),
                          plot.marker("*", "the true worst"), plot.unreached()], ncol=1)
        plot.save(fig, f"network_error_{leg}")

    def condition(self, plot: _Plot, leg: str) -> None:
        """Bands finer near 1, where most poses lie; one scale for both legs."""
        from matplotlib.colors import BoundaryNorm
        n, cond, bounds = self.legs[leg], self.a[f"{leg}.condition"], self.condition_bounds
        fig, ax = plot.figure()
        im = plot.show(ax, cond, f"{leg} leg: {100 * n['condition_below_2']:.0f} % of poses below 2\n"
                                 f"worst {n['condition_max']:.4g} at "
                                 f"{pose(n['condition_max_pitch'], n['condition_max_roll'])}",
                       norm=BoundaryNorm(bounds, 256), cmap=plot.viridis)
        plot.mark(ax, n["condition_max_pitch"], n["condition_max_roll"], "x")
        colour_bar = fig.colorbar(im, ax=ax, label="2-norm condition number of J", spacing="uniform")
        colour_bar.set_ticks(bounds)
        colour_bar.set_ticklabels([f"{x:.3g}" for x in bounds])
        handles = [plot.marker("x", "the worst pose"), plot.unreached()]
        if "condition" in self.thresholds:
            edge = plot.contour(ax, cond, self.thresholds["condition"], "above", "")
            handles += [edge] if edge else []
        plot.legend(fig, handles, ncol=1)
        plot.save(fig, f"condition_{leg}")

    def capacity(self, plot: _Plot, key: str, leg: str) -> None:
        """Full range, least pose marked."""
        from matplotlib.colors import Normalize
        quantity, axis = key.split("_")
        unit, limit = CAPACITIES[quantity]
        n, values = self.legs[leg], self.a[f"{leg}.{key}"]
        fig, ax = plot.figure()
        im = plot.show(ax, values, f"{leg} leg, pure {axis}: least {n[f'{key}_min']:.4g} {unit}\n"
                                   f"at {pose(n[f'{key}_min_pitch'], n[f'{key}_min_roll'])}",
                       cmap=plot.viridis, norm=Normalize(n[f"{key}_min"], n[f"{key}_max"]))
        plot.mark(ax, n[f"{key}_min_pitch"], n[f"{key}_min_roll"], "x")
        _ends(fig.colorbar(im, ax=ax, label=f"pure {axis} {quantity} ({unit}) at {limit}"))
        handles = [plot.marker("x", "the least pose"), plot.unreached()]
        if quantity in self.thresholds:
            edge = plot.contour(ax, values, self.thresholds[quantity], THRESHOLDS[quantity][1], unit)
            handles += [edge] if edge else []
        plot.legend(fig, handles, ncol=1)
        plot.save(fig, f"{key}_{leg}")


_drawing: Optional[_Report] = None  # what the forked workers draw from


def _draw(job: Tuple[str, str]) -> None:
    assert _drawing is not None
    _drawing.draw(*job)


def figures(a: Dict[str, Array], out: str, summary: Dict[str, Any], formats: Sequence[str] = ("png",),
            done: Optional[Callable[[], None]] = None, workers: int = 1) -> None:
    """Writes every figure of FIGURES for both legs into out, in each of formats (png, svg), on up
    to ``workers`` processes: matplotlib draws under the interpreter lock, so threads would not help.
    The processes are forked and read the arrays they inherit."""
    global _drawing
    report = _Report(a, out, summary, formats)
    step = done or (lambda: None)
    if workers <= 1 or "fork" not in multiprocessing.get_all_start_methods():
        for job in report.jobs():
            report.draw(*job)
            step()
        return
    _Plot(a, out, formats)  # matplotlib imported once, before the fork
    _drawing = report
    try:
        parallel([partial(_draw, job) for job in report.jobs()], workers, step, processes=True)
    finally:
        _drawing = None


# The status map of a comparison: what becomes of each pose of the view from A to B.
CHANGES = [("same", "#FFFFFF"), ("gained", "#1B9E77"), ("lost", "#D95F02"), ("other status", "#7570B3")]
CHANGE_WORDS = ["the same status", "B reaches it, A does not", "A reaches it, B does not",
                "both reach it, the status differs"]


def status_change(a: Array, b: Array) -> Array:
    """Per pose, the index into CHANGES of the status classes a (of A) and b (of B): a class at or
    below 0 is a pose the command path reaches."""
    reached_a, reached_b = a <= 0, b <= 0
    return np.select([a == b, reached_b & ~reached_a, reached_a & ~reached_b], [0.0, 1.0, 2.0], 3.0)


def compare_figures(a: Dict[str, Array], b: Dict[str, Array], out: str, formats: Sequence[str] = ("png",),
                    done: Optional[Callable[[], None]] = None) -> None:
    """Writes every figure of COMPARE_FIGURES for both legs: where the status class over the view
    differs between the arrays a and b (of the same grid), and the capacities' differences b - a."""
    from matplotlib.colors import ListedColormap, TwoSlopeNorm

    plot = _Plot(a, out, formats)
    step = done or (lambda: None)
    from matplotlib.patches import Patch
    for leg in LEGS:
        change = status_change(a[f"{leg}.view_class"], b[f"{leg}.view_class"])
        counts = {word: int(np.sum(change == k)) for k, (word, _) in enumerate(CHANGES) if k}
        fig, ax = plot.figure()
        plot.show(ax, change, f"{leg} leg: {counts['gained']} poses gained, {counts['lost']} lost, "
                              f"{counts['other status']} with another status", view=True,
                  cmap=ListedColormap([colour for _, colour in CHANGES]), vmin=-0.5, vmax=len(CHANGES) - 0.5)
        plot.legend(fig, [Patch(facecolor=colour, edgecolor="0.5", label=f"{word}: {label}")
                          for (word, colour), label in zip(CHANGES, CHANGE_WORDS)], ncol=2)
        plot.save(fig, f"compare_status_{leg}")
        step()
    for quantity, (unit, limit) in CAPACITIES.items():
        for axis in ("pitch", "roll"):
            key = f"{quantity}_{axis}"
            for leg in LEGS:
                difference = b[f"{leg}.{key}"] - a[f"{leg}.{key}"]
                reach = np.nanmax(np.abs(difference)) if np.isfinite(difference).any() else 0.0
                reach = reach if reach > 0 else 1.0
                fig, ax = plot.figure()
                im = plot.show(ax, difference, f"{leg} leg, pure {axis} {quantity}: B - A\n"
                                               f"from {np.nanmin(difference):.4g} to {np.nanmax(difference):.4g} "
                                               f"{unit}",
                               cmap=plot.plt.get_cmap("RdBu").with_extremes(bad=UNREACHED_COLOUR),
                               norm=TwoSlopeNorm(0.0, -reach, reach))
                fig.colorbar(im, ax=ax, label=f"difference of pure {axis} {quantity} ({unit}) at {limit}")
                plot.legend(fig, [Patch(facecolor=UNREACHED_COLOUR, edgecolor="0.5",
                                        label="not reached by A or B")], ncol=1)
                plot.save(fig, f"compare_{key}_{leg}")
                step()
