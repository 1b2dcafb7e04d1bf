"""How far the readings that the exact estimate places beside a reach edge lie from what the command
path gives back: the figure "Where the exact estimate holds" states. A grid of actuator positions
over the crank window, both legs, for the default geometry and random ones whose six lengths each
differ from it by up to a spread (the left and right legs take the same lengths); every OK reading's
pose goes back through actuator_positions, and the readings it misses by more than 1e-12 rad (where
no representable pose gives the reading back: the crank moves that much from one to the next beside
a reach edge) are counted, each held to the closed-chain model's robot's pose.

    python bench/kinematics/reach_edge.py --spread 5 --geometries 12 --seed 1
"""

import argparse
import os
import sys

import numpy as np
from tqdm import tqdm

import ankle_kinematics as ak

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "kinematics"))
from closed_chain import CRANK_OFFSET, DEFAULT, WINDOW, Ankle  # noqa: E402

S = ak.Status


class Geometry:
    def __init__(self, lengths):
        for name, value in lengths.items():
            setattr(self, name + "_l", value)
            setattr(self, name + "_r", value)


def robot(model, q, qP):
    """The model's robot's poses, a crank on the window's edge allowed its rounding beyond it (where
    the model's own crank lands a rounding outside the window it would call none)."""
    a = np.stack([model._roots(limb, q)[0 if model.branch[limb] > 0 else 1] for limb in (1, 2)], axis=1)
    back = np.all(np.abs(a - CRANK_OFFSET - qP) <= 1e-9, axis=1) & np.all(np.abs(a) <= WINDOW + 1e-9, axis=1)
    with np.errstate(invalid="ignore"):
        return back & (model.sine(q, a=a) > 0) & model.in_mode(q)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--spread", type=float, default=5.0, help="largest change of each length, mm")
    parser.add_argument("--geometries", type=int, default=12, help="random geometries besides the default")
    parser.add_argument("--seed", type=int, default=1, help="seed of the geometries")
    parser.add_argument("--step", type=float, default=0.02, help="grid step of the readings, rad")
    args = parser.parse_args(argv)
    if not (args.spread >= 0 and args.geometries >= 0 and args.step > 0):
        parser.error(f"--spread, --geometries and --step must be positive: {args}")
    rng = np.random.default_rng(args.seed)
    sets = [DEFAULT] + [{name: value + d for (name, value), d in zip(DEFAULT.items(), rng.uniform(
        -args.spread, args.spread, 6))} for _ in range(args.geometries)]
    a = np.arange(-WINDOW - CRANK_OFFSET, WINDOW - CRANK_OFFSET, args.step)
    qP = np.stack(np.meshgrid(a, a, indexing="ij"), axis=-1).reshape(-1, 2)
    readings, ok, beside, worst, wrong, where = 0, 0, 0, 0.0, 0, set()
    for k, lengths in enumerate(tqdm(sets, desc="geometries", leave=False)):
        g = Geometry(lengths)
        for leg in ak.LEGS:
            back, status = ak.joint_positions(leg, qP, geometry=g)
            good = status == S.OK
            again, st = ak.actuator_positions(leg, back[good], geometry=g)
            miss = np.abs(again - qP[good]).max(axis=1)
            far = np.nonzero(miss > 1e-12)[0]
            readings += len(qP)
            ok += int(good.sum())
            beside += len(far)
            worst = max(worst, float(miss.max(initial=0.0)))
            if len(far):
                where.add(k)
                model = Ankle(leg, lengths, mode_step=0.01, joint_range=ak.JOINT_RANGE)
                wrong += int((~robot(model, back[good][far], qP[good][far])).sum())
    print(f"readings every {args.step} rad over the window, both legs; the default geometry and {args.geometries} "
          f"within +-{args.spread} mm (seed {args.seed}); joint range {ak.JOINT_RANGE}")
    print(f"  readings {readings:,}, OK {ok:,}; OK missing the reading by more than 1e-12 rad: {beside} "
          f"(over {len(where)} geometries), the largest miss {worst:.2g} rad; not the model's robot's pose: {wrong}")


if __name__ == "__main__":
    main()
