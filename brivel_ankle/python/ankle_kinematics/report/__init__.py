"""Workspace report of both ankles, for the people who tune the ankle's geometry: PNG figures, an
index.html that shows them with their key numbers, summary.json with the same numbers for scripts
and tests, arrays.npz with the arrays behind them; for any geometry, two side by side, and what
each millimetre of each length changes.

    python -m ankle_kinematics.report --out DIR [--geometry FILE] [--set NAME=MM] [--compare A B] ...

From Python: ``write(out, geometry=...)`` and ``compare(out, a, b)``, a geometry being anything
``ankle_kinematics.Geometry.of`` takes. It stands on ``ankle_kinematics.analysis`` (the targets and
the verdict, the tolerance robustness, the grids and pools, the output folder) beside the design
search and calibration. Its parts, each a module:

- ``grids``: every array over the workspace and the wider view, on a thread pool;
- ``extremes``: every worst and least value between grid points, the singular curve and the margin to it;
- ``summary``: the numbers the page states, the threshold regions, the report's provenance;
- ``linkage``: a drawing of the limbs at the zero pose and the verdict's poses (``draw_linkage``);
- ``sensitivity``: the change per +1 mm of each length, by central differences;
- ``figures``, ``page``: the PNG (and SVG) figures and index.html;
- ``writer``: computing and publishing a report folder whole; ``cli``: the command line.
"""

from ..geometry import Geometry, GeometryError
from .linkage import draw_linkage
from ..analysis.targets import Target, TargetError, load as load_target
from .writer import ReportError, compare, write

__all__ = ["Geometry", "GeometryError", "ReportError", "Target", "TargetError", "compare", "draw_linkage",
           "load_target", "write"]
