"""Both ankles in MuJoCo as closed chains, driven by the transform's command path.

A 1 kHz controller plans a short gait-like trajectory of the joints (pitch and roll of each foot),
turns each point into crank positions with funcDaltrans's command path (set_s_des,
calc_joint_pos_ref, get_p_des) and hands them to the crank servos of the closed-chain model that
ankle_kinematics.mjcf makes; MuJoCo moves cranks, rods and feet under gravity. At the end: how far
each foot's joints were from the commanded trajectory, and how far the loops opened. With
--serial the same commands also drive the serial pitch/roll model through
ankle_kinematics.Transmission (crank servo torques mapped to joint torques each step), and the two
feet are compared. --description FILE: the robot's description (docs/ankle_description.md), whose
lengths the command path, both models and the transmission take, and whose joint limits and crank
torque limits the models keep.
"""

import argparse
import math
import sys

import mujoco
import numpy as np
import numpy.typing as npt

import ankle_kinematics as ak
from ankle_kinematics.mjcf import close_loops
from daltlib_python import funcDaltrans

RATE = 1000  # Hz, the controller's
Vector = npt.NDArray[np.float64]


def planned(t: float) -> Vector:
    """Joint (pitch, roll) of the left foot, then the right, at time t: a 1.25 Hz stride, the feet
    half a stride apart."""
    w = 2 * math.pi * 1.25
    return np.array([-0.25 + 0.4 * math.sin(w * t), 0.15 * math.sin(w * t + 0.6),
                     -0.25 + 0.4 * math.sin(w * t + math.pi), 0.15 * math.sin(w * t + math.pi + 0.6)])


def commands(seconds: float, robot: ak.Description) -> tuple[Vector, Vector]:
    """The controller's crank positions per cycle (the command path's), and the planned joints."""
    transform = funcDaltrans()
    for name, value in robot.lengths.items():  # the robot's lengths, BC_l ... AB_r
        setattr(transform, name, value)
    cycles = int(round(seconds * RATE)) + 1
    qP, q = np.empty((cycles, 4)), np.empty((cycles, 4))
    zero = np.zeros(4)
    for k in range(cycles):
        q[k] = planned(k / RATE)
        transform.set_s_des(q[k], zero, zero)
        transform.calc_joint_pos_ref()
        ok, qP[k], _, _ = transform.get_p_des()
        if not ok:
            raise SystemExit(f"the command path does not solve the planned pose {q[k]} at cycle {k}")
    return qP, q


def foot(model: mujoco.MjModel, data: mujoco.MjData) -> Vector:
    return np.array([data.joint(f"{leg}_{j}").qpos[0] for leg in ak.LEGS for j in ("pitch", "roll")])


def closed_chain(qP: Vector, q: Vector, kp: float, kv: float, robot: ak.Description) -> tuple[Vector, float]:
    model = mujoco.MjModel.from_xml_string(ak.mjcf(robot, kp=kp, kv=kv))
    data = mujoco.MjData(model)
    for i, (leg, j) in enumerate((leg, j) for leg in ak.LEGS for j in ("pitch", "roll")):
        data.joint(f"{leg}_{j}").qpos = q[0, i]
    for i, (leg, limb) in enumerate((leg, limb) for leg in ak.LEGS for limb in (1, 2)):
        data.joint(f"{leg}_crank{limb}").qpos = qP[0, i]
    close_loops(model, data)  # the rods where the first pose puts them
    substeps = int(round(1 / (RATE * model.opt.timestep)))
    trace, opened = np.empty_like(q), 0.0
    for k in range(len(q)):
        data.ctrl[:] = qP[k]  # actuators: left crank 1, 2, right crank 1, 2
        for _ in range(substeps):
            mujoco.mj_step(model, data)
        trace[k] = foot(model, data)
        opened = max(opened, max(float(np.linalg.norm(data.site(f"{leg}_rod{limb}_tip").xpos
                                                - data.site(f"{leg}_foot_point{limb}").xpos))
                                 for leg in ak.LEGS for limb in (1, 2)))
    return trace, opened


def serial(qP: Vector, q: Vector, kp: float, kv: float, robot: ak.Description) -> Vector:
    model = mujoco.MjModel.from_xml_string(ak.mjcf(robot, chain="serial"))
    data = mujoco.MjData(model)
    tr = ak.Transmission(robot, rows=1)
    limits = {leg: np.array([t or 50.0 for t in robot.torque_limits(leg)]) for leg in ak.LEGS}
    dofs: dict[str, list[int]] = {leg: [int(model.joint(f"{leg}_{j}").dofadr[0]) for j in ("pitch", "roll")]
                                  for leg in ak.LEGS}
    data.qpos[:] = q[0]
    # one row (one robot) per array, made once: the step loop allocates nothing in the transmission
    pose, rate, crank, crank_rate, torque, joint_torque = (np.zeros((1, 2)) for _ in range(6))
    status = np.zeros(1, np.int32)
    substeps = int(round(1 / (RATE * model.opt.timestep)))
    trace = np.empty_like(q)
    for k in range(len(q)):
        for _ in range(substeps):
            for i in range(2):
                leg = ak.LEGS[i]
                pose[0] = data.qpos[dofs[leg]]
                rate[0] = data.qvel[dofs[leg]]
                tr.actuator_positions(leg, pose, crank, status)
                tr.actuator_velocities(leg, pose, rate, crank_rate, status)
                # the crank servos of the closed chain's model: kp, kv, limited to the torque limit
                np.clip(kp * (qP[k, 2 * i:2 * i + 2] - crank) - kv * crank_rate, -limits[leg], limits[leg], out=torque)
                tr.joint_torques(leg, pose, torque, joint_torque, status)
                if status[0] != ak.Status.OK:
                    raise SystemExit(f"the {leg} foot left what the cranks reach: {ak.Status(status[0]).name}")
                data.qfrc_applied[dofs[leg]] = joint_torque[0]
            mujoco.mj_step(model, data)
        trace[k] = foot(model, data)
    return trace


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--seconds", type=float, default=2.0, help="length of the trajectory (default 2 s)")
    p.add_argument("--kp", type=float, default=1000.0, help="crank servo gain, N·m/rad (default 1000)")
    p.add_argument("--kv", type=float, default=2.0, help="crank servo damping, N·m·s/rad (default 2)")
    p.add_argument("--serial", action="store_true", help="also drive the serial model through the transmission")
    p.add_argument("--description", metavar="FILE", help="the robot's description (TOML or JSON); default: the "
                   "default one")
    args = p.parse_args(argv)
    if not (0 < args.seconds <= 60):
        p.error(f"argument --seconds: between 0 and 60 s, got {args.seconds}")
    try:
        robot = ak.Description.load(args.description, f"--description {args.description}") if args.description \
            else ak.Description()
    except ak.DescriptionError as e:
        p.error(str(e))
    qP, q = commands(args.seconds, robot)
    trace, opened = closed_chain(qP, q, args.kp, args.kv, robot)
    error = np.abs(trace - q)
    print(f"{args.seconds:g} s of a gait-like trajectory at {RATE} Hz, closed-chain ankles, crank servos "
          f"kp {args.kp:g} N·m/rad, kv {args.kv:g} N·m·s/rad")
    for i, leg in enumerate(ak.LEGS):
        print(f"  {leg:5}  worst |foot - commanded|: pitch {error[:, 2 * i].max() * 1e3:6.2f} mrad, roll "
              f"{error[:, 2 * i + 1].max() * 1e3:6.2f} mrad   (RMS {np.sqrt((error[:, 2 * i:2 * i + 2] ** 2).mean()) * 1e3:.2f} mrad)")
    print(f"  loops opened by at most {opened * 1e6:.2f} um")
    if args.serial:
        other = serial(qP, q, args.kp, args.kv, robot)
        print(f"  serial model with the transmission: worst |foot - commanded| {np.abs(other - q).max() * 1e3:.2f} "
              f"mrad, worst |foot - closed chain's foot| {np.abs(other - trace).max() * 1e3:.2f} mrad")
    return 0


if __name__ == "__main__":
    sys.exit(main())
