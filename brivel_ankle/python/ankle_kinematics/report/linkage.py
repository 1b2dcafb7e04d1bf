"""A drawing of one ankle's linkage: both limbs (crank pivots, cranks, rods, foot points) in side view
(x-z) and front view (y-z) at given poses, the lengths labelled by their attribute names."""

from __future__ import annotations

import os
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy as np

from .. import LEGS, Leg, Status, actuator_positions
from ..geometry import SUFFIX, Geometry
from ..analysis.workspace import Array

# The mechanism's fixed points and offsets, those of the transform's kernels (a test closes every rod
# with them at poses the command path solves): the foot points in the foot frame at (FOOT_X, +-FOOT_Y,
# FOOT_Z) mm, whatever AB is; joint pitch = mechanism pitch + PITCH_OFFSET; crank = actuator + CRANK_OFFSET.
FOOT_X, FOOT_Y, FOOT_Z = -31.57, 29.81625, 15.12
PITCH_OFFSET = 0.10663
CRANK_OFFSET = 0.3401
COLOURS = {1: "#1B6CA8", 2: "#D95F02"}


def side(leg: str, limb: int) -> float:
    """The sign of y of a limb's pivot and foot point: limb 1 at -y on the left leg; the right mirrors it."""
    return -1.0 if (limb == 1) == (leg == "left") else 1.0


def points(leg: Leg, geometry: Geometry, q: Sequence[float]) -> Optional[Dict[int, Dict[str, Array]]]:
    """Per limb, the pivot, crank end and foot point (mm, shank frame) at joint pose q; None where the
    command path does not reach it."""
    qP, status = actuator_positions(leg, np.array([q], dtype=float), geometry, workers=1)
    if status[0] != Status.OK:
        return None
    p, r = q[0] - PITCH_OFFSET, q[1]
    Ry = np.array([[np.cos(p), 0, np.sin(p)], [0, 1, 0], [-np.sin(p), 0, np.cos(p)]])
    Rx = np.array([[1, 0, 0], [0, np.cos(r), -np.sin(r)], [0, np.sin(r), np.cos(r)]])
    R = Ry @ Rx
    suffix = SUFFIX[leg]
    bc, ab = getattr(geometry, "BC" + suffix), getattr(geometry, "AB" + suffix)
    out = {}
    for limb in (1, 2):
        s = side(leg, limb)
        pivot = np.array([0.0, s * ab, getattr(geometry, f"OA{limb}{suffix}")])
        a = qP[0, limb - 1] + CRANK_OFFSET
        end = pivot + bc * np.array([-np.cos(a), 0.0, np.sin(a)])
        foot = R @ np.array([FOOT_X, s * FOOT_Y, FOOT_Z])
        out[limb] = {"pivot": pivot, "crank": end, "foot": foot}
    return out


def draw_linkage(geometry: Any = None, leg: Leg = "left", poses: Optional[Sequence[Tuple[str, Sequence[float]]]] = None,
                 path: Optional[str] = None) -> Any:
    """A matplotlib figure of one leg's linkage in side view (x-z) and front view (y-z): at the zero
    pose and at each named pose of ``poses`` ((name, (pitch, roll)) in rad), the lengths labelled by
    their attribute names (``OA1_l``, ``BC_l``, ``C1P1_l``, ``AB_l`` ...). Saved to ``path`` when given
    (its suffix picks the format). A pose the command path does not reach is named, not drawn."""
    import matplotlib
    if path is not None:
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    if leg not in LEGS:
        raise ValueError(f"leg must be 'left' or 'right', not {leg!r}")
    geometry = Geometry.of(geometry)
    suffix = SUFFIX[leg]
    todo: List[Tuple[str, Sequence[float]]] = [("zero pose", (0.0, 0.0))] + list(poses or [])
    fig, axes = plt.subplots(1, 2, figsize=(9.6, 6.4), layout="constrained")
    views = [(axes[0], 0, "side view (x, z)", "x (mm)"), (axes[1], 1, "front view (y, z)", "y (mm)")]
    # a pose is told by its dash pattern and its foot points' marker together, one pair per pose
    styles = ["-", "--", ":", "-.", (0, (6, 2, 1, 2, 1, 2)), (0, (10, 3)), (0, (1, 4)), (0, (4, 1, 1, 1))]
    markers = ["s", "^", "v", "D", "P", "X", "h", "<", ">", "p"]
    missing = []
    for k, (name, q) in enumerate(todo):
        at = points(leg, geometry, q)
        if at is None:
            missing.append(name)
            continue
        style, mark = styles[k % len(styles)], markers[(k + k // len(styles)) % len(markers)]
        for ax, axis, _, _ in views:
            for limb, pts in at.items():
                colour = COLOURS[limb]
                pivot, end, foot = pts["pivot"], pts["crank"], pts["foot"]
                ax.plot([pivot[axis], end[axis]], [pivot[2], end[2]], ls=style, color=colour, lw=3)
                ax.plot([end[axis], foot[axis]], [end[2], foot[2]], ls=style, color=colour, lw=1.5)
                ax.plot([pivot[axis]], [pivot[2]], "o", color=colour)
                ax.plot([foot[axis]], [foot[2]], mark, color=colour, ms=5)
                if k == 0:
                    # below the crank: the pivot's OA label sits above it, and the crank is short
                    ax.annotate(f"BC{suffix}", (0.5 * (pivot[axis] + end[axis]), 0.5 * (pivot[2] + end[2])),
                                xytext=(0, -6), textcoords="offset points", color=colour, fontsize=8,
                                ha="center", va="top")
                    ax.annotate(f"C{limb}P{limb}{suffix}", (0.5 * (end[axis] + foot[axis]), 0.5 * (end[2] + foot[2])),
                                xytext=(4, 0), textcoords="offset points", color=colour, fontsize=8)
                    ax.annotate(f"OA{limb}{suffix} = {pivot[2]:g}", (pivot[axis], pivot[2]), xytext=(6, 6),
                                textcoords="offset points", color=colour, fontsize=8, va="bottom")
            feet = [at[1]["foot"], at[2]["foot"], np.zeros(3)]
            ax.fill([f[axis] for f in feet], [f[2] for f in feet], color="0.8", alpha=0.5, ls=style)
            if k == 0 and axis == 1:
                ab = getattr(geometry, "AB" + suffix)
                ax.annotate("", (-ab, 0.0), (ab, 0.0), arrowprops={"arrowstyle": "<->", "color": "0.3"})
                ax.annotate(f"AB{suffix}: pivots at y = \u00b1{ab:g}", (0.0, 0.0), xytext=(0, -14),
                            textcoords="offset points", ha="center", fontsize=8, color="0.3")
        axes[0].plot([], [], ls=style, marker=mark, color="0.3", label=f"{name} ({q[0]:+.3f}, {q[1]:+.3f}) rad")
    for ax, _, title, label in views:
        ax.plot([0, 0], [0, max(getattr(geometry, f"OA{n}{suffix}") for n in (1, 2))], color="0.6", lw=1)
        ax.plot([0], [0], "k+", ms=10)
        ax.set_title(title)
        ax.set_xlabel(label)
        ax.set_ylabel("z (mm), along the shank")
        ax.set_aspect("equal", adjustable="datalim")
        ax.grid(alpha=0.3)
    title = f"{leg} ankle: limb 1 blue (long rod, high pivot), limb 2 orange; crank thick, rod thin, foot points square"
    if missing:
        title += "\nnot reached, not drawn: " + ", ".join(missing)
    fig.suptitle(title, fontsize=10)
    fig.legend(loc="outside lower center", ncol=2, fontsize=8)
    if path is not None:
        fig.savefig(path, dpi=100)
        plt.close(fig)
    return fig


def weakest_poses(verdict: Dict[str, Any], leg: str) -> List[Tuple[str, Sequence[float]]]:
    """The poses the verdict names for a leg, one each, by the target they belong to."""
    out: List[Tuple[str, Sequence[float]]] = []
    for row in verdict["legs"][leg]:
        if row["pose"] is not None and all(list(q) != row["pose"] for _, q in out):
            out.append((row["target"].replace("_", " "), row["pose"]))
    return out


def linkage_figures(verdict: Dict[str, Any], geometry: Geometry, out: str) -> List[str]:
    """linkage_<leg>.png for both legs, at the zero pose and the verdict's poses; the file names."""
    names = []
    for leg in LEGS:
        name = f"linkage_{leg}.png"
        draw_linkage(geometry, leg, weakest_poses(verdict, leg), os.path.join(out, name))
        names.append(name)
    return names
