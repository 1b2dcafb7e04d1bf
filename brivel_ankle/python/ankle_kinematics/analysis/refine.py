"""The largest value of a function of the pose between grid points: extremes lie against the edge of
the reach, where a grid undersamples them, so the search starts from the grid's local maxima and
from the edge itself, bisected along the grid's rows and columns."""

from __future__ import annotations

from typing import Callable, Tuple

import numpy as np
import numpy.typing as npt

from .workspace import Array, rows

# Seeds: the grid's REFINE_SEEDS most extreme local extremes, and the edge of the reach bisected
# along every grid row and column that crosses it. Around each seed, one cell to each side, a grid
# REFINE_DENSER times finer; from the REFINE_SEEDS best of those a pattern search of REFINE_POINTS x
# REFINE_POINTS poses, moving while it finds better and halving otherwise, REFINE_LEVELS times.
# Always inside the box, on poses where the function is defined.
REFINE_SEEDS = 8
REFINE_DENSER = 8
REFINE_POINTS = 7
REFINE_LEVELS = 36
REFINE_STEPS = 1000  # moves and halvings together, a bound that is not reached
REFINE_METHOD = (f"from the grid's {REFINE_SEEDS} most extreme local extremes and the edge of the reach, "
                 "bisected along every grid row and column that crosses it; around each, one cell to each "
                 f"side, a grid {REFINE_DENSER} times finer; from the {REFINE_SEEDS} best of those a "
                 f"{REFINE_POINTS} \u00d7 {REFINE_POINTS} pattern search that moves while it finds better and "
                 f"halves otherwise, {REFINE_LEVELS} times; inside the workspace and on poses the command path "
                 "reaches")


def local_maxima(values: Array, count: int) -> npt.NDArray[np.intp]:
    """Indices (k, 2) of up to count cells that are at least as large as each of their eight
    neighbours, largest first; NaN cells are never maxima and do not count as neighbours."""
    v = np.where(np.isnan(values), -np.inf, values)
    padded = np.pad(v, 1, constant_values=-np.inf)
    rows, cols = v.shape
    neighbours = np.full(v.shape, -np.inf)
    for di in (0, 1, 2):
        for dj in (0, 1, 2):
            if (di, dj) != (1, 1):
                neighbours = np.maximum(neighbours, padded[di:di + rows, dj:dj + cols])
    peaks = np.argwhere(np.isfinite(v) & (v >= neighbours))
    order = np.argsort(-v[peaks[:, 0], peaks[:, 1]], kind="stable")
    return peaks[order[:count]]


def edge_points(f: Callable[[Array], Array], p: Array, r: Array, values: Array) -> Array:
    """Poses (k, 2) on the edge of where f is defined, one wherever a row or column of the grid
    (values = f on it) crosses it, bisected to rounding and taken on the defined side. An extreme
    against the edge of the reach sits on a ridge too sharp for a local search to follow, so the
    edge itself is sampled; where it meets a side of the workspace, that is exact."""
    defined = ~np.isnan(values)
    found = []
    for axis in (0, 1):
        d = defined if axis == 1 else defined.T
        i, j = np.nonzero(d[:, :-1] != d[:, 1:])
        fixed, moving = (p, r) if axis == 1 else (r, p)
        inside = np.where(d[i, j], moving[j], moving[j + 1])
        outside = np.where(d[i, j], moving[j + 1], moving[j])

        def poses(x: Array) -> Array:
            return np.stack([fixed[i], x] if axis == 1 else [x, fixed[i]], axis=1)

        for _ in range(64):
            middle = 0.5 * (inside + outside)
            ok = ~np.isnan(f(poses(middle)))
            inside, outside = np.where(ok, middle, inside), np.where(ok, outside, middle)
        found.append(poses(inside))
    return np.concatenate(found)


def refine_maximum(f: Callable[[Array], Array], seeds: Array, cell: Tuple[float, float],
                   pitch: Tuple[float, float], roll: Tuple[float, float]) -> Tuple[float, Array]:
    """Largest value of f (NaN where undefined) near the poses seeds (k, 2) inside the box, and its
    pose: each seed's neighbourhood (one cell to each side) sampled REFINE_DENSER times finer than
    the grid, then a pattern search from the REFINE_SEEDS best samples."""
    lo, hi = np.array([pitch[0], roll[0]]), np.array([pitch[1], roll[1]])

    def around(centres: Array, half: Array, points: int) -> Tuple[Array, Array]:
        offsets = np.linspace(-1.0, 1.0, points)
        pattern = rows(offsets, offsets)
        candidates = np.clip(centres[:, None, :] + pattern[None, :, :] * np.reshape(half, (-1, 1, 2)), lo, hi)
        values = f(candidates.reshape(-1, 2)).reshape(len(centres), len(pattern))
        return candidates, np.where(np.isnan(values), -np.inf, values)

    centres = np.array(seeds, dtype=np.float64)
    half = np.array(cell, dtype=np.float64)
    candidates, values = around(centres, half, 2 * REFINE_DENSER + 1)
    j = np.argmax(values, axis=1)
    best = values[np.arange(len(centres)), j]
    keep = np.argsort(-best, kind="stable")[:REFINE_SEEDS]
    centres, best = candidates[keep, j[keep]], best[keep]
    # a pattern search: move to the pattern's best pose while it is better (by more than rounding,
    # which would otherwise keep a search moving at the smallest scales), else halve the pattern
    half = np.repeat((half / REFINE_DENSER)[None, :], len(centres), axis=0)
    smallest = half[0] * 0.5 ** REFINE_LEVELS
    for _ in range(REFINE_STEPS):
        going = np.nonzero(half[:, 0] > smallest[0])[0]
        if not len(going):
            break
        candidates, values = around(centres[going], half[going], REFINE_POINTS)
        j = np.argmax(values, axis=1)
        top = values[np.arange(len(going)), j]
        better = top > best[going] + 4 * np.finfo(np.float64).eps * np.abs(best[going])
        moved = going[better]
        centres[moved] = candidates[np.arange(len(going)), j][better]
        best[moved] = top[better]
        half[going[~better]] /= 2
    i = int(np.argmax(best))
    return float(best[i]), centres[i]


def refine_grid_maximum(f: Callable[[Array], Array], p: Array, r: Array, values: Array,
                        pitch: Tuple[float, float], roll: Tuple[float, float]) -> Tuple[float, Array]:
    """Largest value of f inside the box and its pose, from values = f on the grid p x r."""
    cells = local_maxima(values, REFINE_SEEDS)
    seeds = np.concatenate([np.stack([p[cells[:, 0]], r[cells[:, 1]]], axis=1), edge_points(f, p, r, values)])
    return refine_maximum(f, seeds, (float(p[1] - p[0]), float(r[1] - r[0])), pitch, roll)
