"""The cost of one simulation step of both ankles, side by side: the closed-chain MuJoCo model with
its crank servos, against the serial pitch/roll model whose crank servos run through
ankle_kinematics.Transmission (crank positions and rates from the joints, servo torques, joint
torques J^T tau). Both follow the same crank commands of a gait-like trajectory; each figure is the
median of alternating rounds, per step, in microseconds."""

import math
import statistics
import time

import mujoco
import numpy as np

import ankle_kinematics as ak
from ankle_kinematics.mjcf import close_loops

STEPS, ROUNDS, KP, KV = 2000, 7, 1000.0, 2.0


def targets(t):
    w = 2 * math.pi * 1.25
    rows = []
    for phase in (0.0, math.pi):
        q = np.column_stack([-0.25 + 0.4 * np.sin(w * t + phase), 0.15 * np.sin(w * t + phase + 0.6)])
        rows.append(ak.actuator_positions("left" if phase == 0 else "right", q)[0])
    return np.hstack(rows)


def closed_chain(qP):
    model = mujoco.MjModel.from_xml_string(ak.mjcf())
    data = mujoco.MjData(model)
    data.qpos[[model.joint(f"{leg}_crank{limb}").qposadr[0] for leg in ak.LEGS for limb in (1, 2)]] = qP[0]
    close_loops(model, data)

    def run():
        start = time.perf_counter()
        for k in range(STEPS):
            data.ctrl[:] = qP[k]
            mujoco.mj_step(model, data)
        return (time.perf_counter() - start) / STEPS
    return run


def serial(qP):
    model = mujoco.MjModel.from_xml_string(ak.mjcf(chain="serial"))
    data = mujoco.MjData(model)
    tr = ak.Transmission(rows=1)
    dofs = {leg: [model.joint(f"{leg}_{j}").dofadr[0] for j in ("pitch", "roll")] for leg in ak.LEGS}
    pose, rate, crank, crank_rate, torque, joint_torque = (np.zeros((1, 2)) for _ in range(6))
    status = np.zeros(1, np.int32)

    def transmission(k):
        for i, leg in enumerate(ak.LEGS):
            pose[0] = data.qpos[dofs[leg]]
            rate[0] = data.qvel[dofs[leg]]
            tr.actuator_positions(leg, pose, crank, status)
            tr.actuator_velocities(leg, pose, rate, crank_rate, status)
            np.clip(KP * (qP[k, 2 * i:2 * i + 2] - crank) - KV * crank_rate, -50.0, 50.0, out=torque)
            tr.joint_torques(leg, pose, torque, joint_torque, status)
            data.qfrc_applied[dofs[leg]] = joint_torque[0]

    def run():
        start = time.perf_counter()
        for k in range(STEPS):
            transmission(k)
            mujoco.mj_step(model, data)
        return (time.perf_counter() - start) / STEPS

    def step_alone():
        start = time.perf_counter()
        for _ in range(STEPS):
            mujoco.mj_step(model, data)
        return (time.perf_counter() - start) / STEPS

    def transmission_alone():
        start = time.perf_counter()
        for k in range(STEPS):
            transmission(k)
        return (time.perf_counter() - start) / STEPS
    return run, step_alone, transmission_alone


def main():
    qP = targets(np.arange(STEPS) * 0.0005)
    closed = closed_chain(qP)
    with_transmission, serial_step, transmission = serial(qP)
    cases = {"closed chain (mj_step)": closed, "serial + transmission": with_transmission,
             "  serial mj_step alone": serial_step, "  transmission alone (2 legs)": transmission}
    times = {name: [] for name in cases}
    for _ in range(ROUNDS):
        for name, run in cases.items():
            times[name].append(run() * 1e6)
    print(f"One simulation step of both ankles, MuJoCo {mujoco.__version__}, median of {ROUNDS} alternating rounds "
          f"of {STEPS} steps")
    for name, values in times.items():
        print(f"  {name:32} {statistics.median(values):8.2f} us   (min {min(values):.2f}, max {max(values):.2f})")


if __name__ == "__main__":
    main()
