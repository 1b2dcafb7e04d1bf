"""How far the closed-chain ankle's loops open under a robot's load at its time step.

One left ankle (default description, position servos kp 1000 N·m/rad, kv 2 N·m·s/rad) attached
under a 31.5 kg body (half of a 63 kg robot on one foot) held upright on a vertical slide, the
cranks' servos holding the foot flat (joint pitch = 0.10663 rad, roll 0), under gravity, two ways:
"toe", the foot standing on a ledge under its toe (0.11 to 0.15 m ahead of the ankle centre, the
rest of the sole 1 cm above the floor), so the rods carry the weight's moment about the ankle, some
40 N·m; "flat", the sole flat on the floor, so the ankle's pivot carries the weight and the rods
little. MuJoCo raises the loops' time constant to two of the model's steps, so the loops soften as
the step grows. Printed per load and time step: the loops' gap (the distance between a rod's tip
and its foot point, by MuJoCo's site positions), its mean over the last quarter of 2 s and its
largest after the first 0.2 s of settling, and the foot's pitch error.

    .venv/bin/python bench/simulation/loop_softness.py [--steps 0.0005 0.002 0.005] [--mass 31.5]
"""

import argparse

import mujoco
import numpy as np

import ankle_kinematics as ak
from ankle_kinematics.mjcf import attach, close_loops

ROBOT = """<mujoco model="one_leg">
  <option timestep="{step}" integrator="implicitfast"/>
  <worldbody>
    <geom name="floor" type="plane" size="2 2 0.1"/>
    <geom name="ledge" type="box" size="0.02 0.1 0.005" pos="0.13 0 {ledge}"/>
    <body name="body" pos="0 0 {height}">
      <joint name="body" type="slide" axis="0 0 1"/>
      <inertial pos="0 0 0.3" mass="{mass}" diaginertia="1 1 1"/>
    </body>
  </worldbody>
</mujoco>"""


# (the ledge's centre height, the body's start height) in m: the sole's underside lies 0.068 m below
# the ankle centre when flat
LOADS = {"toe": (0.005, 0.082), "flat": (-0.1, 0.072)}


def measure(step, mass, load, seconds=2.0):
    ledge, height = LOADS[load]
    spec = mujoco.MjSpec.from_string(ROBOT.format(step=step, mass=mass, ledge=ledge, height=height))
    attach(spec, "body", "left")
    model = spec.compile()
    data = mujoco.MjData(model)
    flat = np.array([[0.10663, 0.0]])  # the sole flat on the floor
    qP, _ = ak.actuator_positions("left", flat)
    data.qpos[model.joint("left_pitch").qposadr[0]] = flat[0, 0]
    for limb in (1, 2):
        data.qpos[model.joint(f"left_crank{limb}").qposadr[0]] = qP[0, limb - 1]
    close_loops(model, data, legs=("left",))
    data.ctrl[:] = qP[0]
    tips = [(model.site(f"left_rod{k}_tip").id, model.site(f"left_foot_point{k}").id) for k in (1, 2)]
    n = int(round(seconds / step))
    gaps, pitch = np.empty(n), np.empty(n)
    for i in range(n):
        mujoco.mj_step(model, data)
        gaps[i] = max(np.linalg.norm(data.site_xpos[a] - data.site_xpos[b]) for a, b in tips)
        pitch[i] = data.qpos[model.joint("left_pitch").qposadr[0]] - flat[0, 0]
    settled = slice(int(round(0.2 / step)), n)
    last = slice(int(round(0.75 * n)), n)
    return gaps[last].mean(), gaps[settled].max(), np.abs(pitch[last]).max()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--steps", type=float, nargs="+", default=[0.0005, 0.002, 0.005], metavar="S")
    p.add_argument("--mass", type=float, default=31.5, metavar="KG")
    p.add_argument("--loads", nargs="+", choices=tuple(LOADS), default=list(LOADS))
    args = p.parse_args()
    print(f"MuJoCo {mujoco.__version__}; one leg under {args.mass} kg standing on its sole")
    print("load | time step (ms) | loop gap, steady (µm) | largest after 0.2 s (µm) | foot pitch error (mrad)")
    for load in args.loads:
        for step in args.steps:
            steady, largest, error = measure(step, args.mass, load)
            print(f"{load} | {step * 1e3:g} | {steady * 1e6:.1f} | {largest * 1e6:.1f} | {error * 1e3:.2f}")


if __name__ == "__main__":
    main()
