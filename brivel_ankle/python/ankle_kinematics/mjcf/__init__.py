"""MuJoCo models of the ankles, made from a geometry: the closed chain (foot, cranks, rods, loops
closed by equality constraints), or the serial pitch/roll joint that ``Transmission`` drives.

Per leg, under a body ``<prefix><leg>_shank`` in the shank frame of docs/ankle_kinematics.md (its
origin the ankle centre, x the roll axis, y the pitch axis, z along the shank), lengths in metres:

- ``<leg>_pitch`` (hinge about y) carries ``<leg>_pitch_link``, turned by -PITCH_OFFSET so that the
  joint's position is the joint pitch q[0]; ``<leg>_roll`` (hinge about the link's x) carries
  ``<leg>_foot``: the foot is turned by R = Ry(mechanism pitch) Rx(roll), roll first;
- ``<leg>_crank1``, ``<leg>_crank2`` (hinges about y at the pivots (0, y, OA)), each crank body
  turned to the zero pose's crank angle and its joint's ``ref`` that pose's actuator position, so
  that the joint's position is the actuator position qP; the crank end lies at pivot + BC (-cos a,
  0, sin a), a = CRANK_OFFSET + qP;
- ``<leg>_rod1``, ``<leg>_rod2`` on a universal joint at the crank end: two hinges, ``_y`` about
  the crank's axis, then ``_x`` about the crank's x turned by the first; a ``connect`` equality
  ``<leg>_loop1``/``_loop2`` holds the rod's tip site on the foot point site. A ball at the foot
  point is the constraint; a rod's spin about its own axis moves nothing, so it is left out: the
  chain keeps exactly the mechanism's two degrees of freedom. Hinges rather than ball joints, so
  that every joint has one position and one velocity (ball joints' quaternions break the joint
  indexing of common learning frameworks); the universal joint locks only where the rod lies in
  the plane of its two axes, a quarter turn of ``_x`` from the zero pose, far from the workspace.

Actuators ``<leg>_crank1``/``_crank2`` on the cranks: position servos (``kp``, ``kv``, force within
+-``force_limit``) or, with ``actuator="motor"``, torque motors (control = crank torque in N·m).
Sensors ``<leg>_<joint>_pos`` (``jointpos``) for the pitch, roll and both cranks. Inertias are
placeholders (``INERTIALS``), overridable per body. The geometry is a ``Description`` (or anything
that gives one): its lengths, its joint limits as the pitch and roll joints' limits, crank stops
just beyond where the cranks turn within those limits, and its cranks' torque limits as the
actuators' force limits. The model's own state (qpos0) and its keyframe ``<prefix>rest`` are the
zero pose with every loop closed, for any geometry. No world-level element is assumed: the model
has no floor or light, and every name carries the prefix, so it can be attached under a robot's
own shank body (``attach``), and the robot's model saved and loaded back.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
import xml.etree.ElementTree as ET
from typing import Any, Callable, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from .. import LEGS, Description, DescriptionError, actuator_positions, jacobian, transmission
from ..analysis.folder import write_beside
from ..checks import leg_lengths
from ..description import LENGTHS, SUFFIX

__all__ = ["INERTIALS", "mjcf", "attach", "close_loops", "main"]

MM = 1e-3  # geometries are in mm, MuJoCo models in metres
NO_CONTACT = {"contype": "0", "conaffinity": "0"}
# The loops' constraints: stiff (a time constant of two standalone steps; MuJoCo raises it to two of
# an attaching model's steps if they are longer) and hard from the start, so that a loop opens by
# micrometres under the foot's load rather than by the millimetres of MuJoCo's defaults.
LOOP_SOLREF = (0.001, 1.0)
LOOP_SOLIMP = (0.99, 0.999, 0.001, 0.5, 2.0)

# Placeholder inertial properties per body role: mass (kg), centre of mass in the body's frame (m) and
# principal moments (kg m^2). Plausible orders of magnitude only; a robot's model overrides them with
# its own (``inertials=``). The foot's centre of mass sits forward of and below the ankle centre.
INERTIALS: Dict[str, Dict[str, Any]] = {
    "pitch_link": {"mass": 0.05, "pos": (0.0, 0.0, 0.0), "diaginertia": (2e-5, 2e-5, 2e-5)},
    "foot": {"mass": 1.0, "pos": (0.03, 0.0, -0.04), "diaginertia": (1.5e-3, 4e-3, 4.5e-3)},
    "crank": {"mass": 0.08, "pos": None, "diaginertia": (1e-5, 2e-5, 2e-5)},  # pos: the crank's middle
    "rod": {"mass": 0.05, "pos": None, "diaginertia": None},  # pos: the rod's middle; moments of a thin rod
}


def _ry(a: float) -> np.ndarray:
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]])


def _quat_y(a: float) -> str:
    return _vec((math.cos(a / 2), 0.0, math.sin(a / 2), 0.0))


def _vec(v: Iterable[float]) -> str:
    return " ".join(repr(float(x)) for x in v)


# Joint limits and crank stops as stiff as the loops: with MuJoCo's defaults the light foot's limit
# gives way by a quarter radian to the cranks' servos.
STOP = {"solreflimit": _vec(LOOP_SOLREF), "solimplimit": _vec(LOOP_SOLIMP)}


def _inertial(body: ET.Element, role: str, leg: str, name: str, overrides: Mapping[str, Mapping[str, Any]],
              pos: Sequence[float] = (0.0, 0.0, 0.0), length: float = 0.0) -> None:
    base = INERTIALS[role.rstrip("12")]
    mass = base["mass"]
    props = {"mass": mass, "pos": base["pos"] if base["pos"] is not None else pos,
             # a thin rod's moments, its small one about the rod (near the frame's z): placeholders
             "diaginertia": base["diaginertia"] or (mass * length ** 2 / 12, mass * length ** 2 / 12, 1e-6)}
    for key in (role, f"{leg}_{role}"):  # both legs' body, then this leg's alone
        given = overrides.get(key, {})
        unknown = set(given) - set(props)
        if unknown:
            raise ValueError(f"inertials[{key!r}] has unknown properties {sorted(unknown)}: give mass, pos or "
                             "diaginertia")
        props.update(given)
    try:
        m = float(props["mass"])
        moments = tuple(float(v) for v in props["diaginertia"])
        centre = tuple(float(v) for v in props["pos"])
    except (TypeError, ValueError):
        m, moments, centre = math.nan, (), ()
    if not (math.isfinite(m) and m > 0 and len(moments) == 3 and all(math.isfinite(v) and v > 0 for v in moments)
            and len(centre) == 3 and all(math.isfinite(v) for v in centre)):
        raise ValueError(f"inertials of {name}: mass and diaginertia must be finite and positive, pos three finite "
                         f"numbers; got {props!r}")
    ET.SubElement(body, "inertial", pos=_vec(centre), mass=repr(m), diaginertia=_vec(moments))


def _foot(shank: ET.Element, sensors: ET.Element, leg: str, n: Callable[[str], str],
          overrides: Mapping[str, Mapping[str, Any]], foot_contact: bool,
          armature: Sequence[float] = (0.0, 0.0), joint_range: Any = None) -> ET.Element:
    """The pitch link and the foot under the shank, with their joints (limited to joint_range) and
    sensors; gives the foot."""
    (pitch, roll) = joint_range
    link = ET.SubElement(shank, "body", name=n("pitch_link"), quat=_quat_y(-transmission.PITCH_OFFSET))
    ET.SubElement(link, "joint", name=n("pitch"), type="hinge", axis="0 1 0", armature=repr(float(armature[0])),
                  limited="true", range=_vec(pitch), **STOP)
    _inertial(link, "pitch_link", leg, n("pitch_link"), overrides)
    ET.SubElement(link, "geom", type="cylinder", size="0.008 0.02", quat=_vec((math.sqrt(0.5), math.sqrt(0.5), 0, 0)),
                  **NO_CONTACT)
    foot = ET.SubElement(link, "body", name=n("foot"))
    ET.SubElement(foot, "joint", name=n("roll"), type="hinge", axis="1 0 0", armature=repr(float(armature[1])),
                  limited="true", range=_vec(roll), **STOP)
    _inertial(foot, "foot", leg, n("foot"), overrides)
    ET.SubElement(foot, "geom", name=n("sole"), type="box", size="0.11 0.045 0.008", pos="0.03 0 -0.06",
                  **({} if foot_contact else NO_CONTACT))
    for joint in ("pitch", "roll"):
        ET.SubElement(sensors, "jointpos", name=n(f"{joint}_pos"), joint=n(joint))
    return foot


def _chain(shank: ET.Element, equality: ET.Element, actuators: ET.Element, sensors: ET.Element, leg: str,
           description: Description, n: Callable[[str], str], actuator: str, kp: float, kv: float,
           force_limit: Optional[float], armature: float, overrides: Mapping[str, Mapping[str, Any]],
           foot_contact: bool) -> Dict[str, float]:
    """The closed chain of one leg under its shank body; gives its joints' rest positions."""
    lengths = np.array(description.leg(leg))
    BC, OA1, OA2, C1P1, C2P2, AB = (float(x) * MM for x in lengths)
    side = -1.0 if leg == "left" else 1.0  # limb 1's side: -y on the left ankle, +y on the right one
    pivots = {1: np.array([0.0, side * AB, OA1]), 2: np.array([0.0, -side * AB, OA2])}
    rods = {1: C1P1, 2: C2P2}
    x, y, z = transmission.FOOT_X * MM, transmission.FOOT_Y * MM, transmission.FOOT_Z * MM
    feet = {1: np.array([x, side * y, z]), 2: np.array([x, -side * y, z])}  # whatever the geometry's AB
    # The rods' rest directions are those of the zero pose with the cranks where the command path
    # puts them, so that the chain is closed with every rod hinge at 0 and the cranks at qP(0).
    qP0, status = actuator_positions(leg, np.zeros((1, 2)), geometry=description)
    if status[0] != 0:
        raise ValueError(f"the {leg} ankle of this geometry has no zero pose: actuator_positions gives "
                         f"status {int(status[0])} at q = (0, 0)")
    foot = _foot(shank, sensors, leg, n, overrides, foot_contact, joint_range=description.joint_range(leg))
    home_foot = _ry(-transmission.PITCH_OFFSET)
    stops = _crank_stops(leg, description)
    torque = description.torque_limits(leg)
    for limb in (1, 2):
        ET.SubElement(foot, "site", name=n(f"foot_point{limb}"), pos=_vec(feet[limb]), size="0.004")
        rest = float(qP0[0, limb - 1])  # the crank's actuator position at the zero pose
        a0 = transmission.CRANK_OFFSET + rest  # its crank angle
        end = pivots[limb] + _ry(a0) @ np.array([-BC, 0.0, 0.0])
        rod = home_foot @ feet[limb] - end  # in the shank frame; as long as the rod to rounding
        tip = _ry(a0).T @ rod * (rods[limb] / np.linalg.norm(rod))  # in the rod's frame
        # The crank body is placed at the zero pose's crank angle and its joint's reference is that
        # pose's actuator position: the model's own state (qpos0) is the closed zero pose, and the
        # joint's position is the actuator position whatever the geometry.
        crank = ET.SubElement(shank, "body", name=n(f"crank{limb}"), pos=_vec(pivots[limb]), quat=_quat_y(a0))
        ET.SubElement(crank, "joint", name=n(f"crank{limb}"), type="hinge", axis="0 1 0", armature=repr(armature),
                      ref=repr(rest), limited="true", range=_vec(stops[limb - 1]), **STOP)
        _inertial(crank, f"crank{limb}", leg, n(f"crank{limb}"), overrides, pos=(-BC / 2, 0, 0))
        ET.SubElement(crank, "geom", type="capsule", size="0.006", fromto=_vec((0, 0, 0, -BC, 0, 0)), **NO_CONTACT)
        # The rod's frame at its hinges' zero is the crank's, so the rod hangs as at the zero pose.
        body = ET.SubElement(crank, "body", name=n(f"rod{limb}"), pos=_vec((-BC, 0, 0)))
        ET.SubElement(body, "joint", name=n(f"rod{limb}_y"), type="hinge", axis="0 1 0")
        ET.SubElement(body, "joint", name=n(f"rod{limb}_x"), type="hinge", axis="1 0 0")
        _inertial(body, f"rod{limb}", leg, n(f"rod{limb}"), overrides, pos=tuple(tip / 2), length=rods[limb])
        ET.SubElement(body, "geom", type="capsule", size="0.004", fromto=_vec((0, 0, 0, *tip)), **NO_CONTACT)
        ET.SubElement(body, "site", name=n(f"rod{limb}_tip"), pos=_vec(tip), size="0.003")
        ET.SubElement(equality, "connect", name=n(f"loop{limb}"), site1=n(f"rod{limb}_tip"),
                      site2=n(f"foot_point{limb}"), solref=_vec(LOOP_SOLREF), solimp=_vec(LOOP_SOLIMP))
        limit = force_limit if force_limit is not None else torque[limb - 1] or transmission.TORQUE_LIMIT
        if actuator == "position":
            ET.SubElement(actuators, "position", name=n(f"crank{limb}"), joint=n(f"crank{limb}"), kp=repr(kp),
                          kv=repr(kv), forcerange=_vec((-limit, limit)))
        else:
            ET.SubElement(actuators, "motor", name=n(f"crank{limb}"), joint=n(f"crank{limb}"),
                          ctrlrange=_vec((-limit, limit)))
        ET.SubElement(sensors, "jointpos", name=n(f"crank{limb}_pos"), joint=n(f"crank{limb}"))
    return {n("crank1"): float(qP0[0, 0]), n("crank2"): float(qP0[0, 1])}


STOP_MARGIN = 0.02
"""How far (rad) a crank's stop lies beyond the furthest its crank turns within the joint limits."""


def _crank_stops(leg: str, description: Description, n: int = 61) -> List[Tuple[float, float]]:
    """Each crank's stops: the least and greatest actuator position over the poses within the leg's
    joint limits that the command path solves (a grid of n x n and the edges), STOP_MARGIN beyond,
    and never beyond the command path's crank window."""
    (p0, p1), (r0, r1) = description.joint_range(leg)
    pitch, roll = np.linspace(p0, p1, n), np.linspace(r0, r1, n)
    q = np.stack(np.meshgrid(pitch, roll, indexing="ij"), axis=-1).reshape(-1, 2)
    qP, status = actuator_positions(leg, q, geometry=description)
    qP = qP[status == 0]
    window = (-transmission.WINDOW - transmission.CRANK_OFFSET, transmission.WINDOW - transmission.CRANK_OFFSET)
    return [(max(float(qP[:, k].min()) - STOP_MARGIN, window[0]), min(float(qP[:, k].max()) + STOP_MARGIN, window[1]))
            for k in (0, 1)]


def _description(geometry: Any) -> Description:
    """geometry as a Description: one as it is, a file or a mapping read, any other object's twelve
    lengths checked as the batch functions check them."""
    if geometry is None or isinstance(geometry, (Description, str, os.PathLike, Mapping)):
        return Description.of(geometry)
    return Description({name + SUFFIX[leg]: value for leg in LEGS
                        for name, value in zip(LENGTHS, leg_lengths(leg, geometry))})


def _real(value: Any, name: str) -> float:
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a real number, got {value!r}")
    if not (math.isfinite(value) and value >= 0):
        raise ValueError(f"{name} must be finite and not negative, got {value!r}")
    return float(value)


def mjcf(geometry: Any = None, legs: Sequence[str] = LEGS, prefix: str = "", actuator: str = "position",
         kp: float = 1000.0, kv: float = 2.0, force_limit: Optional[float] = None,
         inertials: Optional[Mapping[str, Mapping[str, Any]]] = None, chain: str = "closed",
         foot_contact: bool = True, timestep: float = 0.0005, crank_armature: float = 0.01) -> str:
    """An MJCF document (a string) of the ankles of ``legs`` for ``geometry``, a description (as every
    function of the package takes it: None for the default one).

    ``chain="closed"``: the closed chain with its crank actuators and sensors (see the module's
    docstring). ``chain="serial"``: the foot on its pitch and roll hinges alone, with the same
    bodies, inertias and joint sensors and no actuator, for a simulation that maps crank commands
    with ``Transmission`` and applies joint torques itself; its joints carry the cranks' armature as
    the zero pose reflects it (J^T diag(armature) J, its diagonal). ``prefix`` starts every name.
    ``actuator``: ``"position"`` servos (``kp`` in N·m/rad, ``kv`` in N·m·s/rad) or ``"motor"``;
    both limited to +-``force_limit`` N·m (default: each crank's torque limit in the description,
    else the command path's, 50).
    ``inertials``: per body role (``"foot"``, ``"pitch_link"``, ``"crank1"``, ``"rod2"``, ...) or per
    leg and role (``"left_foot"``), a mapping of ``mass``, ``pos``, ``diaginertia`` replacing
    ``INERTIALS``. ``foot_contact``: whether the sole collides (nothing else of the ankle does).
    ``timestep``: of the standalone model's ``<option>``, which an attaching model replaces by its own.
    ``crank_armature``: the rotor inertia each crank's motor adds at its joint, kg m^2 (MuJoCo's
    ``armature``; a placeholder of a geared motor's order, which also keeps a stiff servo on a light
    crank stable at the standalone time step).
    Raises ``ValueError`` where a leg of the geometry has no zero pose.
    """
    return _document(**_checked(geometry, legs, prefix, actuator, kp, kv, force_limit, inertials, chain, foot_contact,
                                timestep, crank_armature))


def _checked(geometry: Any = None, legs: Sequence[str] = LEGS, prefix: str = "", actuator: str = "position",
             kp: float = 1000.0, kv: float = 2.0, force_limit: Optional[float] = None,
             inertials: Optional[Mapping[str, Mapping[str, Any]]] = None, chain: str = "closed",
             foot_contact: bool = True, timestep: float = 0.0005, crank_armature: float = 0.01) -> Dict[str, Any]:
    """mjcf's arguments checked, as _document takes them."""
    if isinstance(legs, str) or not legs or any(leg not in LEGS for leg in legs) or len(set(legs)) != len(legs):
        raise ValueError(f"legs must be some of 'left', 'right', each once, got {legs!r}")
    if not isinstance(prefix, str) or any(c.isspace() for c in prefix):
        raise ValueError(f"prefix must be a string without spaces, got {prefix!r}")
    if actuator not in ("position", "motor"):
        raise ValueError(f"actuator must be 'position' or 'motor', got {actuator!r}")
    if chain not in ("closed", "serial"):
        raise ValueError(f"chain must be 'closed' or 'serial', got {chain!r}")
    kp, kv = _real(kp, "kp"), _real(kv, "kv")
    limit = None if force_limit is None else _real(force_limit, "force_limit")
    step = _real(timestep, "timestep")
    armature = _real(crank_armature, "crank_armature")
    if limit == 0 or step == 0:
        raise ValueError("force_limit and timestep must be positive")
    overrides = dict(inertials or {})
    return dict(description=_description(geometry), legs=tuple(legs), prefix=prefix, actuator=actuator, kp=kp, kv=kv,
                limit=limit, overrides=overrides, chain=chain, foot_contact=foot_contact, step=step, armature=armature)


def _document(description: Description, legs: Sequence[str], prefix: str, actuator: str, kp: float, kv: float,
              limit: Optional[float], overrides: Mapping[str, Mapping[str, Any]], chain: str, foot_contact: bool,
              step: float, armature: float, leg_names: bool = True) -> str:
    """The MJCF of mjcf's checked arguments; without leg_names (one leg), names lack the leg's part."""
    rest: Dict[str, float] = {}

    root = ET.Element("mujoco", model=f"{prefix}ankles")
    ET.SubElement(root, "compiler", angle="radian", autolimits="true")
    ET.SubElement(root, "option", timestep=repr(step), integrator="implicitfast")
    world = ET.SubElement(root, "worldbody")
    equality, actuators, sensors = ET.Element("equality"), ET.Element("actuator"), ET.Element("sensor")
    for leg in legs:
        def n(part: str, leg: str = leg) -> str:
            return f"{prefix}{leg}_{part}" if leg_names else f"{prefix}{part}"

        # Standalone, the shanks hang side by side (left at +y) and stay where they are.
        shank = ET.SubElement(world, "body", name=n("shank"), pos=_vec((0.0, 0.12 if leg == "left" else -0.12, 0.0)))
        ET.SubElement(shank, "site", name=n("ankle_centre"), pos="0 0 0", size="0.004")
        if chain == "closed":
            rest.update(_chain(shank, equality, actuators, sensors, leg, description, n, actuator, kp, kv, limit,
                               armature, overrides, foot_contact))
        else:
            # The cranks' rotor inertia as the joints feel it, J^T diag(armature) J, at the zero pose
            # and without its cross term: the serial model's stand-in for what it leaves out.
            J, _, status = jacobian(leg, np.zeros((1, 2)), geometry=description)
            if status[0] != 0:
                raise ValueError(f"the {leg} ankle of this geometry has no zero pose: jacobian gives status "
                                 f"{int(status[0])} at q = (0, 0)")
            _foot(shank, sensors, leg, n, overrides, foot_contact, armature * np.sum(J[0] ** 2, axis=0),
                  joint_range=description.joint_range(leg))
    for section in (equality, actuators, sensors):
        if len(section):
            root.append(section)
    # The rest state, every loop closed: the zero pose, as the model's own state (qpos0) also is.
    names = [joint.get("name") for joint in world.iter("joint")]
    keyframe = ET.SubElement(root, "keyframe")
    ET.SubElement(keyframe, "key", name=f"{prefix}rest", qpos=_vec(rest.get(name, 0.0) for name in names))
    ET.indent(root)
    return ET.tostring(root, encoding="unicode") + "\n"


def _mujoco() -> Any:
    try:
        import mujoco
    except ImportError as e:  # the model's text needs no MuJoCo; loading and closing it do
        raise ImportError("ankle_kinematics.mjcf needs MuJoCo for this: pip install mujoco") from e
    return mujoco


def attach(parent: Any, body: str, leg: str, prefix: str = "", **options: Any) -> Any:
    """Attach one leg's closed chain (``mjcf(legs=(leg,), prefix=prefix, **options)``) under the body
    named ``body`` of ``parent``, a ``mujoco.MjSpec``: the shank frame of the ankle becomes that
    body's frame (place it with the returned ``MjsFrame``'s ``pos`` and ``quat``). Its equalities,
    actuators and sensors come along, every name starting with ``prefix``."""
    mujoco = _mujoco()
    _checked(legs=(leg,), prefix=prefix)
    # The leg's part of every name comes from MuJoCo's own prefix, which then is never empty (an
    # empty one leaves a default class without a name, and a robot model MuJoCo cannot save).
    child = mujoco.MjSpec.from_string(_document(**_checked(legs=(leg,), prefix="", **options), leg_names=False))
    # The robot's model sets the simulation options; the ankle's standalone ones give way silently.
    child.option.timestep, child.option.integrator = parent.option.timestep, parent.option.integrator
    frame = parent.body(body).add_frame()
    parent.attach(child, frame=frame, prefix=f"{prefix}{leg}_")
    return frame


def close_loops(model: Any, data: Any, legs: Sequence[str] = LEGS, prefix: str = "", tolerance: float = 1e-12,
                steps: int = 40) -> float:
    """Close the loops of a closed-chain model with the cranks held where they are: Gauss-Newton on
    the distance between each rod's tip and its foot point, as MuJoCo computes them, first over the
    rods' joints alone (aiming each rod at its foot point), then over the foot's and the rods'
    joints, from ``data.qpos`` as it is (start the foot near the pose wanted). Steps are limited to
    0.3 rad, so that a rod far from its foot point swings to it rather than past it. Gives the
    largest remaining distance in m; ``data`` is left with its positions computed."""
    mujoco = _mujoco()
    sites, rod_dofs, foot_dofs = [], [], []
    for leg in legs:
        for limb in (1, 2):
            sites.append((model.site(f"{prefix}{leg}_rod{limb}_tip").id,
                          model.site(f"{prefix}{leg}_foot_point{limb}").id))
            rod_dofs += [int(model.joint(f"{prefix}{leg}_rod{limb}_{axis}").dofadr[0]) for axis in "yx"]
        foot_dofs += [int(model.joint(f"{prefix}{leg}_{joint}").dofadr[0]) for joint in ("pitch", "roll")]
    # Every joint here is a hinge, whose position and velocity addresses go together.
    address = {int(model.jnt_dofadr[j]): int(model.jnt_qposadr[j]) for j in range(model.njnt)}
    r = np.zeros(3 * len(sites))
    A = np.zeros((3 * len(sites), model.nv))
    jac_tip, jac_foot = np.zeros((3, model.nv)), np.zeros((3, model.nv))
    worst = math.inf
    for step in range(steps):
        mujoco.mj_kinematics(model, data)
        mujoco.mj_comPos(model, data)
        for k, (tip, foot) in enumerate(sites):
            r[3 * k:3 * k + 3] = data.site_xpos[tip] - data.site_xpos[foot]
            mujoco.mj_jacSite(model, data, jac_tip, None, tip)
            mujoco.mj_jacSite(model, data, jac_foot, None, foot)
            A[3 * k:3 * k + 3] = jac_tip - jac_foot
        worst = float(np.max(np.linalg.norm(r.reshape(-1, 3), axis=1)))
        if worst <= tolerance:
            break
        dofs = rod_dofs if step < 6 else rod_dofs + foot_dofs
        delta = np.linalg.lstsq(A[:, dofs], r, rcond=None)[0]
        delta *= min(1.0, 0.3 / max(float(np.max(np.abs(delta))), 1e-300))
        data.qpos[[address[d] for d in dofs]] -= delta
    return worst


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = argparse.ArgumentParser(
        prog="python -m ankle_kinematics.mjcf",
        description="Write a MuJoCo model (MJCF) of the ankles, made from a geometry: the closed chain of foot, "
                    "cranks and rods with crank actuators, or the serial pitch/roll joint.",
        epilog="Lengths in the model are in metres, angles in radians; the joint and body names and the "
               "conventions are in docs/ankle_simulation.md.")
    p.add_argument("--out", required=True, metavar="FILE", help="the MJCF file to write ('-' for standard output)")
    p.add_argument("--description", "--geometry", dest="geometry", metavar="FILE",
                   help="the robot's description, TOML or JSON (docs/ankle_description.md): its lengths, joint "
                        "limits and crank torque limits; a file of lengths alone too; default: the default one")
    p.add_argument("--legs", nargs="+", choices=LEGS, default=list(LEGS), help="the legs to model (default: both)")
    p.add_argument("--prefix", default="", help="a prefix for every name in the model")
    p.add_argument("--chain", choices=("closed", "serial"), default="closed", help="the closed chain (default) or "
                   "the serial pitch/roll joint")
    p.add_argument("--actuator", choices=("position", "motor"), default="position",
                   help="crank position servos (default) or torque motors")
    p.add_argument("--kp", type=float, default=1000.0, help="position servo gain in N·m/rad (default 1000)")
    p.add_argument("--kv", type=float, default=2.0, help="position servo damping in N·m·s/rad (default 2)")
    args = p.parse_args(argv)
    geometry = None
    if args.geometry:
        try:
            geometry = Description.load(args.geometry, where=f"--description {args.geometry}")
        except (DescriptionError, OSError) as e:
            p.error(str(e))  # it names the argument, the file and the key
    if len(set(args.legs)) != len(args.legs):
        p.error(f"argument --legs: each leg once, got {' '.join(args.legs)}")
    try:
        text = mjcf(geometry, tuple(args.legs), args.prefix, args.actuator, args.kp, args.kv, chain=args.chain)
    except (TypeError, ValueError) as e:
        p.error(str(e))
    if args.out == "-":
        sys.stdout.write(text)
        return 0
    try:
        write_beside(args.out, text, ".mjcf-")
    except OSError as e:
        p.error(f"argument --out: {args.out}: {e.strerror}")
    return 0

