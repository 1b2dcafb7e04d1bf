"""Cost of the ankle transform from Python: each of the 9 calls of a control cycle, the whole
cycle, and beside them the cost of calling a method that does nothing, so that the binding's share
is visible.

    python bench/transform/bench_cycle.py [BUILD_DIR]

The do-nothing method comes from daltlib_bench_noop, a module built with the benchmarks
(BUILD_DIR/bench/transform, default build/) whose class binds one argument-free method returning
True exactly as daltlib_python binds calcFK and its siblings. Without it, only a pure-Python no-op
method is shown. Figures are the best of several repetitions (the least disturbed by other work on
the machine) and the median; the loop's own cost is measured and taken off.
"""

import math
import os
import platform
import statistics
import sys
import time

import numpy as np

import daltlib_python

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
sys.path.insert(0, os.path.join(BUILD, "bench", "transform"))
try:
    import daltlib_bench_noop
except ImportError:
    daltlib_bench_noop = None

N = 2000          # loop iterations per repetition
REPEATS = 15      # repetitions; best and median are reported
STEPS = 1000      # one second of inputs at 1 kHz


def trajectory():
    """Measured actuator and desired joint states along a smooth motion of both ankles."""
    t = np.arange(STEPS) / 1000.0
    s, c = np.sin(2 * math.pi * t), np.cos(2 * math.pi * t)
    col = lambda *xs: np.ascontiguousarray(np.stack(xs, axis=1))
    return {
        "qP": col(0.3 * s, 0.2 * s, -0.25 * s, -0.1 * s),
        "qDotP": col(0.6 * math.pi * c, 0.4 * math.pi * c, -0.5 * math.pi * c, -0.2 * math.pi * c),
        "torP": col(10 * s, 8 * c, -6 * s, 4 * c),
        "qS": col(0.3 * s, 0.1 * c, -0.25 * s, -0.1 * c),
        "qDotS": col(0.6 * math.pi * c, -0.2 * math.pi * s, -0.5 * math.pi * c, 0.2 * math.pi * s),
        "torS": col(30 * s, 5 * c, 25 * c, -5 * s),
    }


def net(x, loop):
    """A figure with the loop's own cost taken off; timer noise can make a tiny one negative."""
    return max(0.0, x - loop)


def measure(body):
    """ns per iteration of body(k), loop overhead included: (best, median) over REPEATS."""
    per = []
    for _ in range(REPEATS):
        start = time.perf_counter_ns()
        for k in range(N):
            body(k)
        per.append((time.perf_counter_ns() - start) / N)
    return min(per), statistics.median(per)


def main():
    X = trajectory()
    rows = [X[name] for name in ("qP", "qDotP", "torP", "qS", "qDotS", "torS")]
    qP, qDotP, torP, qS, qDotS, torS = [[r[k % STEPS] for k in range(STEPS)] for r in rows]
    t = daltlib_python.funcDaltrans()

    def cycle(k):
        i = k % STEPS
        t.set_p_est(qP[i], qDotP[i], torP[i])
        t.calcFK()
        t.calcJointPosEst()
        t.calcIK()
        t.get_s_state()
        t.set_s_des(qS[i], qDotS[i], torS[i])
        t.calc_joint_pos_ref()
        t.calc_joint_tor_des()
        t.get_p_des()

    cycle(0)  # warm up; every member now holds a realistic value
    calls = [
        ("set_p_est(3 arrays)", lambda k: t.set_p_est(qP[k % STEPS], qDotP[k % STEPS], torP[k % STEPS])),
        ("calcFK()", lambda k: t.calcFK()),
        ("calcJointPosEst()", lambda k: t.calcJointPosEst()),
        ("calcIK()", lambda k: t.calcIK()),
        ("get_s_state()", lambda k: t.get_s_state()),
        ("set_s_des(3 arrays)", lambda k: t.set_s_des(qS[k % STEPS], qDotS[k % STEPS], torS[k % STEPS])),
        ("calc_joint_pos_ref()", lambda k: t.calc_joint_pos_ref()),
        ("calc_joint_tor_des()", lambda k: t.calc_joint_tor_des()),
        ("get_p_des()", lambda k: t.get_p_des()),
    ]

    class PyNoop:
        def nothing(self):
            return True

    py_noop = PyNoop()
    loop_best, loop_median = measure(lambda k: None)
    results = [(name, measure(body)) for name, body in calls]
    cycle_best, cycle_median = measure(cycle)

    lists = [[list(map(float, r)) for r in rows_] for rows_ in (qP, qDotP, torP)]
    list_best, list_median = measure(lambda k: t.set_p_est(lists[0][k % STEPS], lists[1][k % STEPS],
                                                           lists[2][k % STEPS]))

    print(f"daltlib_python from Python {platform.python_version()} on {platform.machine()}, "
          f"{os.cpu_count()} cores; loop overhead {loop_best:.0f} ns taken off; best / median of {REPEATS}")
    print(f"{'call':32} {'best ns':>9} {'median ns':>10}")
    for name, (best, median) in results:
        print(f"{name:32} {net(best, loop_best):9.0f} {net(median, loop_median):10.0f}")
    print(f"{'sum of the 9 calls':32} {sum(b for _, (b, _) in results) - 9 * loop_best:9.0f}")
    print(f"{'full cycle, 9 calls':32} {cycle_best - loop_best:9.0f} {cycle_median - loop_median:10.0f}"
          f"   ({(cycle_best - loop_best) / 1000:.2f} us; target 15 us)")
    print(f"{'set_p_est(3 lists) for contrast':32} {net(list_best, loop_best):9.0f} {net(list_median, loop_median):10.0f}")
    if daltlib_bench_noop is not None:
        noop = daltlib_bench_noop.Noop()
        best, median = measure(lambda k: noop.nothing())
        print(f"{'do-nothing pybind11 method':32} {net(best, loop_best):9.0f} {net(median, loop_median):10.0f}"
              f"   (x 9 calls = {9 * net(best, loop_best) / 1000:.2f} us of the cycle)")
    else:
        print("(daltlib_bench_noop not found under", os.path.join(BUILD, "bench", "transform"),
              "- build the benchmarks for the pybind11 no-op figure)")
    best, median = measure(lambda k: py_noop.nothing())
    print(f"{'do-nothing Python method':32} {net(best, loop_best):9.0f} {net(median, loop_median):10.0f}")


if __name__ == "__main__":
    main()
