"""The exact estimate's round trips over the workspace, counted, for random geometries whose twelve
lengths each differ from the default by up to a spread: the table of docs/ankle_kinematics.md
("Where the exact estimate holds"). Every pose of a grid that the command path solves goes to its
actuator positions and back through joint_positions(exact=True); each status is held against the
independent closed-chain model of tests/kinematics/closed_chain.py within the same joint range.

    python bench/kinematics/exact_table.py --spread 5 --geometries 40 --seed 1
"""

import argparse
import os
import sys
import time

import numpy as np
from tqdm import tqdm

import ankle_kinematics as ak

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "kinematics"))
from closed_chain import DEFAULT, Ankle  # noqa: E402

S = ak.Status
WORKSPACE = ((-1.2, 0.6), (-0.35, 0.35))
ENLARGED = ((-1.4, 0.8), (-0.55, 0.55))


class Geometry:
    def __init__(self, lengths):
        for name, value in lengths.items():
            setattr(self, name, value)


def geometries(spread, count, seed):
    """count random geometries, each of the twelve lengths moved by up to +-spread mm."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(count):
        lengths = {}
        for suffix in ("_l", "_r"):
            for (name, value), d in zip(DEFAULT.items(), rng.uniform(-spread, spread, 6)):
                lengths[name + suffix] = value + d
        out.append(lengths)
    return out


def grid(box, step):
    (p0, p1), (r0, r1) = box
    P, R = np.meshgrid(np.arange(p0, p1 + step / 2, step), np.arange(r0, r1 + step / 2, step), indexing="ij")
    return np.stack([P.ravel(), R.ravel()], axis=1)


def count(lengths, leg, q, counts):
    """Round trips of one leg of one geometry, added to counts; every status checked by the model."""
    suffix = "_l" if leg == "left" else "_r"
    own = {name: lengths[name + suffix] for name in DEFAULT}
    g = Geometry(lengths)
    qP, forward = ak.actuator_positions(leg, q, geometry=g)
    solved = forward == S.OK
    q, qP = q[solved], qP[solved]
    back, status = ak.joint_positions(leg, qP, geometry=g)
    model = Ankle(leg, own, mode_step=0.01, joint_range=ak.JOINT_RANGE)
    robot = model.robot(q, qP)
    ok = status == S.OK
    same = ok & (np.max(np.abs(back - q), axis=1) <= 1e-12)
    counts["round trips"] += len(q)
    counts["the model's robot's pose"] += int(robot.sum())
    counts["OK, the pose given"] += int(same.sum())
    counts["OK, another pose"] += int((ok & ~same).sum())
    counts["OK not the model's"] += int((ok & ~model.robot(back, qP)).sum())
    for i in np.nonzero(~ok)[0]:
        name = S(status[i]).name
        counts[name] = counts.get(name, 0) + 1
        if status[i] == S.AMBIGUOUS:
            found = len(model.robot_poses(qP[i]))
            key = "AMBIGUOUS, the model finds two" if found >= 2 else "AMBIGUOUS, the model finds one"
            counts[key] = counts.get(key, 0) + 1


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--spread", type=float, default=5.0, help="largest change of each length, mm")
    parser.add_argument("--geometries", type=int, default=40, help="random geometries")
    parser.add_argument("--seed", type=int, default=1, help="seed of the geometries")
    parser.add_argument("--step", type=float, default=0.01, help="grid step over the workspace, rad")
    parser.add_argument("--enlarged", action="store_true", help="the workspace enlarged by 0.2 rad")
    args = parser.parse_args(argv)
    if not (args.spread >= 0 and args.geometries > 0 and args.step > 0):
        parser.error(f"--spread, --geometries and --step must be positive: {args}")
    box = ENLARGED if args.enlarged else WORKSPACE
    q = grid(box, args.step)
    counts = {"round trips": 0, "the model's robot's pose": 0, "OK, the pose given": 0, "OK, another pose": 0,
              "OK not the model's": 0}
    start = time.perf_counter()
    for lengths in tqdm(geometries(args.spread, args.geometries, args.seed), desc="geometries", leave=False):
        for leg in ak.LEGS:
            count(lengths, leg, q, counts)
    print(f"pitch {box[0]}, roll {box[1]}, step {args.step} rad; {args.geometries} geometries within "
          f"+-{args.spread} mm (seed {args.seed}), both legs; joint range {ak.JOINT_RANGE}; "
          f"{time.perf_counter() - start:.0f} s")
    for key, value in counts.items():
        print(f"  {key:36} {value:>10,}")


if __name__ == "__main__":
    main()
