"""The search: pymoo's NSGA-II over a Space, every population evaluated on the Engine, the target as
one inequality constraint (``violation``: a design that fails it, as modelled or as any robot built
within the tolerance, is infeasible and never ranked); then each design of the final front judged
again, as modelled on the report's full grid and as built on a finer grid than the search's, and
once more as built on that grid refined: a design that fails any of them is dropped and counted."""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from functools import partial
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np

from ..analysis.tolerance import as_built
from ..analysis.workspace import N_PITCH, N_ROLL
from .engine import Engine
from .evaluate import Evaluation, Settings, Space, evaluate, refined

POPULATION = 100
GENERATIONS = 50
SEED = 1


@dataclass
class Result:
    """A search's outcome: ``front`` the verified designs (each re-evaluated on the full grid, best
    first by the first objective), ``dropped`` the front's designs that failed the full grid,
    ``evaluations`` and ``feasible`` the counts over the search, ``start`` the starting geometry's
    evaluation on the full grid and ``start_tolerance`` its tolerance figures (taken whether or not
    it meets the target, over the poses it reaches)."""

    space: Space
    settings: Settings
    front: List[Evaluation]
    dropped: List[Evaluation]
    start: Evaluation
    start_tolerance: Dict[str, Any]
    evaluations: int
    feasible: int
    searched: List[Evaluation] = field(default_factory=list)  # the front as the coarse grid judged it
    refinement: Dict[str, Any] = field(default_factory=dict)  # the as-built check again, on a finer grid
    failed_as_built: int = 0  # designs of the search that met the target as modelled and failed as built
    rounding: Dict[str, Any] = field(default_factory=dict)  # the front rounded to a manufacturing step


def _evaluate_row(x: Tuple[float, ...], space: Space, settings: Settings,
                  n_grid: Optional[Tuple[int, int]] = None, built_grid: Optional[Tuple[int, int]] = None) -> Evaluation:
    return evaluate(x, space, settings, n_grid, built_grid)


def _built_row(x: Tuple[float, ...], space: Space, settings: Settings, grid_size: Tuple[int, int]) -> Dict[str, Any]:
    return as_built(space.geometry(x), settings.target, space.legs(), settings.tolerance, grid_size)


def _problem(space: Space, settings: Settings, engine: Engine, step: Callable[[], None],
             log: List[Evaluation]) -> Any:
    from pymoo.core.problem import Problem  # type: ignore[import-untyped,unused-ignore]

    def init(self: Any) -> None:
        Problem.__init__(self, n_var=len(space.names), n_obj=len(settings.objectives), n_ieq_constr=1,
                         xl=np.array(space.lower), xu=np.array(space.upper))

    def _evaluate(self: Any, X: Any, out: Dict[str, Any], *args: Any, **kwargs: Any) -> None:
        rows = [tuple(float(v) for v in x) for x in X]
        results: List[Evaluation] = engine.map(partial(_evaluate_row, space=space, settings=settings), rows, step)
        log.extend(results)
        # pymoo minimises: the objectives negated; an infeasible design's objectives are never
        # compared (constraint domination ranks it by its violation alone), so any finite value
        out["F"] = np.array([[0.0 if v is None else -v for v in r.objectives] for r in results])
        out["G"] = np.array([[r.violation] for r in results])

    # made here, since pymoo is imported only once a search runs
    return type("DesignProblem", (Problem,), {"__init__": init, "_evaluate": _evaluate})()


def search(space: Space, settings: Optional[Settings] = None, population: int = POPULATION,
           generations: int = GENERATIONS, seed: int = SEED, engine: Optional[Engine] = None,
           full_grid: Tuple[int, int] = (N_PITCH, N_ROLL), progress: Optional[Callable[[float], None]] = None,
           round_to: Optional[float] = None) -> Result:
    """Runs the search and checks its front; ``progress(share)`` after each evaluation with the
    share of the work done so far (the front's checks count as the last generation). With
    ``round_to`` (mm) the front is the checked front's lengths rounded to multiples of it, judged
    again (``_rounded``)."""
    from pymoo.algorithms.moo.nsga2 import NSGA2  # type: ignore[import-untyped,unused-ignore]
    from pymoo.config import Config  # type: ignore[import-untyped,unused-ignore]
    from pymoo.optimize import minimize  # type: ignore[import-untyped,unused-ignore]

    Config.warnings["not_compiled"] = False  # the pure-Python sorting is exact, only slower
    settings = settings or Settings()
    own = engine is None
    engine = engine or Engine()
    total = float(population * (generations + 1) + 1)
    count = [0]

    def step() -> None:
        count[0] += 1
        if progress is not None:
            progress(min(1.0, count[0] / total))

    log: List[Evaluation] = []
    try:
        # the crowding distance of a front whose objectives are all equal divides 0 by 0, which pymoo
        # handles (infinite distance) after NumPy warns
        with np.errstate(invalid="ignore", divide="ignore"):
            result = minimize(_problem(space, settings, engine, step, log), NSGA2(pop_size=population),
                              ("n_gen", generations), seed=seed, verbose=False, copy_algorithm=True)
        opt: Any = result.opt if result.opt is not None else []
        chosen = [tuple(float(v) for v in x) for x, g in zip(opt.get("X"), opt.get("G"))
                  if float(g[0]) <= 0.0] if len(opt) else []
        by_x = {r.lengths: r for r in log}
        searched = [by_x[x] for x in chosen if by_x[x].feasible]  # constraint domination keeps them so
        start = engine.map(partial(_evaluate_row, space=space, settings=settings, n_grid=full_grid,
                                   built_grid=refined(settings.grid)), [space.start_x()], step)[0]
        total = float(count[0] + 2 * len(searched))
        checked, refinement = _judge([r.lengths for r in searched], space, settings, engine, full_grid, step)
        # the start judged as built on the front's grid, whether or not it meets the target
        start_tolerance = start.tolerance or \
            as_built(space.start, settings.target, space.legs(), settings.tolerance, refined(settings.grid))
        front = [r for r in checked if r.feasible]
        dropped = [r for r in checked if not r.feasible]
        rounding: Dict[str, Any] = {}
        if round_to is not None:
            front, lost, rounding = _rounded(front, round_to, space, settings, engine, full_grid, step)
            dropped += lost
    finally:
        if own:
            engine.close()
    front.sort(key=lambda r: (-(r.objectives[0] or 0.0), r.lengths))
    return Result(space, settings, front, dropped, start, start_tolerance, len(log), sum(r.feasible for r in log),
                  searched, refinement, sum(r.tolerance is not None and not r.tolerance["met"] for r in log), rounding)


def _judge(xs: List[Tuple[float, ...]], space: Space, settings: Settings, engine: Engine, full_grid: Tuple[int, int],
           step: Callable[[], None]) -> Tuple[List[Evaluation], Dict[str, Any]]:
    """The designs xs judged as the front is: as modelled on the full grid, as built on the search's
    grid refined, then as built once more on that grid refined, to show the verdict no longer changes
    with it (where it does, the finer verdict stands). Returns their evaluations (infeasible where any
    check fails) and the refinement's figures."""
    check_grid = refined(settings.grid)
    finer = refined(check_grid)
    checked: List[Evaluation] = engine.map(
        partial(_evaluate_row, space=space, settings=settings, n_grid=full_grid, built_grid=check_grid), xs, step)
    held = [r for r in checked if r.feasible]
    again: List[Dict[str, Any]] = engine.map(
        partial(_built_row, space=space, settings=settings, grid_size=finer), [r.lengths for r in held], step)
    changed = [r for r, a in zip(held, again) if a["met"] != (r.tolerance or {}).get("met")]
    drift = max((abs(a["worst_error_rad"] - r.tolerance["worst_error_rad"]) for r, a in zip(held, again)
                 if r.tolerance and math.isfinite(a["worst_error_rad"]) and math.isfinite(r.tolerance["worst_error_rad"])),
                default=0.0)
    for r, a in zip(held, again):
        if not a["met"]:
            r.violation = a["share_failing"]
            r.tolerance = a
            r.objectives = tuple(None for _ in r.objectives)
    return checked, {"grid": list(check_grid), "refined": list(finer), "designs": len(held),
                     "verdicts_changed": len(changed), "worst_error_change_rad": drift}


def _dominated(r: Evaluation, others: List[Evaluation]) -> bool:
    mine = [v or 0.0 for v in r.objectives]
    return any(all(b >= a for a, b in zip(mine, theirs)) and any(b > a for a, b in zip(mine, theirs))
               for theirs in ([v or 0.0 for v in o.objectives] for o in others))


def _rounded(front: List[Evaluation], round_to: float, space: Space, settings: Settings, engine: Engine,
             full_grid: Tuple[int, int], step: Callable[[], None]) -> Tuple[List[Evaluation], List[Evaluation], Dict[str, Any]]:
    """The front with every length rounded to a multiple of round_to mm (what can be made), judged
    again as the front is; a rounded design that fails is dropped, one another rounded design
    dominates leaves the front, and designs that round alike are one."""
    xs = sorted({tuple(round(round(v / round_to) * round_to, 9) for v in r.lengths) for r in front})
    checked, refinement = _judge(xs, space, settings, engine, full_grid, step)
    held = [r for r in checked if r.feasible]
    kept = [r for r in held if not _dominated(r, held)]
    failed = [r for r in checked if not r.feasible]
    return kept, failed, {"step_mm": round_to, "designs": len(front), "distinct": len(xs), "failed": len(failed),
                          "dominated": len(held) - len(kept), "refinement": refinement}


def choose(result: Result, objective: Optional[str] = None) -> Optional[Evaluation]:
    """The verified design best on objective (the first by default) among those whose tolerance
    robustness is no worse than the start's (where robustness is an objective), or None. Both are
    the exact worst error over the robots built within the tolerance; a start whose built robots
    fail the target has an infinite one, which every design of the front betters."""
    names = result.settings.objectives
    k = names.index(objective) if objective else 0
    candidates = result.front
    if "robustness" in names:
        j = names.index("robustness")
        floor = -1e3 * result.start_tolerance["worst_error_rad"]
        candidates = [r for r in candidates if r.objectives[j] is not None and r.objectives[j] >= floor]
    if not candidates:
        return None
    return max(candidates, key=lambda r: (r.objectives[k] or -math.inf, tuple(-v for v in r.lengths)))
