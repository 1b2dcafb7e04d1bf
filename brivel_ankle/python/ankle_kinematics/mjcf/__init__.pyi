"""MuJoCo models of the ankles, made from a geometry (see the module's docstring)."""

from typing import Any, Dict, Mapping, Optional, Sequence

__all__ = ["INERTIALS", "mjcf", "attach", "close_loops", "main"]

MM: float
NO_CONTACT: Dict[str, str]
INERTIALS: Dict[str, Dict[str, Any]]

def mjcf(geometry: Any = None, legs: Sequence[str] = ..., prefix: str = "", actuator: str = "position",
         kp: float = 1000.0, kv: float = 2.0, force_limit: Optional[float] = None,
         inertials: Optional[Mapping[str, Mapping[str, Any]]] = None, chain: str = "closed",
         foot_contact: bool = True, timestep: float = 0.0005, crank_armature: float = 0.01) -> str: ...
def attach(parent: Any, body: str, leg: str, prefix: str = "", **options: Any) -> Any: ...
def close_loops(model: Any, data: Any, legs: Sequence[str] = ..., prefix: str = "", tolerance: float = 1e-12,
                steps: int = 40) -> float: ...
def main(argv: Optional[Sequence[str]] = None) -> int: ...
