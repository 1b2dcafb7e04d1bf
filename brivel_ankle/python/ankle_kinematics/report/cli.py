"""The command line: ``python -m ankle_kinematics.report --out DIR [options]``."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Dict, Optional, Sequence

from .. import default_workers
from ..analysis.arguments import Parser, count, positive
from ..analysis.signals import ending_on_signals
from ..analysis.targets import EXAMPLE, TargetError, load as load_target
from ..analysis.tolerance import GRID as TOLERANCE_GRID, SAMPLES, TOLERANCE
from ..analysis.workspace import N_PITCH, N_ROLL, SPEED_LIMIT, TORQUE_LIMIT
from ..geometry import LENGTHS, NAMES, Geometry, GeometryError
from .sensitivity import GRID, STEP
from .writer import ReportError, compare, write

COARSEST, FINEST = 9, 2001
"""--resolution's bounds: 9 x 4 poses, the coarsest grid whose areas' error estimate (a grid twice as
coarse) still has a pose inside the workspace; 2001 x 780 poses per leg, about 2 GB of arrays."""

PROG = "python -m ankle_kinematics.report"
DESCRIPTION = """The workspace report of both ankles for one geometry, or two side by side: figures over joint
pitch x roll, index.html with every key number, summary.json with the same numbers and arrays.npz
with the arrays behind them. Bad input ends with one line naming it and exit status 2; the output
folder is replaced only once the whole report is written."""
EPILOG_TARGET = """A target file is TOML; every table and key may be left out (the default's is kept):
""" + EXAMPLE
EPILOG = f"""A geometry file is TOML (.toml) or JSON: a table of lengths in mm by the attribute names
({', '.join(NAMES[:len(LENGTHS)])},
{', '.join(NAMES[len(LENGTHS):])}); a name without its _l/_r suffix
({', '.join(LENGTHS)}) sets both legs. Lengths not given keep their defaults. Example:
  {PROG} --out build/report --set C1P1_l=291 --torque 30

""" + EPILOG_TARGET


def setting(geometry: Geometry, text: str) -> Geometry:
    """geometry with one ``NAME=MM`` setting of --set applied."""
    name, sep, value = text.partition("=")
    if not sep:
        raise GeometryError(f"--set {text}: must be NAME=MM")
    return geometry.updated({name.strip(): value.strip()}, f"--set {text}", text=True)


def parser() -> argparse.ArgumentParser:
    p = Parser(prog=PROG, description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True, metavar="DIR",
                   help="the folder to write index.html, summary.json, arrays.npz and the figures into; its "
                        "parent is created if missing. A folder already there is replaced only if it is empty or "
                        "a report this tool wrote (its .ankle_kinematics_report names every file), never one "
                        "holding the working directory, the home folder or an input file")
    p.add_argument("--resolution", type=count("--resolution", COARSEST, FINEST), default=N_PITCH, metavar="N",
                   help=f"grid points along pitch, {COARSEST} to {FINEST}; roll gets {N_ROLL / N_PITCH:.2f} times as "
                        f"many (default {N_PITCH}, that is {N_PITCH} x {N_ROLL} poses per leg)")
    p.add_argument("--target", metavar="FILE",
                   help="a design target (TOML, see below): the range of motion, the cranks' rating and what "
                        "must be held there; the page opens with the verdict. Default: the workspace box and "
                        f"{TORQUE_LIMIT:g} N m, {SPEED_LIMIT:g} rad/s cranks, every pose reached and its exact "
                        "estimate OK, nothing more required")
    p.add_argument("--geometry", metavar="FILE",
                   help="a TOML or JSON file with the lengths to use (see below); default: the default geometry")
    p.add_argument("--set", action="append", default=[], metavar="NAME=MM",
                   help="set one length in mm, after --geometry; may be given more than once")
    p.add_argument("--compare", nargs=2, metavar=("A", "B"),
                   help="compare two geometries instead of reporting one: each a geometry file or 'default'; "
                        "writes every number for A, B and B - A and the maps of where they differ")
    p.add_argument("--torque", type=positive("--torque"), metavar="NM",
                   help="a torque capacity threshold in N m: outline where the pure pitch and pure roll torque "
                        f"capacities (at {TORQUE_LIMIT:g} N m per crank) are below it, and give its area and "
                        "pitch and roll limits")
    p.add_argument("--speed", type=positive("--speed"), metavar="RAD_S",
                   help="a speed capacity threshold in rad/s: likewise for the speed capacities "
                        f"(at {SPEED_LIMIT:g} rad/s per crank) below it")
    p.add_argument("--condition", type=positive("--condition"), metavar="C",
                   help="a condition number threshold: likewise for where the Jacobian's condition number is above it")
    p.add_argument("--tolerance", type=positive("--tolerance"), default=None, metavar="MM",
                   help="the build tolerance the robustness is stated for: every length of a leg off by up to this "
                        f"many mm (default {TOLERANCE:g}); the worst pose error of the exact estimate and each least "
                        "capacity's loss over the target's poses, linearised and checked by Monte Carlo on "
                        f"{SAMPLES} corners, on a {TOLERANCE_GRID[0]} x {TOLERANCE_GRID[1]} grid of the target's "
                        "box whatever --resolution")
    p.add_argument("--sensitivity", action="store_true",
                   help="add the table of what +1 mm of each length changes, by central differences "
                        f"on a {GRID[0]} x {GRID[1]} grid")
    p.add_argument("--step", type=positive("--step"), default=None, metavar="MM",
                   help=f"the sensitivity's step: each length this much shorter and longer (default {STEP:g} mm)")
    p.add_argument("--csv", action="store_true", default=None,
                   help="also write the workspace grid as grid.csv: a row per leg and pose, a column per array")
    p.add_argument("--svg", action="store_true", help="also write every figure as SVG beside its PNG")
    p.add_argument("--workers", type=count("--workers", 1), default=None, metavar="N",
                   help="threads (for the grids) and processes (for the extremes, the sensitivity and the figures) "
                        f"to compute on (default: every core this process may use, {default_workers()} here); the "
                        "results do not depend on it")
    return p


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = parser()
    args = p.parse_args(argv)
    n_roll = max(2, round(args.resolution * N_ROLL / N_PITCH))
    thresholds: Dict[str, float] = {k: getattr(args, k) for k in ("torque", "speed", "condition")
                                    if getattr(args, k) is not None}
    with ending_on_signals(p, args.out):
        try:
            if args.compare:
                given = ("geometry", "set", "sensitivity", "target", "tolerance", "torque", "speed", "condition",
                         "step", "csv")
                alone = [f"--{name}" for name in given if getattr(args, name) not in (None, [], False)]
                if alone:
                    p.error(f"--compare takes its two geometries alone; {alone[0]} does not apply to a comparison")
                specs = [Geometry() if spec == "default" else Geometry.load(spec) for spec in args.compare]
                compare(args.out, specs[0], specs[1], args.resolution, n_roll, names=args.compare,
                        workers=args.workers, thresholds=thresholds, svg=args.svg,
                        inputs=[spec for spec in args.compare if spec != "default"])
            else:
                geometry = Geometry.load(args.geometry) if args.geometry else Geometry()
                for text in args.set:
                    geometry = setting(geometry, text)
                # the cranks' ratings the target leaves out are the robot's own, where its description has them
                target = load_target(args.target).rated(geometry) if args.target else None
                if args.step is not None and not args.sensitivity:
                    p.error("--step is the sensitivity's step: give it with --sensitivity")
                write(args.out, args.resolution, n_roll, geometry, args.workers, thresholds, args.sensitivity,
                      args.step or STEP, bool(args.csv), args.svg,
                      inputs=[f for f in (args.geometry, args.target) if f], target=target,
                      tolerance=args.tolerance or TOLERANCE)
        except (GeometryError, ReportError, TargetError) as e:
            p.exit(2, f"{p.prog}: error: {e}\n")
    print(os.path.join(args.out, "index.html"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
