"""Calibration on synthetic robots: each a random geometry within +-1 mm of the default on every length
of one leg and encoder offsets within +-5 mrad, measured at the poses select_poses chooses with pose
noise of 1 mrad and encoder noise of 0.2 mrad, then calibrated. Prints how often the combinations the
fit determines hold the robot's true values within 3 standard errors, and the exact estimate's worst
pose error over the workspace with the nominal lengths and with the calibrated ones.

    .venv/bin/python bench/calibration/synthetic_robots.py --robots 100
"""

import argparse
import sys
import warnings

import numpy as np
from tqdm import tqdm

import ankle_kinematics as ak
from ankle_kinematics import calibration as cal
from ankle_kinematics.geometry import LENGTHS, SUFFIX
from ankle_kinematics.sensitivity import OFFSETS


def pose_error(leg, workspace, robot, offsets, model, model_offsets):
    """The worst and the 99th percentile |estimate - pose| (rad, either joint) over the workspace, and the
    number of its poses whose estimate is not OK: readings of the robot, the exact estimate with the
    model's lengths after taking the model's offsets off."""
    readings, status = ak.actuator_positions(leg, workspace, robot)
    ok = status == ak.Status.OK
    estimate, s2 = ak.joint_positions(leg, readings[ok] + offsets - model_offsets, geometry=model)
    good = s2 == ak.Status.OK
    error = np.abs(estimate[good] - workspace[ok][good]).max(axis=1)
    return float(error.max()), float(np.percentile(error, 99)), int(len(workspace) - good.sum())


def trial(rng, leg, poses, workspace, pose_noise, encoder_noise):
    names = [n + SUFFIX[leg] for n in LENGTHS]
    robot = ak.Geometry({n: ak.Geometry().lengths[n] + rng.uniform(-1, 1) for n in names})
    offsets = rng.uniform(-5e-3, 5e-3, 2)
    readings, status = ak.actuator_positions(leg, poses, robot)
    poses, readings = poses[status == ak.Status.OK], readings[status == ak.Status.OK]  # the foot cannot go there
    readings = readings + offsets + rng.normal(0, encoder_noise, readings.shape)
    measured = poses + rng.normal(0, pose_noise, poses.shape)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", cal.CalibrationWarning)
        fit = cal.calibrate(leg, readings, measured, pose_noise=pose_noise, encoder_noise=encoder_noise)
    truth = np.array([robot.lengths[n] if n in robot.lengths else offsets[OFFSETS.index(n)] / cal.MRAD
                      for n in fit.names]) - np.array([v / cal.MRAD if n in OFFSETS else v
                                                       for n, v in zip(fit.names, fit.nominal)])
    within = [abs(c.value - np.dot(c.vector, truth)) <= 3 * c.std_error for c in fit.combinations if not c.held]
    before = pose_error(leg, workspace, robot, offsets, ak.Geometry(), np.zeros(2))
    after = pose_error(leg, workspace, robot, offsets, fit.geometry, fit.offsets)
    return within, before, after, fit


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--robots", type=int, default=100, help="synthetic robots (default 100)")
    p.add_argument("--samples", type=int, default=40, help="poses each robot visits (default 40)")
    p.add_argument("--leg", choices=ak.LEGS, default="left")
    p.add_argument("--seed", type=int, default=0)
    args = p.parse_args(argv)
    if args.robots < 1 or args.samples < 5:
        p.exit(2, f"{p.prog}: error: --robots must be at least 1 and --samples at least 5\n")
    candidates = cal.candidate_poses(args.leg, step=0.05)
    poses = candidates[cal.select_poses(args.leg, candidates, args.samples)]
    workspace = cal.candidate_poses(args.leg, step=0.02)
    rng = np.random.default_rng(args.seed)
    trials, combos, combos_within, before, after, held, kept, failed = 0, 0, 0, [], [], {}, 0, []
    for k in tqdm(range(args.robots), desc="robots", file=sys.stderr):
        try:
            within, b, a, fit = trial(rng, args.leg, poses, workspace, cal.POSE_NOISE, cal.ENCODER_NOISE)
        except cal.CalibrationError as e:  # a robot not calibrated counts against the recovery
            failed.append(f"robot {k}: {e}")
            continue
        trials += all(within)
        combos += len(within)
        combos_within += sum(within)
        before.append(b)
        after.append(a)
        held[len(fit.held)] = held.get(len(fit.held), 0) + 1
        kept += any(w.startswith("weights of the") for w in fit.warnings)
        example = fit.held
    print(f"{args.robots} robots, {args.leg} leg, {args.samples} D-optimal poses of {len(candidates)} candidates, "
          f"pose noise {cal.POSE_NOISE * 1e3:g} mrad, encoder noise {cal.ENCODER_NOISE * 1e3:g} mrad")
    print(f"robots with every determined combination within 3 standard errors: {trials}/{args.robots} "
          f"({100 * trials / args.robots:.1f} %)")
    print(f"determined combinations within 3 standard errors: {combos_within}/{combos} "
          f"({100 * combos_within / combos:.1f} %)")
    print("combinations held at nominal: " + ", ".join(f"{k} in {n} robots" for k, n in sorted(held.items()))
          + f"; the last robot's: {'; '.join(example) or 'none'}")
    print(f"fits whose weights could not be taken again at the fitted lengths (earlier weights kept): {kept}")
    print(f"fits that failed (counted as not recovered): {len(failed)}" + "".join(f"\n  {f}" for f in failed))
    print(f"pose error over the workspace ({len(workspace)} poses, 0.02 rad grid), mrad, over the robots:")
    for label, rows in (("nominal lengths:   ", before), ("calibrated lengths:", after)):
        r = np.array(rows)
        print(f"  {label} worst: median {np.median(r[:, 0]) * 1e3:.3f}, max {r[:, 0].max() * 1e3:.3f}; "
              f"99th percentile: median {np.median(r[:, 1]) * 1e3:.3f}, max {r[:, 1].max() * 1e3:.3f}; "
              f"poses not OK: median {np.median(r[:, 2]):.0f}, max {r[:, 2].max():.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
