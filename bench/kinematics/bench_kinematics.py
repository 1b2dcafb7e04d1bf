"""Cost per pose of ankle_kinematics's batch calls from Python, against a Python loop over
daltlib_python.funcDaltrans doing the same work, one leg, one thread; then the speed-up of 10^6
poses with workers= every core against workers=1 (the batch calls cut them into chunks on a thread
pool and release the interpreter lock), with results bit for bit those of one thread.

    python bench/kinematics/bench_kinematics.py

The loop for actuator positions is set_s_des, calcJointPosRefLeft, get_p_des per pose; for the
network estimate set_p_est, calcAnkleEstLeft, get_s_state. funcDaltrans has no exact estimate:
the exact batch call is set against the network loop, which does less. Figures are the best of
several repetitions (the least disturbed by other work on the machine) and the median.
"""

import os
import platform
import statistics
import time
from functools import partial

import numpy as np

import ankle_kinematics as ak
from daltlib_python import funcDaltrans

N = 100_000      # poses per batch call
SMALL = 4_096    # poses per small batch call
LOOP = 5_000     # poses per Python loop
REPEATS = 7
MANY = 1_000_000  # poses of the multi-core figures


def poses(n, seed=3):
    rng = np.random.default_rng(seed)
    q = np.stack([rng.uniform(-1.2, 0.6, 2 * n), rng.uniform(-0.35, 0.35, 2 * n)], axis=1)
    _, status = ak.actuator_positions("left", q)
    return np.ascontiguousarray(q[status == 0][:n])


def best_median(f, count):
    """ns per pose: (best, median) over REPEATS calls of f, which handles count poses."""
    per = []
    for _ in range(REPEATS):
        start = time.perf_counter_ns()
        f()
        per.append((time.perf_counter_ns() - start) / count)
    return min(per), statistics.median(per)


def main():
    q = poses(N)
    q_small = q[:SMALL].copy()  # a batch whose arrays stay in the core's cache
    qP, _ = ak.actuator_positions("left", q)
    t = funcDaltrans()
    z = np.zeros(4)
    rows_q = [np.array([p, r, 0.0, 0.0]) for p, r in q[:LOOP]]
    rows_qP = [np.array([a, b, 0.0, 0.0]) for a, b in qP[:LOOP]]

    def loop_command():
        for row in rows_q:
            t.set_s_des(row, z, z)
            t.calcJointPosRefLeft()
            t.get_p_des()

    def loop_network():
        for row in rows_qP:
            t.set_p_est(row, z, z)
            t.calcAnkleEstLeft()
            t.get_s_state()

    batch = [
        ("actuator_positions", lambda: ak.actuator_positions("left", q, workers=1), N, loop_command,
         ">= 10 M/s, >= 25x the loop"),
        (f"actuator_positions ({SMALL})", lambda: ak.actuator_positions("left", q_small, workers=1), SMALL, loop_command, ""),
        ("joint_positions(exact=True)", lambda: ak.joint_positions("left", qP, workers=1), N, loop_network, ">= 3 M/s"),
        ("joint_positions(exact=False)", lambda: ak.joint_positions("left", qP, exact=False, workers=1), N, loop_network, ""),
        ("jacobian", lambda: ak.jacobian("left", q, workers=1), N, None, ""),
        ("torque_capacity", lambda: ak.torque_capacity("left", q, workers=1), N, None, ""),
    ]
    print(f"ankle_kinematics from Python {platform.python_version()} on {platform.machine()}, "
          f"{os.cpu_count()} cores; batches of {N} poses, loops of {LOOP}; best / median of {REPEATS}")
    print(f"{'call':30} {'ns/pose':>9} {'median':>8} {'M poses/s':>10} {'loop ns':>8} {'speed-up':>9}  target")
    loops = {}
    for name, call, count, loop, target in batch:
        best, median = best_median(call, count)
        line = f"{name:30} {best:9.1f} {median:8.1f} {1e3 / best:10.2f}"
        if loop is not None:
            if loop not in loops:
                loops[loop] = best_median(loop, LOOP)
            lb, _ = loops[loop]
            line += f" {lb:8.0f} {lb / best:8.0f}x"
        else:
            line += f" {'':8} {'':9}"
        print(line + (f"  {target}" if target else ""))


def cores():
    """Wall time of MANY poses with workers=1 and workers=every core, best of REPEATS, and the speed-up."""
    q = poses(MANY)
    qP, _ = ak.actuator_positions("left", q)
    workers = ak.default_workers()
    print(f"\n{MANY} poses, workers=1 and workers={workers} (chunks of {ak.CHUNK}); wall time, best of {REPEATS}")
    print(f"{'call':30} {'1 worker':>9} {f'{workers} workers':>10} {'speed-up':>9}")
    for name, f, x in (("actuator_positions", partial(ak.actuator_positions, "left"), q),
                       ("joint_positions(exact=True)", partial(ak.joint_positions, "left"), qP),
                       ("torque_capacity", partial(ak.torque_capacity, "left"), q)):
        best, results = {}, {}
        for w in (1, workers):
            runs = []
            for _ in range(REPEATS):
                start = time.perf_counter()
                results[w] = f(x, workers=w)
                runs.append(time.perf_counter() - start)
            best[w] = min(runs)
        same = all(np.array_equal(a, b, equal_nan=True) for a, b in zip(results[1], results[workers]))
        print(f"{name:30} {best[1]:8.3f}s {best[workers]:9.3f}s {best[1] / best[workers]:8.2f}x"
              f"  {'bit for bit the same' if same else 'RESULTS DIFFER'}")


if __name__ == "__main__":
    main()
    cores()
