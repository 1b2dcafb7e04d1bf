"""The design search: which lengths meet a design target with the most margin. A multi-objective
search (pymoo's NSGA-II) over the lengths a designer varies, the target's verdict as its constraint,
its front judged again on the report's full grid, holding as built within the tolerance; on every local core
or on a Dask cluster.

    python -m ankle_kinematics.design --out DIR --vary BC_l,OA1_l,OA2_l,C1P1_l,C2P2_l,AB_l --within 5 ...

From Python: ``search(Space.around(names, 5.0), Settings(...))`` and ``write(out, result)``. Its
parts: ``evaluate`` (one design's numbers; as built within the tolerance, ``analysis.tolerance``'s
``as_built``: a constraint and the robustness), ``engine`` (where the evaluations run), ``search``, ``output`` (the folder)
and ``cli``.
"""

from .engine import Engine, EngineError
from .evaluate import GRID, OBJECTIVES, Evaluation, Settings, Space, evaluate
from .output import write
from .search import Result, choose, search
from ..analysis.tolerance import TOLERANCE, as_built, robustness

__all__ = ["GRID", "OBJECTIVES", "TOLERANCE", "Engine", "EngineError", "Evaluation", "Result", "Settings", "Space",
           "as_built", "choose", "evaluate", "robustness", "search", "write"]
