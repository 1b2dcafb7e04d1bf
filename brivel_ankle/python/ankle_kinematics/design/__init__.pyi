"""The design search: NSGA-II over the lengths a designer varies, the target's verdict as its
constraint, as modelled and as built within the tolerance; its front checked on the report's full
grid and as built on finer grids; on local processes or a Dask cluster."""

from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

from .. import Leg
from ..geometry import Geometry
from ..analysis.targets import Target

__all__ = ["GRID", "OBJECTIVES", "TOLERANCE", "Engine", "EngineError", "Evaluation", "Result", "Settings", "Space",
           "as_built", "choose", "evaluate", "robustness", "search", "write"]

GRID: Tuple[int, int]
"""The search's coarse grid over the target's box (pitch x roll poses)."""
OBJECTIVES: Dict[str, Tuple[str, str]]
"""What a search may maximise: name -> (words, unit)."""
TOLERANCE: float
"""mm every length may be off by, by default."""

class EngineError(ValueError):
    """A scheduler that cannot be reached; the message is one line."""

class Engine:
    """Maps a function over designs on local processes, or a Dask cluster given its scheduler."""

    workers: int
    scheduler: Optional[str]
    client: Any
    def __init__(self, workers: Optional[int] = None, scheduler: Optional[str] = None, timeout: float = 5.0,
                 quiet: bool = False) -> None: ...
    def describe(self) -> str: ...
    def map(self, f: Callable[[Any], Any], items: Sequence[Any], done: Optional[Callable[[], None]] = None) -> List[Any]: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Engine": ...
    def __exit__(self, *exc: Any) -> None: ...

@dataclass(frozen=True)
class Space:
    """The lengths a search varies and their bounds in mm, around a starting geometry."""

    names: Tuple[str, ...]
    lower: Tuple[float, ...]
    upper: Tuple[float, ...]
    start: Geometry = ...
    both: bool = True
    def __post_init__(self) -> None: ...
    @classmethod
    def around(cls, names: Sequence[str], within: float, start: Optional[Geometry] = None,
               both: bool = True) -> "Space": ...
    def geometry(self, x: Sequence[float]) -> Geometry: ...
    def start_x(self) -> Tuple[float, ...]: ...
    def legs(self) -> Tuple[Leg, ...]: ...

@dataclass(frozen=True)
class Settings:
    """How a design is judged: the target, the grid over its box, the objectives and the tolerance."""

    target: Target = ...
    grid: Tuple[int, int] = ...
    objectives: Tuple[str, ...] = ...
    tolerance: float = ...
    def __post_init__(self) -> None: ...

@dataclass
class Evaluation:
    """One design's numbers: objectives (None where it fails the target), violation, verdict, tolerance."""

    lengths: Tuple[float, ...]
    objectives: Tuple[Optional[float], ...]
    violation: float
    verdict: Dict[str, Any]
    tolerance: Optional[Dict[str, Any]] = ...
    @property
    def feasible(self) -> bool: ...

@dataclass
class Result:
    """A search's verified front, its dropped designs, the start, and the counts."""

    space: Space
    settings: Settings
    front: List[Evaluation]
    dropped: List[Evaluation]
    start: Evaluation
    start_tolerance: Dict[str, Any]
    evaluations: int
    feasible: int
    searched: List[Evaluation] = ...
    refinement: Dict[str, Any] = ...
    failed_as_built: int = 0
    rounding: Dict[str, Any] = ...

def evaluate(x: Sequence[float], space: Space, settings: Settings,
             n_grid: Optional[Tuple[int, int]] = None, built_grid: Optional[Tuple[int, int]] = None) -> Evaluation: ...
def as_built(geometry: Geometry, target: Target, legs: Tuple[Leg, ...], t: float = ...,
             grid_size: Tuple[int, int] = ..., samples: int = ...) -> Dict[str, Any]: ...
def robustness(geometry: Geometry, target: Target, legs: Tuple[Leg, ...], t: float = ...,
               grid_size: Tuple[int, int] = ..., samples: int = ..., check: bool = True) -> Dict[str, Any]: ...
def search(space: Space, settings: Optional[Settings] = None, population: int = ..., generations: int = ...,
           seed: int = ..., engine: Optional[Engine] = None, full_grid: Tuple[int, int] = ...,
           progress: Optional[Callable[[float], None]] = None, round_to: Optional[float] = None) -> Result: ...
def choose(result: Result, objective: Optional[str] = None) -> Optional[Evaluation]: ...
def write(out: str, result: Result, choose_by: Optional[str] = None, resolution: Sequence[int] = ...,
          inputs: Sequence[str] = (), progress: Optional[bool] = None, workers: Optional[int] = None,
          extra: Optional[Dict[str, Any]] = None) -> Optional[Evaluation]: ...
