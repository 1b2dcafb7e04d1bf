"""Capacity sweep of one ankle with ankle_kinematics: along the workspace's pitch range at a few
rolls, the least torque and speed capacity, checked by a round trip through the exact estimate.

    python examples/capacity_sweep.py [--leg left|right] [--points N] [--rolls R ...] [--set NAME=MM ...]

Each pose of the sweep goes to its actuator positions and back (joint_positions, exact); the script
prints one line per roll and exits with status 1 if a pose the command path solves does not come
back to within 1e-12 rad. --set changes the geometry as a tuner would, e.g. --set OA1_l=291.
"""

from __future__ import annotations

import argparse
import sys
from typing import Optional, Sequence

import numpy as np

import ankle_kinematics as ak
from daltlib_python import funcDaltrans

PITCH = (-1.2, 0.6)           # rad, the workspace the estimator network covers
ROLLS = (-0.35, -0.2, 0.0, 0.2, 0.35)
TORQUE_LIMIT = 50.0           # N m at each crank, the command path's limit
SPEED_LIMIT = 1.0             # rad/s at each crank: the capacities scale with it
TOLERANCE = 1e-12             # rad


def sweep_roll(leg: ak.Leg, roll: float, points: int, geometry: Optional[funcDaltrans]) -> dict[str, float]:
    """One roll: how many poses the command path solves, the worst round trip, the least capacities."""
    q = np.column_stack([np.linspace(*PITCH, points), np.full(points, roll)])
    qP, status = ak.actuator_positions(leg, q, geometry=geometry)
    solved = status == ak.Status.OK
    back, back_status = ak.joint_positions(leg, qP[solved], geometry=geometry)
    miss = np.where(back_status == ak.Status.OK, np.max(np.abs(back - q[solved]), axis=1), np.inf)
    torque, _ = ak.torque_capacity(leg, q, TORQUE_LIMIT, geometry=geometry)
    speed, _ = ak.speed_capacity(leg, q, SPEED_LIMIT, geometry=geometry)
    row = {"roll": roll, "solved": float(solved.sum()), "points": float(points),
           "round_trip": float(miss.max()) if len(miss) else 0.0, "missed": float(np.sum(~(miss <= TOLERANCE)))}
    for name, values in (("torque", torque), ("speed", speed)):
        for k, axis in enumerate(("pitch", "roll")):
            least = int(np.nanargmin(values[:, k]))
            row[f"{name}_{axis}"], row[f"{name}_{axis}_at"] = float(values[least, k]), float(q[least, 0])
    return row


def geometry_from(settings: Sequence[str]) -> Optional[funcDaltrans]:
    """A funcDaltrans with the given lengths changed (NAME=MM), or None for the default geometry."""
    if not settings:
        return None
    t = funcDaltrans()
    for setting in settings:
        name, _, value = setting.partition("=")
        if not hasattr(t, name) or not name[:1].isupper():
            raise SystemExit(f"--set: {name!r} is not a length of funcDaltrans (BC_l ... AB_r)")
        setattr(t, name, float(value))
    return t


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--leg", choices=ak.LEGS, default="left")
    parser.add_argument("--points", type=int, default=181, help="poses along pitch per roll (default 181)")
    parser.add_argument("--rolls", type=float, nargs="+", default=list(ROLLS), help="rolls in rad")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=MM", help="change a length")
    args = parser.parse_args(argv)
    geometry = geometry_from(args.set)
    leg: ak.Leg = args.leg

    print(f"{leg} leg, pitch {PITCH[0]} to {PITCH[1]} rad; the least capacity at +-{TORQUE_LIMIT:g} N m and "
          f"+-{SPEED_LIMIT:g} rad/s per crank, and the pitch where it is least")
    print(f"{'roll':>6} {'solved':>8} {'missed':>6} {'round trip':>11}   {'pitch torque':<19} {'roll torque':<19} "
          f"{'pitch speed':<19} {'roll speed':<19}")
    failed = []
    for roll in args.rolls:
        r = sweep_roll(leg, roll, args.points, geometry)
        least = "".join(f"   {r[key]:7.3f} {unit} at {r[key + '_at']:5.2f}"
                        for key, unit in (("torque_pitch", "N m  "), ("torque_roll", "N m  "),
                                          ("speed_pitch", "rad/s"), ("speed_roll", "rad/s")))
        print(f"{roll:6.2f} {int(r['solved']):4d}/{int(r['points']):<3d} {int(r['missed']):6d} "
              f"{r['round_trip']:11.1e}{least}")
        if r["missed"]:
            failed.append(roll)
    if failed:
        print(f"round trip beyond {TOLERANCE:g} rad at roll {', '.join(f'{r:g}' for r in failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
