"""A URDF of the ankles, made from a description: each leg's foot on two serial revolute joints,
``<leg>_ankle_pitch`` and ``<leg>_ankle_roll`` (the names under which the ROS node publishes its
joint states), limited to the description's joint limits, in the frames of the MuJoCo model
(``ankle_kinematics.mjcf``), with the ankle's transmission stated in the ``ros2_control`` form and
as a URDF ``<transmission>``: the two crank actuators ``<leg>_crank1``/``_crank2`` that drive the
two joints.

Per leg: the link ``<leg>_shank`` (the shank frame: origin at the ankle centre, x the roll axis, y
the pitch axis, z along the shank), the joint ``<leg>_ankle_pitch`` (about y, its origin turned by
-PITCH_OFFSET about y so that its position is the joint pitch) to ``<leg>_pitch_link``, the joint
``<leg>_ankle_roll`` (about x) to ``<leg>_foot``. With both legs the shanks hang from a root link
``<prefix>ankles`` as in the standalone MuJoCo model (left at y = +0.12 m, right at -0.12 m); with
one, its shank is the root. Masses are the MuJoCo model's placeholders (``mjcf.INERTIALS``).
"""

from __future__ import annotations

import argparse
import os
import sys
import xml.etree.ElementTree as ET
from typing import Any, Optional, Sequence

import numpy as np

from .. import LEGS, Description, DescriptionError, speed_capacity, torque_capacity, transmission
from ..analysis.folder import write_beside
from ..mjcf import INERTIALS

__all__ = ["TRANSMISSION_PLUGIN", "HARDWARE_PLUGIN", "joint_names", "urdf", "main"]

TRANSMISSION_PLUGIN = "brivel_ankle/ParallelAnkleTransmission"
"""The transmission the URDF names: the ankle's own closed-chain map (ankle_kinematics), which no
stock ros2_control transmission computes."""
HARDWARE_PLUGIN = "mock_components/GenericSystem"
"""The ros2_control hardware by default: ros2_control's own mock, until a robot names its own."""


def joint_names(leg: str, prefix: str = "") -> tuple:
    """The leg's pitch and roll joints as the node names them: ``<prefix><leg>_ankle_pitch``, ``_roll``."""
    return (f"{prefix}{leg}_ankle_pitch", f"{prefix}{leg}_ankle_roll")


def _vec(values: Sequence[float]) -> str:
    return " ".join(repr(float(v)) for v in values)


def _inertial(link: ET.Element, role: str) -> None:
    props = INERTIALS[role]
    inertial = ET.SubElement(link, "inertial")
    ET.SubElement(inertial, "origin", xyz=_vec(props["pos"]), rpy="0 0 0")
    ET.SubElement(inertial, "mass", value=repr(float(props["mass"])))
    ixx, iyy, izz = props["diaginertia"]
    ET.SubElement(inertial, "inertia", ixx=repr(ixx), ixy="0", ixz="0", iyy=repr(iyy), iyz="0", izz=repr(izz))


def _capacities(leg: str, description: Description) -> tuple:
    """(effort, velocity) of the pitch and roll joints at the zero pose: the largest pure joint
    torque and speed the cranks' limits give there (the smaller crank's limit); a description
    without speed limits gives velocity 0, URDF's "not stated"."""
    zero = np.zeros((1, 2))
    torque = min(t if t is not None else transmission.TORQUE_LIMIT for t in description.torque_limits(leg))
    effort, status = torque_capacity(leg, zero, torque, geometry=description)
    if status[0] != 0:
        raise ValueError(f"the {leg} ankle of this description has no zero pose (status {int(status[0])})")
    speeds = description.speed_limits(leg)
    if None in speeds:
        return tuple(effort[0]), (0.0, 0.0)
    velocity, _ = speed_capacity(leg, zero, min(speeds), geometry=description)  # type: ignore[type-var]
    return tuple(effort[0]), tuple(velocity[0])


def urdf(description: Any = None, legs: Sequence[str] = LEGS, prefix: str = "", name: str = "brivel_ankles",
         hardware: str = HARDWARE_PLUGIN) -> str:
    """The URDF (a string) of the ankles of ``legs`` for ``description`` (a Description, a file of
    one, or anything ``Description.of`` takes; None for the default one). ``prefix`` starts every
    link, joint and actuator name; ``hardware``: the ros2_control hardware plugin."""
    if isinstance(legs, str) or not legs or any(leg not in LEGS for leg in legs) or len(set(legs)) != len(legs):
        raise ValueError(f"legs must be some of 'left', 'right', each once, got {legs!r}")
    if not isinstance(prefix, str) or any(c.isspace() for c in prefix):
        raise ValueError(f"prefix must be a string without spaces, got {prefix!r}")
    d = Description.of(description)
    robot = ET.Element("robot", name=name)
    control: list = []
    if len(legs) > 1:
        ET.SubElement(robot, "link", name=f"{prefix}ankles")
    for leg in legs:
        pitch, roll = joint_names(leg, prefix)
        shank, link, foot = (f"{prefix}{leg}_{part}" for part in ("shank", "pitch_link", "foot"))
        (p0, p1), (r0, r1) = d.joint_range(leg)
        effort, velocity = _capacities(leg, d)
        ET.SubElement(robot, "link", name=shank)
        if len(legs) > 1:
            mount = ET.SubElement(robot, "joint", name=f"{prefix}{leg}_shank_mount", type="fixed")
            ET.SubElement(mount, "parent", link=f"{prefix}ankles")
            ET.SubElement(mount, "child", link=shank)
            ET.SubElement(mount, "origin", xyz=_vec((0.0, 0.12 if leg == "left" else -0.12, 0.0)), rpy="0 0 0")
        pitch_link = ET.SubElement(robot, "link", name=link)
        _inertial(pitch_link, "pitch_link")
        foot_link = ET.SubElement(robot, "link", name=foot)
        _inertial(foot_link, "foot")
        for kind in ("visual", "collision"):  # the sole, as the MuJoCo model's
            element = ET.SubElement(foot_link, kind)
            ET.SubElement(element, "origin", xyz="0.03 0 -0.06", rpy="0 0 0")
            ET.SubElement(ET.SubElement(element, "geometry"), "box", size="0.22 0.09 0.016")
        for joint, parent, child, axis, rpy, (lo, hi), k in (
                (pitch, shank, link, "0 1 0", (0.0, -transmission.PITCH_OFFSET, 0.0), (p0, p1), 0),
                (roll, link, foot, "1 0 0", (0.0, 0.0, 0.0), (r0, r1), 1)):
            element = ET.SubElement(robot, "joint", name=joint, type="revolute")
            ET.SubElement(element, "parent", link=parent)
            ET.SubElement(element, "child", link=child)
            ET.SubElement(element, "origin", xyz="0 0 0", rpy=_vec(rpy))
            ET.SubElement(element, "axis", xyz=axis)
            ET.SubElement(element, "limit", lower=repr(lo), upper=repr(hi), effort=repr(float(effort[k])),
                          velocity=repr(float(velocity[k])))
        # The classic URDF transmission (what URDF parsers read) and, below, ros2_control's.
        cranks = [f"{prefix}{leg}_crank{limb}" for limb in (1, 2)]
        gear = ET.SubElement(robot, "transmission", name=f"{prefix}{leg}_ankle_transmission")
        ET.SubElement(gear, "type").text = TRANSMISSION_PLUGIN
        for joint in (pitch, roll):
            ET.SubElement(ET.SubElement(gear, "joint", name=joint), "hardwareInterface").text = "position"
        for crank, sign in zip(cranks, d.signs(leg)):
            # the motor reads offset + sign * qP: its reduction to the crank is the sign
            ET.SubElement(ET.SubElement(gear, "actuator", name=crank), "mechanicalReduction").text = repr(sign)
        control.append((leg, pitch, roll, cranks))
    system = ET.SubElement(robot, "ros2_control", name=f"{prefix}ankles", type="system")
    ET.SubElement(ET.SubElement(system, "hardware"), "plugin").text = hardware
    for leg, pitch, roll, cranks in control:
        for joint in (pitch, roll):
            element = ET.SubElement(system, "joint", name=joint)
            ET.SubElement(element, "command_interface", name="position")
            for interface in ("position", "velocity", "effort"):
                ET.SubElement(element, "state_interface", name=interface)
        gear = ET.SubElement(system, "transmission", name=f"{prefix}{leg}_ankle_transmission")
        ET.SubElement(gear, "plugin").text = TRANSMISSION_PLUGIN
        for role, crank in enumerate(cranks, start=1):
            ET.SubElement(gear, "actuator", name=crank, role=f"crank{role}")
        ET.SubElement(gear, "joint", name=pitch, role="pitch")
        ET.SubElement(gear, "joint", name=roll, role="roll")
        for role, (sign, offset) in enumerate(zip(d.signs(leg), d.offsets(leg)), start=1):
            ET.SubElement(gear, "param", name=f"crank{role}_sign").text = repr(sign)
            ET.SubElement(gear, "param", name=f"crank{role}_offset").text = repr(offset)
    ET.indent(robot)
    return '<?xml version="1.0"?>\n' + ET.tostring(robot, encoding="unicode") + "\n"


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = argparse.ArgumentParser(
        prog="python -m ankle_kinematics.urdf",
        description="Write a URDF of the ankles from a description: serial pitch and roll joints with the node's "
                    "joint names and the description's limits, and their transmission from the two cranks.",
        epilog="Frames and names: docs/ankle_simulation.md (\"A URDF of the ankles\").")
    p.add_argument("--out", required=True, metavar="FILE", help="the URDF file to write ('-' for standard output)")
    p.add_argument("--description", "--geometry", dest="description", metavar="FILE",
                   help="the robot's description, TOML or JSON (docs/ankle_description.md); default: the default one")
    p.add_argument("--legs", nargs="+", choices=LEGS, default=list(LEGS), help="the legs (default: both)")
    p.add_argument("--prefix", default="", help="a prefix for every link, joint and actuator name")
    p.add_argument("--hardware", default=HARDWARE_PLUGIN, help=f"the ros2_control hardware plugin (default "
                   f"{HARDWARE_PLUGIN})")
    args = p.parse_args(argv)
    description = None
    if args.description:
        try:
            description = Description.load(args.description, where=f"--description {args.description}")
        except DescriptionError as e:
            p.error(str(e))
    if len(set(args.legs)) != len(args.legs):
        p.error(f"argument --legs: each leg once, got {' '.join(args.legs)}")
    try:
        text = urdf(description, tuple(args.legs), args.prefix, hardware=args.hardware)
    except (TypeError, ValueError) as e:
        p.error(str(e))
    if args.out == "-":
        sys.stdout.write(text)
        return 0
    try:
        write_beside(args.out, text, ".urdf-")
    except OSError as e:
        p.error(f"argument --out: {args.out}: {e.strerror}")
    return 0
