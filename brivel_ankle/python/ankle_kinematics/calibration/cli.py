"""The command line: ``python -m ankle_kinematics.calibration [SAMPLES] --leg LEG [options]``."""

from __future__ import annotations

import argparse
import os
import sys
import warnings
from typing import Optional, Sequence

from .. import LEGS
from ..geometry import Geometry, GeometryError
from .fit import RESOLUTION, calibrate
from .model import ENCODER_NOISE, POSE_NOISE, CalibrationError, CalibrationWarning
from .samples import read_samples
from .selection import candidate_poses, select_poses

DESCRIPTION = """Calibrate one ankle from a CSV of samples (header pitch,roll,qP1,qP2; joint positions and
the crank motors' readings in rad): fit its lengths and encoder offsets, print the fit with its standard
errors and what the samples cannot determine, and write the robot's description file (docs/
ankle_description.md) with the fitted values, which every tool and the node read. A sample logged twice
is left out after its first, with a warning. With --select N, print N poses to visit instead (CSV
pitch,roll)."""


def _argument_error(parser: argparse.ArgumentParser, message: str) -> None:
    parser.exit(2, f"{parser.prog}: error: {message}\n")


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = argparse.ArgumentParser(prog="python -m ankle_kinematics.calibration", description=DESCRIPTION)
    p.add_argument("samples", nargs="?", help="CSV of samples: pitch,roll,qP1,qP2 in rad (not with --select)")
    p.add_argument("--leg", choices=LEGS, required=True, help="the ankle the samples are of")
    p.add_argument("--description", "--geometry", dest="geometry", metavar="FILE",
                   help="the nominal description (TOML or JSON): its lengths, the motors' signs and offsets, the "
                        "joint limits; default: the default one")
    p.add_argument("--fit", metavar="NAMES", help="comma-separated parameters to fit, e.g. OA1,C1P1,offset1 "
                   "(default: the leg's six lengths and both offsets)")
    p.add_argument("--pose-noise", type=float, default=POSE_NOISE, metavar="RAD",
                   help=f"standard deviation of each measured joint angle (default {POSE_NOISE})")
    p.add_argument("--encoder-noise", type=float, default=ENCODER_NOISE, metavar="RAD",
                   help=f"standard deviation of each crank reading (default {ENCODER_NOISE})")
    p.add_argument("--resolution", type=float, default=RESOLUTION, metavar="MM",
                   help=f"fit a combination only to this standard error or better (default {RESOLUTION})")
    p.add_argument("--select", type=int, metavar="N", help="print N poses to visit (D-optimal) instead of fitting")
    p.add_argument("--step", type=float, default=0.05, metavar="RAD", help="grid step of --select's candidates")
    p.add_argument("-o", "--output", metavar="FILE", help="write the calibrated description here (TOML, or "
                   "JSON for a .json name); an existing file is replaced only with --force")
    p.add_argument("--force", action="store_true", help="replace an existing --output file")
    args = p.parse_args(argv)
    try:
        geometry = Geometry() if args.geometry is None else Geometry.load(args.geometry, f"--description {args.geometry}")
    except GeometryError as e:
        _argument_error(p, str(e))
    fit = None if args.fit is None else [n.strip() for n in args.fit.split(",") if n.strip()]
    try:
        if args.select is not None:
            candidates = candidate_poses(args.leg, geometry, args.step)
            chosen = select_poses(args.leg, candidates, args.select, geometry, fit, args.pose_noise,
                                  args.encoder_noise)
            print("pitch,roll")
            for pitch, roll in candidates[chosen]:
                print(f"{pitch!r},{roll!r}")
            return 0
        if args.samples is None:
            _argument_error(p, "samples: a CSV of samples is needed (or --select N)")
        if args.output and os.path.exists(args.output) and not args.force:
            _argument_error(p, f"--output {args.output}: exists; pass --force to replace it")
        qP, q = read_samples(args.samples)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", CalibrationWarning)  # the summary prints them
            result = calibrate(args.leg, qP, q, geometry, fit, args.pose_noise, args.encoder_noise, args.resolution)
    except (CalibrationError, ValueError, TypeError) as e:
        _argument_error(p, str(e).splitlines()[0])
    print(result.summary())
    if args.output:
        result.save(args.output)
        print(f"wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
