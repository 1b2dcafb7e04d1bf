"""The cost of one simulation step of both ankles, side by side: the closed-chain MuJoCo model with
its crank servos, against the serial pitch/roll model whose crank servos run through
ankle_kinematics.Transmission (crank positions and rates from the joints, servo torques, joint
torques J^T tau; one robot, so one row). Both follow the same crank commands of a gait-like
trajectory from the same first pose, run again from it in each round; rounds alternate between the
cases, and each figure is the median of the rounds, per step, in microseconds."""

import math
import statistics
import time

import mujoco
import numpy as np

import ankle_kinematics as ak
from ankle_kinematics.mjcf import close_loops

STEPS, ROUNDS, KP, KV = 2000, 9, 1000.0, 2.0
FIRST = {"left": (-0.25, 0.15 * math.sin(0.6)), "right": (-0.25, 0.15 * math.sin(math.pi + 0.6))}


def targets(t):
    w = 2 * math.pi * 1.25
    rows = []
    for leg, phase in (("left", 0.0), ("right", math.pi)):
        q = np.column_stack([-0.25 + 0.4 * np.sin(w * t + phase), 0.15 * np.sin(w * t + phase + 0.6)])
        rows.append(ak.actuator_positions(leg, q)[0])
    return np.hstack(rows)


def closed_chain(qP):
    model = mujoco.MjModel.from_xml_string(ak.mjcf(kp=KP, kv=KV))
    data = mujoco.MjData(model)

    def run():
        mujoco.mj_resetData(model, data)
        for leg in ak.LEGS:
            data.joint(f"{leg}_pitch").qpos, data.joint(f"{leg}_roll").qpos = FIRST[leg]
        data.qpos[[model.joint(f"{leg}_crank{limb}").qposadr[0] for leg in ak.LEGS for limb in (1, 2)]] = qP[0]
        close_loops(model, data)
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
    # each leg's pitch and roll are next to each other: a slice of qpos, qvel and qfrc_applied
    legs = [(tr.leg(leg), slice(model.joint(f"{leg}_pitch").dofadr[0], model.joint(f"{leg}_roll").dofadr[0] + 1),
             2 * i) for i, leg in enumerate(ak.LEGS)]
    pose, rate, crank, crank_rate, torque, joint_torque = (np.zeros((1, 2)) for _ in range(6))
    status = np.zeros(1, np.int32)

    def transmission(k):
        for leg, dofs, column in legs:
            pose[0] = data.qpos[dofs]
            rate[0] = data.qvel[dofs]
            leg.actuator_positions(pose, crank, status)
            leg.actuator_velocities(pose, rate, crank_rate, status)
            for limb in (0, 1):  # the servo on two numbers: NumPy's calls cost more than its arithmetic here
                tau = KP * (qP[k, column + limb] - crank[0, limb]) - KV * crank_rate[0, limb]
                torque[0, limb] = min(50.0, max(-50.0, tau))
            leg.joint_torques(pose, torque, joint_torque, status)
            data.qfrc_applied[dofs] = joint_torque[0]

    def reset():
        mujoco.mj_resetData(model, data)
        data.qpos[:] = FIRST["left"] + FIRST["right"]

    def run(step=True, transmit=True):
        reset()
        start = time.perf_counter()
        for k in range(STEPS):
            if transmit:
                transmission(k)
            if step:
                mujoco.mj_step(model, data)
        return (time.perf_counter() - start) / STEPS

    # the parts alone: the transmission at the first pose, the step with no torque applied
    return run, lambda: run(transmit=False), lambda: run(step=False)


def batch(rows=4096, calls=50):
    """The transmission's three maps of a servo step for both legs of many robots at once (rows),
    per step and per robot: what a vectorised simulator pays for it."""
    tr = ak.Transmission(rows=rows)
    rng = np.random.default_rng(0)
    q = np.column_stack([rng.uniform(-1.2, 0.6, rows), rng.uniform(-0.35, 0.35, rows)])
    qd, tau = rng.uniform(-1, 1, (rows, 2)), rng.uniform(-50, 50, (rows, 2))
    out, status = np.empty((rows, 2)), np.empty(rows, np.int32)
    legs = [tr.leg(leg) for leg in ak.LEGS]
    start = time.perf_counter()
    for _ in range(calls):
        for leg in legs:
            leg.actuator_positions(q, out, status)
            leg.actuator_velocities(q, qd, out, status)
            leg.joint_torques(q, tau, out, status)
    return (time.perf_counter() - start) / calls * 1e6


def main():
    qP = targets(np.arange(1, STEPS + 1) * 0.0005)
    with_transmission, serial_step, transmission = serial(qP)
    cases = {"closed chain (mj_step)": closed_chain(qP), "serial + transmission": with_transmission,
             "  serial mj_step alone": serial_step, "  transmission alone (2 legs)": transmission}
    times = {name: [] for name in cases}
    for _ in range(ROUNDS):
        for name, run in cases.items():
            times[name].append(run() * 1e6)
    print(f"One simulation step of both ankles, MuJoCo {mujoco.__version__}, median of {ROUNDS} alternating rounds "
          f"of {STEPS} steps")
    for name, values in times.items():
        print(f"  {name:32} {statistics.median(values):8.2f} us   (min {min(values):.2f}, max {max(values):.2f})")
    rows = 4096
    per_step = statistics.median(batch(rows) for _ in range(ROUNDS))
    print(f"  transmission for {rows} robots (2 legs, 3 maps each): {per_step:.0f} us per step, "
          f"{per_step / rows:.3f} us per robot")


if __name__ == "__main__":
    main()
