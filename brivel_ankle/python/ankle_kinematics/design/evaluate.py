"""One design's numbers: the report's verdict against the target (its constraints), the objectives
taken from the verdict's rows, the area reached beyond the target and the tolerance robustness.
Everything here is a pure function of its arguments, so an evaluation gives the same numbers on any
worker, thread or machine, and a search that gathers them in order is reproducible bit for bit."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from .. import LEGS, Leg, Status, actuator_positions
from ..analysis.targets import COMBINED, Target, verdict
from ..analysis.tolerance import GRID as TOLERANCE_GRID, TOLERANCE, as_built
from ..analysis.workspace import VIEW_PITCH, VIEW_ROLL, grid, reached_area
from ..geometry import SUFFIX, Geometry, GeometryError, mirrored

# What a search may maximise: name, words, unit. Each is the least over the legs judged.
OBJECTIVES: Dict[str, Tuple[str, str]] = {
    "torque_pitch": ("least pure pitch torque capacity", "N m"),
    "torque_roll": ("least pure roll torque capacity", "N m"),
    "torque_combined": ("least share of the target's combined torque pairs held", ""),
    "speed_pitch": ("least pure pitch speed capacity", "rad/s"),
    "speed_roll": ("least pure roll speed capacity", "rad/s"),
    "singular_margin": ("least singularity sine", ""),
    "area": ("area the command path reaches beyond the target, within the report's view", "rad^2"),
    "robustness": ("tolerance robustness: minus the exact estimate's worst pose error over every robot built "
                   "within the tolerance", "mrad"),
}
GRID = TOLERANCE_GRID
"""The search's coarse grid over the target's box (pitch x roll poses), the one the report states the
tolerance robustness on; each design on the front is judged again on the report's full grid. Chosen
from the measured cost of one evaluation (bench/design/bench_design.py, docs/ankle_design.md)."""


@dataclass(frozen=True)
class Space:
    """The lengths a search varies and their bounds in mm, around a starting geometry. A name
    without a suffix (``C1P1``) varies both legs' length together, so that they stay mirrored. A
    name with its leg's suffix (``C1P1_l``) varies that leg's; with ``both`` (the default) the other
    leg's too, mirrored, unless the other leg's is named as well (then each leg has its own): a
    built robot has two legs, and one left at the start's may fail the target the other meets.
    ``both=False`` varies only the legs named, the other keeping the start's lengths."""

    names: Tuple[str, ...]
    lower: Tuple[float, ...]
    upper: Tuple[float, ...]
    start: Geometry = field(default_factory=Geometry)
    both: bool = True

    def __post_init__(self) -> None:
        if not self.names:
            raise GeometryError("--vary: give at least one length to vary")
        if len(set(self.names)) != len(self.names):
            raise GeometryError(f"--vary: a length is named twice in {', '.join(self.names)}")
        if not len(self.names) == len(self.lower) == len(self.upper):
            raise GeometryError("--vary: a lower and an upper bound for every length")
        self.start.updated({name: 1.0 for name in self.names}, where="--vary")  # names it knows
        owner: Dict[str, str] = {}
        for name in self.names:  # BC sets BC_l and BC_r: with BC_l too, one length would have two values
            for attribute in ((name,) if name[-2:] in SUFFIX.values() else tuple(name + s for s in SUFFIX.values())):
                if attribute in owner:
                    raise GeometryError(f"--vary: {owner[attribute]} and {name} both set {attribute}; "
                                        "name each length once")
                owner[attribute] = name
        for name, lo, hi in zip(self.names, self.lower, self.upper):
            if not (math.isfinite(lo) and math.isfinite(hi) and 0 < lo < hi):
                raise GeometryError(f"--vary {name}={lo:g}:{hi:g}: the bounds must be positive, the lower first")

    @classmethod
    def around(cls, names: Sequence[str], within: float, start: Optional[Geometry] = None,
               both: bool = True) -> "Space":
        """Each length of names within +-within mm of the start's (the left leg's for a name
        without a suffix)."""
        start = start or Geometry()
        lengths = start.lengths
        centre = [lengths[n] if n in lengths else lengths.get(n + SUFFIX["left"], math.nan) for n in names]
        if any(math.isnan(c) for c in centre):
            raise GeometryError(f"--vary: unknown length among {', '.join(names)}; the names are "
                                f"{', '.join(lengths)} (or without _l/_r for both legs)")
        return cls(tuple(names), tuple(c - within for c in centre), tuple(c + within for c in centre), start, both)

    def _sets(self, name: str) -> Tuple[str, ...]:
        """The attributes one varied name sets."""
        if name[-2:] not in SUFFIX.values():
            return tuple(name + suffix for suffix in SUFFIX.values())
        if not self.both:
            return (name,)
        other = name[:-2] + next(s for s in SUFFIX.values() if s != name[-2:])
        return (name,) if other in self.names else (name, other)

    def geometry(self, x: Sequence[float]) -> Geometry:
        """The start with the lengths x (in the order of names)."""
        return self.start.updated({a: float(v) for name, v in zip(self.names, x) for a in self._sets(name)})

    def start_x(self) -> Tuple[float, ...]:
        """The start's lengths of names (the left leg's for a name without a suffix)."""
        lengths = self.start.lengths
        return tuple(lengths[n] if n in lengths else lengths[n + SUFFIX["left"]] for n in self.names)

    def legs(self) -> Tuple[Leg, ...]:
        """The legs whose lengths the search varies: the only ones it judges (the other keeps the
        start's numbers). Both legs varied alike from a mirrored start stay mirrored, so the left
        leg's numbers are the right's and the left alone is judged."""
        sets = [a for name in self.names for a in self._sets(name)]
        touched = [leg for leg in LEGS if any(a.endswith(SUFFIX[leg]) for a in sets)]
        alike = all(len(self._sets(name)) == 2 for name in self.names)
        if len(touched) == 2 and mirrored(self.start) and alike:
            return ("left",)
        return tuple(touched)


@dataclass(frozen=True)
class Settings:
    """How a design is judged: the target, the grid over its box, the objectives (``OBJECTIVES``'
    names, all maximised) and the tolerance in mm."""

    target: Target = field(default_factory=Target)
    grid: Tuple[int, int] = GRID
    objectives: Tuple[str, ...] = ("torque_roll", "robustness")
    tolerance: float = TOLERANCE

    def __post_init__(self) -> None:
        if not self.objectives:
            raise ValueError("--objectives: name at least one")
        for name in self.objectives:
            if name not in OBJECTIVES:
                raise ValueError(f"--objectives: unknown objective {name!r}; the objectives are {', '.join(OBJECTIVES)}")
        if len(set(self.objectives)) != len(self.objectives):
            raise ValueError(f"--objectives: {','.join(self.objectives)} names one twice")
        if "torque_combined" in self.objectives and not self.target.combined:
            raise ValueError("--objectives: torque_combined needs a target with required.torque_combined pairs")
        if not (math.isfinite(self.tolerance) and self.tolerance > 0):
            raise ValueError(f"--tolerance must be finite and positive, not {self.tolerance!r}")


def refuse(space: Space, settings: Settings) -> None:
    """Refuses, with a GeometryError, a search no design can win, before it runs: a target beyond the
    joint range (the exact estimate returns no pose there, so every design would fail it as
    "robustness"), or a start whose judged legs do not assemble at the zero pose."""
    target = settings.target
    q = np.array(target.poses if target.box is None else
                 [(p, r) for p in target.box[0] for r in target.box[1]], dtype=float)
    for leg in space.legs():  # the robot's own joint range, where its description states one
        for axis, name in enumerate(("pitch", "roll")):
            lo, hi = space.start.joint_range(leg)[axis]
            if q[:, axis].min() < lo or q[:, axis].max() > hi:
                raise GeometryError(f"--target: its {name} goes from {q[:, axis].min():g} to {q[:, axis].max():g} "
                                    f"rad, beyond the {leg} leg's joint range {lo:g} to {hi:g} rad, where no design "
                                    "can be judged")
    for leg in space.legs():
        if actuator_positions(leg, np.zeros((1, 2)), space.start, workers=1)[1][0] != Status.OK:
            raise GeometryError(f"--geometry: the start's {leg} leg does not assemble at the zero pose; "
                                "give lengths whose rods close")


def violation(judged: Mapping[str, Any]) -> float:
    """0 where the verdict meets every target; otherwise 1 plus the failed rows' shortfalls, each
    relative to what it requires (a row without a value, a pose failing there, counts 1): above 0
    for every design that fails, so that none is ever ranked among the feasible, and graded, so that
    the search still moves towards the target from outside it."""
    if judged["met"]:
        return 0.0
    short = 0.0
    for rows in judged["legs"].values():
        for row in rows:
            if row["met"] is not False:
                continue
            need, got = row["required"], row["value"]
            short += 1.0 if got is None or not need else min(1.0, max(0.0, (need - got) / abs(need)))
    return 1.0 + short


def _least(judged: Mapping[str, Any], key: str) -> Optional[float]:
    values = [row["value"] for rows in judged["legs"].values() for row in rows
              if row["target"] == key or (key == COMBINED and row["target"].startswith(COMBINED + "["))]
    if not values or any(v is None for v in values):
        return None
    return float(min(values))


def area_beyond(geometry: Geometry, target: Target, legs: Tuple[Leg, ...], grid_size: Tuple[int, int]) -> float:
    """The least over the legs of the area the command path reaches within the report's view less
    the area of the target's box (its poses have none): the room a design leaves beyond what is
    asked of it."""
    n_pitch, n_roll = 2 * grid_size[0] - 1, 2 * grid_size[1] - 1
    p, r = grid(VIEW_PITCH, VIEW_ROLL, n_pitch, n_roll)
    q = np.stack(np.meshgrid(p, r, indexing="ij"), axis=-1).reshape(-1, 2)
    box = 0.0 if target.box is None else \
        (target.box[0][1] - target.box[0][0]) * (target.box[1][1] - target.box[1][0])
    areas = []
    for leg in legs:
        _, status = actuator_positions(leg, q, geometry, workers=1)
        areas.append(reached_area(leg, geometry, p, r, (status == Status.OK).reshape(n_pitch, n_roll)) - box)
    return float(min(areas))


@dataclass
class Evaluation:
    """One design's numbers: ``objectives`` in the order of Settings.objectives (larger is better;
    None where the design fails the target), ``violation`` (0: the target is met), the verdict and,
    where asked, the tolerance's figures."""

    lengths: Tuple[float, ...]
    objectives: Tuple[Optional[float], ...]
    violation: float
    verdict: Dict[str, Any]
    tolerance: Optional[Dict[str, Any]] = None

    @property
    def feasible(self) -> bool:
        return self.violation == 0.0


def refined(grid_size: Tuple[int, int]) -> Tuple[int, int]:
    """The grid with a pose between every two neighbours: the same poses and one more in each gap."""
    return (2 * grid_size[0] - 1, 2 * grid_size[1] - 1)


def evaluate(x: Sequence[float], space: Space, settings: Settings, n_grid: Optional[Tuple[int, int]] = None,
             built_grid: Optional[Tuple[int, int]] = None) -> Evaluation:
    """The design x of space judged on the grid (the settings' coarse grid by default; the report's
    full grid for the front's check), on one thread: the workers are the designs. A design that
    meets the target is then judged as built (``as_built``: every corner of the tolerance box and
    samples inside it, on built_grid, the coarse grid by default): one that fails there is
    infeasible too, its violation the share of robots that fail (within (0, 1], below that of every
    design failing as modelled, so that the search still moves towards robots that hold)."""
    geometry = space.geometry(x)
    legs = space.legs()
    n_pitch, n_roll = n_grid or settings.grid
    judged = verdict(geometry, settings.target, n_pitch, n_roll, workers=1, legs=legs, stated=settings.objectives)
    cv = violation(judged)
    robots = None
    if cv == 0:
        robots = as_built(geometry, settings.target, legs, settings.tolerance, built_grid or settings.grid)
        if not robots["met"]:
            cv = robots["share_failing"]
    values: List[Optional[float]] = []
    for name in settings.objectives:
        if cv > 0:
            values.append(None)
        elif name == "area":
            values.append(area_beyond(geometry, settings.target, legs, settings.grid))
        elif name == "robustness":
            values.append(-1e3 * robots["worst_error_rad"])  # type: ignore[index]
        else:
            values.append(_least(judged, name))
    if cv == 0 and any(v is None for v in values):  # the verdict met yet states no value: never ranked
        cv = 1.0
    return Evaluation(tuple(float(v) for v in x), tuple(values), cv, judged, robots)
