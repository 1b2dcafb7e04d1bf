"""The cost of the design search's evaluations: one design judged on the search's coarse grid and
on the report's full grid (the front's check), against the default target over the six left-leg
lengths with the least roll torque and the tolerance robustness as objectives; then evaluations per
second of a batch of designs on 1 and 2 local worker processes, the results bit for bit alike; and
what a 100 x 50 search and a sweep of 10^5 designs cost at that rate.

    python bench/design/bench_design.py [--designs N]

Designs are drawn within +-5 mm of the default geometry from a fixed seed, so every run times the
same work. Figures are the best and the median of several repetitions; the machine's load average
is printed beside them, since the machine is shared.
"""

import argparse
import os
import statistics
import time

import numpy as np

from ankle_kinematics.analysis.targets import Target, load as load_target, verdict
from ankle_kinematics.design import GRID, Engine, Settings, Space, evaluate
from ankle_kinematics.design.search import _evaluate_row
from functools import partial

NAMES = ("BC_l", "OA1_l", "OA2_l", "C1P1_l", "C2P2_l", "AB_l")
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "ankle_target.toml")
FULL = (721, 281)


def designs(space, n, seed=5):
    rng = np.random.default_rng(seed)
    return [tuple(float(v) for v in rng.uniform(space.lower, space.upper)) for _ in range(n)]


def held(space, settings, name, n=3):
    """The CPU time of an evaluation of a design that meets the target as modelled (so that it is
    judged as built too, the cost a real search pays for most of its designs)."""
    meeting = [x for x in designs(space, 200, seed=7)
               if verdict(space.geometry(x), settings.target, *settings.grid, workers=1,
                          legs=space.legs(), stated=())["met"]][:n]
    times = []
    for x in meeting:
        t = time.process_time()
        evaluate(x, space, settings)
        times.append(time.process_time() - t)
    if times:
        print(f"  {name} target, a design meeting it (judged as built too), search grid {settings.grid[0]} x "
              f"{settings.grid[1]}: CPU best {min(times) * 1e3:.0f} ms, median {statistics.median(times) * 1e3:.0f} ms "
              f"({len(times)} designs); {load()}")
    else:
        print(f"  {name} target: none of 200 designs meets it")


def load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--designs", type=int, default=40, help="designs per batch of the worker figures (default 40)")
    p.add_argument("--repeats", type=int, default=3)
    args = p.parse_args()
    space = Space.around(NAMES, 5.0)
    settings = Settings(objectives=("torque_roll", "robustness"))
    sample = designs(space, 6)
    evaluate(sample[0], space, settings)  # imports and the first map out of the timings
    print(f"design evaluation, 6 left-leg lengths within +-5 mm, default target; {load()}")
    for name, target in (("default", Target()), ("example", load_target(EXAMPLE))):
        held(space, Settings(target=target, objectives=("torque_roll", "robustness")), name)
    for name, grid in (("coarse", GRID), ("full", FULL)):
        times, feasible = [], 0
        for x in sample:
            t = time.perf_counter()
            r = evaluate(x, space, settings, grid)
            times.append(time.perf_counter() - t)
            feasible += r.feasible
        print(f"  one evaluation, {name} grid {grid[0]} x {grid[1]}: best {min(times) * 1e3:.0f} ms, median "
              f"{statistics.median(times) * 1e3:.0f} ms ({feasible} of {len(sample)} designs feasible)")
    batch = designs(space, args.designs, seed=6)
    rates, results = {}, {}
    for workers in (1, 2):
        best = []
        for _ in range(args.repeats):
            with Engine(workers=workers) as engine:
                t = time.perf_counter()
                out = engine.map(partial(_evaluate_row, space=space, settings=settings), batch)
                best.append(time.perf_counter() - t)
        rates[workers] = len(batch) / min(best)
        results[workers] = [(r.objectives, r.violation) for r in out]
        print(f"  {workers} worker{'s' if workers > 1 else ''}: {rates[workers]:.2f} evaluations/s "
              f"(best of {args.repeats}, {len(batch)} designs; median {len(batch) / statistics.median(best):.2f}); {load()}")
    print(f"  2 workers against 1: {rates[2] / rates[1]:.2f}x, results bit for bit alike: {results[1] == results[2]}")
    search = 100 * 51 / rates[2]
    print(f"  a 100 x 50 search (5,100 evaluations) at 2 workers' rate: {search / 60:.1f} min, before the front's check")
    print(f"  a sweep of 10^5 designs: {1e5 / rates[1] / 3600:.1f} h on one worker, "
          f"{1e5 / rates[2] / 3600:.1f} h on 2; a cluster of W such workers: {1e5 / rates[1] / 3600:.1f} h / W")


if __name__ == "__main__":
    main()
