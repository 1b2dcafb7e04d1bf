"""The command line: ``python -m ankle_kinematics.design --out DIR --vary NAMES [options]``."""

from __future__ import annotations

import argparse
import math
import os
import sys
import time
from typing import List, Optional, Sequence, Tuple

from .. import default_workers
from ..analysis.arguments import Parser, count, positive
from ..analysis.folder import OutputError, check_out
from ..analysis.progress import Bar
from ..analysis.signals import ending_on_signals
from ..analysis.targets import Target, TargetError, load as load_target
from ..analysis.tolerance import TOLERANCE
from ..analysis.workspace import N_PITCH, N_ROLL
from ..geometry import Geometry, GeometryError
from .engine import CONNECT_TIMEOUT, Engine, EngineError, address
from .evaluate import GRID, OBJECTIVES, Settings, Space, refuse
from .output import TOOL, bounds_line, write
from .search import GENERATIONS, POPULATION, SEED, search

PROG = "python -m ankle_kinematics.design"
DESCRIPTION = """A multi-objective search (pymoo's NSGA-II) for the lengths that meet a design target with the
most margin: a design that fails the target, as modelled or as any robot built within --tolerance
(the 64 corners of the box and 8 samples inside it), is infeasible and never ranked; each design on
the final front is judged again on the report's full grid and as built on two finer grids, and
dropped (and counted) if it fails there. The robustness is the exact worst pose error over those
robots. A length named for one leg is the other's too unless --legs named.
Writes front.csv, front.png, a geometry file per design, summary.json and comparison/ (the report's
--compare of the chosen design against the start). The same seed, bounds and target give the same
front, bit for bit, on any number of workers, locally or on a Dask cluster."""
EPILOG = f"""Objectives (each the least over the legs judged, maximised):
""" + "\n".join(f"  {k:16s} {w}" + (f" ({u})" if u else "") for k, (w, u) in OBJECTIVES.items()) + f"""

Example: the six left-leg lengths within +-5 mm, the least roll torque against the tolerance robustness:
  {PROG} --out build/design --vary BC_l,OA1_l,OA2_l,C1P1_l,C2P2_l,AB_l --within 5 \\
      --objectives torque_roll,robustness --target examples/ankle_target.toml
Workers on other machines: start `dask scheduler` on one and `dask worker tcp://HOST:8786` on each
(with this package installed), then give --scheduler tcp://HOST:8786."""


def _bounds(text: str, within: float, start: Geometry) -> Tuple[List[str], List[float], List[float]]:
    """--vary NAME[=LO:HI],...: each name with its bounds, +-within around the start's where not given."""
    names: List[str] = []
    lower: List[float] = []
    upper: List[float] = []
    for part in (p.strip() for p in text.split(",")):
        name, sep, span = part.partition("=")
        if sep:
            lo, colon, hi = span.partition(":")
            try:
                bounds = (float(lo), float(hi)) if colon else (math.nan, math.nan)
            except ValueError:
                bounds = (math.nan, math.nan)
            if not colon or not all(math.isfinite(b) for b in bounds):
                raise GeometryError(f"--vary {part}: the bounds must be LO:HI in mm")
            names.append(name.strip())
            lower.append(bounds[0])
            upper.append(bounds[1])
        else:
            around = Space.around([name], within, start)
            names.append(name)
            lower.append(around.lower[0])
            upper.append(around.upper[0])
    return names, lower, upper


def parser() -> argparse.ArgumentParser:
    p = Parser(prog=PROG, description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--out", required=True, metavar="DIR",
                   help="the folder to write into; replaced only if it is new, empty or a folder this tool "
                        "wrote (its .ankle_kinematics_report marker names every file), never one holding the "
                        "working directory, the home folder or an input file")
    p.add_argument("--vary", required=True, metavar="NAME[=LO:HI],...",
                   help="the lengths to vary, comma-separated, by attribute name (BC: both legs' together, "
                        "mirrored; BC_l: the left leg's, see --legs), each within LO:HI mm or else --within of "
                        "the start's")
    p.add_argument("--legs", choices=("both", "named"), default="both",
                   help="both (default): a length named for one leg (BC_l) is the other leg's too, mirrored, "
                        "unless the other's is named as well (BC_l,BC_r: each its own); named: only the legs "
                        "named vary, the other keeps the start's lengths")
    p.add_argument("--within", type=positive("--within"), default=5.0, metavar="MM",
                   help="the bounds of a length given without LO:HI: the start's +- this (default 5 mm)")
    p.add_argument("--geometry", metavar="FILE", help="the starting geometry (TOML or JSON); default: the default one")
    p.add_argument("--target", metavar="FILE",
                   help="the design target (TOML, as the report's --target); default: the report's default target")
    p.add_argument("--objectives", default="torque_roll,robustness", metavar="NAME,...",
                   help="what to maximise, comma-separated (see below; default torque_roll,robustness)")
    p.add_argument("--choose", metavar="NAME",
                   help="the objective the chosen design is best on, among the verified designs as robust to "
                        "tolerances as the start (default: the first objective)")
    p.add_argument("--tolerance", type=positive("--tolerance"), default=TOLERANCE, metavar="MM",
                   help=f"every length of the judged legs off by up to +- this: each robot built so must "
                        f"meet the target (default {TOLERANCE:g} mm)")
    p.add_argument("--round", type=positive("--round"), default=None, metavar="MM",
                   help="round the front's lengths to multiples of this (what can be made, say 0.05 mm) and "
                        "judge them again, as built too; the front is then the rounded designs that hold")
    p.add_argument("--population", type=count("--population", 4), default=POPULATION, metavar="N",
                   help=f"designs per generation (default {POPULATION})")
    p.add_argument("--generations", type=count("--generations", 1), default=GENERATIONS, metavar="N",
                   help=f"generations (default {GENERATIONS})")
    p.add_argument("--seed", type=count("--seed", 0), default=SEED, metavar="N", help=f"the search's seed (default {SEED})")
    p.add_argument("--grid", type=count("--grid", 5, 721), default=GRID[0], metavar="N",
                   help=f"the search's coarse grid: N poses along pitch of the target's box (default {GRID[0]}; "
                        "roll gets the report's share); the front is checked on the full grid")
    p.add_argument("--resolution", type=count("--resolution", 9, 2001), default=N_PITCH, metavar="N",
                   help=f"the full grid (pitch poses) of the front's check and of the comparison (default {N_PITCH})")
    p.add_argument("--workers", type=count("--workers", 1), default=None, metavar="N",
                   help=f"local processes to evaluate on (default: every core, {default_workers()} here)")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT", type=address,
                   help="evaluate on the Dask cluster of this scheduler instead of local processes (tcp:// or "
                        f"tls://; one that does not answer within {CONNECT_TIMEOUT:g} s is refused)")
    return p


def _roll(n_pitch: int) -> int:
    return max(2, round(n_pitch * N_ROLL / N_PITCH))


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = parser()
    args = p.parse_args(argv)
    if args.scheduler is not None and args.workers is not None:
        p.error("--workers is for local processes; a --scheduler's cluster has its own")
    inputs = [f for f in (args.geometry, args.target) if f]
    with ending_on_signals(p, args.out):
        try:
            start = Geometry.load(args.geometry) if args.geometry else Geometry()
            names, lower, upper = _bounds(args.vary, args.within, start)
            space = Space(tuple(names), tuple(lower), tuple(upper), start, both=args.legs == "both")
            # the cranks' ratings the target leaves out are the robot's own, where its description has them
            target = (load_target(args.target) if args.target else Target()).rated(start)
            objectives = tuple(o.strip() for o in args.objectives.split(","))
            settings = Settings(target=target, grid=(args.grid, _roll(args.grid)),
                                objectives=objectives, tolerance=args.tolerance)
            if args.choose is not None and args.choose not in objectives:
                p.error(f"--choose {args.choose}: must be one of --objectives ({','.join(objectives)})")
            refuse(space, settings)
            check_out(args.out, inputs, TOOL)  # before the search, not after it
            bar = Bar(1.0, "design search", None)
            done = [0.0]

            def progress(share: float) -> None:
                bar.step(share - done[0])
                done[0] = share

            began = time.perf_counter()
            with Engine(args.workers, args.scheduler, quiet=True) as engine:
                where = engine.describe()
                result = search(space, settings, args.population, args.generations, args.seed, engine,
                                (args.resolution, _roll(args.resolution)), progress, args.round)
            bar.close()
            wall = time.perf_counter() - began
            chosen = write(args.out, result, args.choose, (args.resolution, _roll(args.resolution)), inputs,
                           workers=args.workers,
                           extra={"population": args.population, "generations": args.generations, "seed": args.seed,
                                  "engine": where, "search_wall_s": wall})
        except (GeometryError, OutputError, TargetError, EngineError, ValueError) as e:
            p.exit(2, f"{p.prog}: error: {e}\n")
    print(f"{len(result.front)} designs on the front ({len(result.dropped)} dropped by the front's checks), "
          f"{result.evaluations} evaluations on {where} in {wall:.1f} s; chosen: "
          f"{'none as robust as the start' if chosen is None else dict(zip(space.names, chosen.lengths))}")
    note = bounds_line(result)
    if note is not None:
        print(note)
    print(os.path.join(args.out, "front.csv"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
