"""One second of a 1 kHz ankle control loop with daltlib_python.

Both ankles follow a smooth trajectory. Each cycle runs the estimation path on what the actuators
were commanded in the previous cycle (as if they had followed their commands exactly), then the
command path on the next point of the trajectory. At the end a short table shows what a cycle
costs, how far the estimated joint angles are from the commanded ones, and which torque-limit
lines the transform printed. Those lines go to the process's native standard output, so they are
collected at the file-descriptor level while the loop runs.
"""

import collections
import math
import os
import tempfile
import time

import numpy as np
import numpy.typing as npt

from daltlib_python import funcDaltrans

RATE = 1000      # Hz
CYCLES = 1000    # one second

Vector = npt.NDArray[np.float64]


def desired(k: int) -> tuple[Vector, Vector, Vector]:
    """Joint positions, velocities and torques of both ankles at cycle k: (pitch, roll) left, then right."""
    t = k / RATE
    w1, w2 = 2 * math.pi * 1.0, 2 * math.pi * 2.0
    q = [0.35 * math.sin(w1 * t), 0.15 * math.sin(w2 * t),
         0.30 * math.sin(w1 * t + 1.0), -0.12 * math.sin(w2 * t + 0.5)]
    v = [0.35 * w1 * math.cos(w1 * t), 0.15 * w2 * math.cos(w2 * t),
         0.30 * w1 * math.cos(w1 * t + 1.0), -0.12 * w2 * math.cos(w2 * t + 0.5)]
    # Feed-forward torques; the left pitch torque peaks beyond what the cranks may deliver.
    tau = [104 * math.sin(w1 * t), 8 * math.cos(w2 * t), 60 * math.sin(w1 * t + 1.0), -6 * math.cos(w2 * t)]
    return np.array(q), np.array(v), np.array(tau)


def run() -> tuple[Vector, Vector]:
    t = funcDaltrans()
    q0, v0, tau0 = desired(0)
    t.set_s_des(q0, v0, tau0)      # start where the trajectory starts
    t.calc_joint_pos_ref()
    _, qP, qDotP, torP = t.get_p_des()

    trajectory = [desired(k) for k in range(1, CYCLES + 1)]  # planned ahead, as a planner would
    costs: list[int] = []
    errors: list[Vector] = []
    commanded = q0
    period = 1.0 / RATE
    next_tick = time.perf_counter()
    for qS_des, qDotS_des, torS_des in trajectory:
        next_tick += period
        start = time.perf_counter_ns()
        # Estimation path, fed with the actuator state commanded in the previous cycle.
        t.set_p_est(qP, qDotP, torP)
        t.calcFK()
        t.calcJointPosEst()
        t.calcIK()
        _, qS, qDotS, torS = t.get_s_state()
        # Command path, with the Jacobians just evaluated at the estimated pose.
        t.set_s_des(qS_des, qDotS_des, torS_des)
        t.calc_joint_pos_ref()
        t.calc_joint_tor_des()
        _, qP, qDotP, torP = t.get_p_des()
        costs.append(time.perf_counter_ns() - start)
        errors.append(np.abs(qS - commanded))
        commanded = qS_des
        delay = next_tick - time.perf_counter()
        if delay > 0:
            time.sleep(delay)
    return np.array(costs) / 1000.0, np.max(errors, axis=0)


def main() -> None:
    with tempfile.TemporaryFile(mode="w+") as capture:
        saved = os.dup(1)
        os.dup2(capture.fileno(), 1)
        try:
            wall = time.perf_counter()
            costs_us, worst = run()
            wall = time.perf_counter() - wall
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        capture.seek(0)
        lines = capture.read().splitlines()

    kinds = collections.Counter(" ".join(line.split()[:4]).rstrip("!") for line in lines)
    print(f"One second of the {RATE} Hz ankle control loop: {CYCLES} cycles of 9 calls, both ankles "
          f"({wall:.2f} s wall time)")
    print()
    print(f"  {'cost per cycle':40} mean {costs_us.mean():6.2f} us   median {np.median(costs_us):6.2f} us"
          f"   p99 {np.percentile(costs_us, 99):6.2f} us   max {costs_us.max():6.1f} us")
    for leg, i in (("left", 0), ("right", 2)):
        print(f"  {'worst |commanded - estimated|, ' + leg:40} pitch {worst[i]:.1e} rad   roll {worst[i + 1]:.1e} rad")
    print(f"  {'limit lines seen':40} {len(lines)}")
    for kind, count in sorted(kinds.items()):
        print(f"    {kind:38} {count}")
    if lines:
        print(f"  {'first of them':40} {lines[0]!r}")


if __name__ == "__main__":
    main()
