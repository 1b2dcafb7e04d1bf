"""Design targets and the verdict: the range of motion an ankle must reach (a pitch x roll box or a
list of poses), its cranks' ratings and what it must hold there, read from a TOML file; and, for a
geometry, each target met or not, by how much, at which pose, and which limb and which limit sets
it. Every number is taken over all the target's poses: a pose the command path does not reach, or
whose exact estimate is not OK, fails every target there; it is never skipped."""

from __future__ import annotations

import math
import numbers
import os
import sys
from dataclasses import dataclass, field, replace
from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

from .. import LEGS, Leg, Status, actuator_positions, jacobian, joint_positions
from .. import singularity as ak_singularity
from ..geometry import Geometry
from .refine import refine_grid_maximum
from .workspace import SPEED_LIMIT, TORQUE_LIMIT, WORKSPACE_PITCH, WORKSPACE_ROLL, Array, grid, reached_area, rows

if sys.version_info >= (3, 11):
    import tomllib
else:  # the same parser, before it joined the standard library
    import tomli as tomllib

# What a target may require at every pose, each leg: key, words, unit (of a rad file; a deg file
# gives joint speeds in deg/s), the kind of value.
REQUIRED = {
    "torque_pitch": ("pure pitch joint torque", "N m"),
    "torque_roll": ("pure roll joint torque", "N m"),
    "speed_pitch": ("pure pitch joint speed", "rad/s"),
    "speed_roll": ("pure roll joint speed", "rad/s"),
    "singular_margin": ("singularity sine (1: the rods pull at right angles, 0: singular)", ""),
}
COMBINED = "torque_combined"
"""Required (pitch, roll) joint torque pairs in N m, each held together at every pose."""
EXAMPLE = """\
# A design target: what the ankle must reach and hold, each leg, at every pose of the range.
[range]
unit = "deg"                 # "rad" or "deg": the unit of every angle (and joint speed) in this file
pitch = [-68.7549, 34.3775]  # joint pitch from, to: the box's other side is roll
roll = [-20.0535, 20.0535]
# poses = [[0, 0], [-60, 15]]  # instead of a box: these (pitch, roll) poses only

[rating]                     # each crank's
torque = 50.0                # N m
speed = 1.0                  # rad/s

[required]                   # at every pose of the range; leave out what is not asked
torque_pitch = 25.0          # N m, pure pitch
torque_roll = 20.0           # N m, pure roll
speed_pitch = 20.0           # deg/s here (the file's unit per s), pure pitch
speed_roll = 20.0
torque_combined = [[20.0, 5.0], [20.0, -5.0]]  # (pitch, roll) N m held together
singular_margin = 0.1        # the least singularity sine
"""


class TargetError(ValueError):
    """A target file that cannot be read; the message is the one line the command line prints."""


@dataclass(frozen=True)
class Target:
    """A design target, angles in rad and speeds in rad/s whatever the file's unit (``unit`` is kept
    for the page). ``box`` is ((pitch from, to), (roll from, to)), or None for a list of ``poses``."""

    box: Optional[Tuple[Tuple[float, float], Tuple[float, float]]] = (WORKSPACE_PITCH, WORKSPACE_ROLL)
    poses: Optional[Tuple[Tuple[float, float], ...]] = None
    torque_rating: float = TORQUE_LIMIT
    speed_rating: float = SPEED_LIMIT
    required: Dict[str, float] = field(default_factory=dict)
    combined: Tuple[Tuple[float, float], ...] = ()
    unit: str = "rad"
    source: str = "default"
    stated: Tuple[str, ...] = ()  # the ratings ("torque", "speed") the file states

    def rated(self, description: Geometry) -> "Target":
        """The target with each rating its file does not state taken from the robot's description:
        the smallest crank torque (speed) limit it gives over both legs, where it gives one."""
        def rating(key: str, stated: float, limits: Callable[[str], Tuple[Optional[float], Optional[float]]]) -> float:
            known = [limit for leg in LEGS for limit in limits(leg) if limit is not None]
            return stated if key in self.stated or not known else min(known)

        return replace(self, torque_rating=rating("torque", self.torque_rating, description.torque_limits),
                       speed_rating=rating("speed", self.speed_rating, description.speed_limits))

    def describe(self) -> Dict[str, Any]:
        """The target as summary.json states it (rad, rad/s, N m)."""
        return {"source": self.source, "unit": self.unit,
                "box": None if self.box is None else {"pitch": list(self.box[0]), "roll": list(self.box[1])},
                "poses": None if self.poses is None else [list(p) for p in self.poses],
                "torque_rating": self.torque_rating, "speed_rating": self.speed_rating,
                "required": dict(self.required), "torque_combined": [list(p) for p in self.combined]}


def _number(value: Any, where: str, positive: bool = True) -> float:
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not math.isfinite(value):
        raise TargetError(f"{where} must be a finite number, not {value!r}")
    if positive and value <= 0:
        raise TargetError(f"{where} must be positive, not {value!r}")
    return float(value)


def _pair(value: Any, where: str, positive: bool = False) -> Tuple[float, float]:
    if not isinstance(value, list) or len(value) != 2:
        raise TargetError(f"{where} must be a pair [a, b], not {value!r}")
    a, b = (_number(v, where, positive) for v in value)
    return a, b


def _table(data: Dict[str, Any], name: str, keys: Tuple[str, ...], where: str) -> Dict[str, Any]:
    table = data.get(name, {})
    if not isinstance(table, dict):
        raise TargetError(f"{where}: [{name}] must be a table")
    unknown = sorted(set(table) - set(keys))
    if unknown:
        raise TargetError(f"{where}: unknown key {unknown[0]!r} in [{name}]; the keys are {', '.join(keys)}")
    return table


def load(path: str) -> Target:
    """The target of a TOML file (see EXAMPLE); a key or table not given keeps the default's."""
    where = f"--target {path}"
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
        data = tomllib.loads(text)
    except OSError as e:
        raise TargetError(f"{where}: cannot read it ({e.strerror})") from None
    except (UnicodeDecodeError, tomllib.TOMLDecodeError) as e:
        raise TargetError(f"{where}: not valid TOML ({e})") from None
    unknown = sorted(set(data) - {"range", "rating", "required"})
    if unknown:
        raise TargetError(f"{where}: unknown table {unknown[0]!r}; the tables are range, rating, required")
    motion = _table(data, "range", ("unit", "pitch", "roll", "poses"), where)
    rating = _table(data, "rating", ("torque", "speed"), where)
    required = _table(data, "required", tuple(REQUIRED) + (COMBINED,), where)
    unit = motion.get("unit", "rad")
    if unit not in ("rad", "deg"):
        raise TargetError(f"{where}: range.unit must be \"rad\" or \"deg\", not {unit!r}")
    scale = math.pi / 180 if unit == "deg" else 1.0
    box: Optional[Tuple[Tuple[float, float], Tuple[float, float]]] = (WORKSPACE_PITCH, WORKSPACE_ROLL)
    poses = None
    if "poses" in motion:
        if "pitch" in motion or "roll" in motion:
            raise TargetError(f"{where}: [range] takes a box (pitch, roll) or poses, not both")
        if not isinstance(motion["poses"], list) or not motion["poses"]:
            raise TargetError(f"{where}: range.poses must be a list of [pitch, roll] pairs")
        pairs = [_pair(p, f"{where}: range.poses[{k}]") for k, p in enumerate(motion["poses"])]
        poses = tuple((scale * a, scale * b) for a, b in pairs)
        box = None
    elif "pitch" in motion or "roll" in motion:
        sides = []
        for axis, default in (("pitch", WORKSPACE_PITCH), ("roll", WORKSPACE_ROLL)):
            lo, hi = _pair(motion[axis], f"{where}: range.{axis}") if axis in motion else \
                (default[0] / scale, default[1] / scale)
            if not lo < hi:
                raise TargetError(f"{where}: range.{axis} must go from the lower to the higher angle, not "
                                  f"{motion[axis]!r}")
            sides.append((scale * lo, scale * hi))
        box = (sides[0], sides[1])
    needs = {}
    for key, value in required.items():
        if key == COMBINED:
            continue
        number = _number(value, f"{where}: required.{key}")
        needs[key] = number * (scale if key.startswith("speed") else 1.0)
    combined: Tuple[Tuple[float, float], ...] = ()
    if COMBINED in required:
        pairs = required[COMBINED]
        if not isinstance(pairs, list) or not pairs:
            raise TargetError(f"{where}: required.{COMBINED} must be a list of [pitch, roll] torque pairs in N m")
        combined = tuple(_pair(p, f"{where}: required.{COMBINED}[{k}]") for k, p in enumerate(pairs))
        if any(p == (0.0, 0.0) for p in combined):
            raise TargetError(f"{where}: required.{COMBINED} holds [0, 0], which asks nothing")
    return Target(box=box, poses=poses,
                  torque_rating=_number(rating.get("torque", TORQUE_LIMIT), f"{where}: rating.torque"),
                  speed_rating=_number(rating.get("speed", SPEED_LIMIT), f"{where}: rating.speed"),
                  required=needs, combined=combined, unit=unit, source=os.fspath(path),
                  stated=tuple(key for key in ("torque", "speed") if key in rating))


# ---- The numbers at each pose ----

LIMITS = ("crank torque", "crank speed", "reach", "exact estimate", "singularity")


@dataclass
class Poses:
    """Everything the verdict needs at poses q (k, 2) of one leg."""

    q: Array
    status: npt.NDArray[np.int32]  # actuator_positions'
    exact: npt.NDArray[np.int32]   # the exact estimate's status of the pose's actuator positions (-1 unreached)
    back: npt.NDArray[np.bool_]    # whether the exact estimate returns the pose itself
    J: Array                       # (k, 2, 2)
    sine: Array                    # the singularity sine


def at(leg: Leg, geometry: Geometry, q: Array, workers: Optional[int] = None, round_trip: bool = True) -> Poses:
    """Poses q of one leg; without the round trip through the exact estimate (its status -1) where
    only the values are needed, as in the search between grid points."""
    qP, status = actuator_positions(leg, q, geometry, workers=workers)
    reached = status == Status.OK
    exact = np.full(len(q), -1, dtype=np.int32)
    back: npt.NDArray[np.bool_] = np.zeros(len(q), dtype=bool)
    if reached.any() and round_trip:
        est, est_status = joint_positions(leg, qP[reached], geometry=geometry, workers=workers)
        exact[reached] = est_status
        with np.errstate(invalid="ignore"):
            back[reached] = (est_status == Status.OK) & (np.max(np.abs(est - q[reached]), axis=1) <= 1e-9)
    J, _, _ = jacobian(leg, q, geometry, workers=workers)
    sine, _ = ak_singularity(leg, q, geometry, workers=workers)
    return Poses(q, status, exact, back, J, sine)


def crank_needs(J: Array, tau: Array) -> Array:
    """Crank torques t (k, 2) that give joint torques tau (2,) or (k, 2): J^T t = tau; inf where J
    is singular."""
    out = np.full(J.shape[:1] + (2,), np.inf)
    det = J[:, 0, 0] * J[:, 1, 1] - J[:, 0, 1] * J[:, 1, 0]
    ok = np.isfinite(det) & (det != 0)
    tau = np.broadcast_to(tau, out.shape)
    # J^T = [[a, c], [b, d]] for J = [[a, b], [c, d]]; its inverse is [[d, -c], [-b, a]] / det
    a, b, c, d = J[ok, 0, 0], J[ok, 0, 1], J[ok, 1, 0], J[ok, 1, 1]
    out[ok, 0] = (d * tau[ok, 0] - c * tau[ok, 1]) / det[ok]
    out[ok, 1] = (-b * tau[ok, 0] + a * tau[ok, 1]) / det[ok]
    return out


def held(J: Array, tau: Tuple[float, float], rating: float) -> Tuple[Array, npt.NDArray[Any]]:
    """The largest share s of the joint torque pair tau that cranks within +-rating give at each pose
    (1 = exactly the pair; NaN where J is not finite), and the limb (1 or 2) whose crank limits it."""
    t = np.abs(crank_needs(J, np.array(tau, dtype=float)))
    worst = np.max(t, axis=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        share = np.where(np.isfinite(J).all(axis=(1, 2)), rating / worst, np.nan)
    return share, 1 + np.argmax(t, axis=1)


def speed_limb(J: Array, axis: int) -> npt.NDArray[np.intp]:
    """The limb whose crank turns fastest for a pure joint speed about axis (0 pitch, 1 roll)."""
    limb: npt.NDArray[np.intp] = 1 + np.argmax(np.abs(J[:, :, axis]), axis=1)
    return limb


def value(key: str, p: Poses, target: Target, pair: int = 0) -> Tuple[Array, npt.NDArray[Any], str]:
    """The value of one requirement at each pose (NaN where it does not exist: unreached, singular
    J), the limb that sets it there, and the limit."""
    if key.startswith("torque") and key != COMBINED:
        axis = ("pitch", "roll").index(key.split("_")[1])
        tau = (1.0, 0.0) if axis == 0 else (0.0, 1.0)
        share, limb = held(p.J, tau, target.torque_rating)
        return share, limb, "crank torque"
    if key == COMBINED:
        share, limb = held(p.J, target.combined[pair], target.torque_rating)
        return share, limb, "crank torque"
    if key.startswith("speed"):
        axis = ("pitch", "roll").index(key.split("_")[1])
        with np.errstate(divide="ignore", invalid="ignore"):
            speed = target.speed_rating / np.max(np.abs(p.J[:, :, axis]), axis=1)
        return speed, speed_limb(p.J, axis), "crank speed"
    return p.sine, np.zeros(len(p.q), dtype=np.int64), "singularity"


# ---- The verdict ----

def _pose(q: Array) -> List[float]:
    return [float(q[0]), float(q[1])]


def _reach_limb(status: int) -> int:
    name = Status(status).name
    return 1 if "LIMB1" in name else 2 if "LIMB2" in name else 0


def _failure(p: Poses, k: int) -> Dict[str, Any]:
    """Why pose k fails every target: not reached, or the exact estimate not OK there."""
    if p.status[k] != Status.OK:
        return {"pose": _pose(p.q[k]), "limb": _reach_limb(int(p.status[k])), "limit": "reach",
                "why": Status(int(p.status[k])).name}
    why = Status(int(p.exact[k])).name if p.exact[k] != Status.OK else "ANOTHER_POSE"
    return {"pose": _pose(p.q[k]), "limb": 0, "limit": "singularity" if p.exact[k] == Status.SINGULAR else
            "exact estimate", "why": why}


def _worst_failing(p: Poses, shape: Optional[Tuple[int, int]]) -> Optional[int]:
    """The failing pose deepest inside the failing region (a grid's), or the first failing pose."""
    bad = (p.status != Status.OK) | ~p.back
    if not bad.any():
        return None
    if shape is None:
        return int(np.argmax(bad))
    from scipy.ndimage import distance_transform_edt  # type: ignore[import-untyped,unused-ignore]
    depth = distance_transform_edt(bad.reshape(shape)).ravel()
    return int(np.argmax(depth))


def verdict(geometry: Geometry, target: Target, n_pitch: int, n_roll: int,
            workers: Optional[int] = None, legs: Tuple[Leg, ...] = LEGS,
            stated: Optional[Tuple[str, ...]] = None) -> Dict[str, Any]:
    """Per leg, a row per target: ``{"target", "required", "value", "met", "margin", "pose", "limb",
    "limit", "unit"}``; ``met`` is None where nothing is required (the weakest value is stated all
    the same), value None where a pose fails. And ``met``: whether every target is met on every
    leg judged (both by default; a design search over one leg's lengths judges that leg).
    ``stated``: the keys whose weakest value is stated where nothing is required of them (every
    key's by default; a search states only its objectives', each a search between grid points)."""
    out: Dict[str, Any] = {"target": target.describe(), "legs": {}}
    for leg in legs:
        out["legs"][leg] = _leg_verdict(leg, geometry, target, n_pitch, n_roll, workers, stated)
    out["met"] = all(row["met"] is not False for leg in legs for row in out["legs"][leg])
    return out


def _leg_verdict(leg: Leg, geometry: Geometry, target: Target, n_pitch: int, n_roll: int,
                 workers: Optional[int], stated: Optional[Tuple[str, ...]] = None) -> List[Dict[str, Any]]:
    if target.box is not None:
        p_axis, r_axis = grid(target.box[0], target.box[1], n_pitch, n_roll)
        q = rows(p_axis, r_axis)
        shape: Optional[Tuple[int, int]] = (n_pitch, n_roll)
    else:
        q = np.array(target.poses, dtype=float)
        shape = None
    p = at(leg, geometry, q, workers)
    result: List[Dict[str, Any]] = []
    failing = _worst_failing(p, shape)
    # reach: on a box, also between grid points (the reached area, its edges bisected)
    reach_row: Dict[str, Any] = {"target": "reach", "required": 1.0, "unit": "share of the range"}
    if shape is not None:
        box_area = (target.box[0][1] - target.box[0][0]) * (target.box[1][1] - target.box[1][0])  # type: ignore[index]
        area = reached_area(leg, geometry, p_axis, r_axis, (p.status == Status.OK).reshape(shape))
        share = min(1.0, area / box_area)
        lost = box_area - area > 1e-9 * box_area
    else:
        share = float(np.mean(p.status == Status.OK))
        lost = share < 1
    reached_everywhere = not lost and not (p.status != Status.OK).any()
    reach_row.update(value=share, met=reached_everywhere, margin=share - 1.0)
    if not reached_everywhere:
        k = int(np.argmax(p.status != Status.OK)) if (p.status != Status.OK).any() else None
        if failing is not None and p.status[failing] != Status.OK:
            k = failing
        reach_row.update(_failure(p, k) if k is not None else
                         {"pose": None, "limb": 0, "limit": "reach", "why": "between grid points"})
    else:
        reach_row.update(pose=None, limb=0, limit="reach", why=None)
    result.append(reach_row)
    exact_bad = (p.status == Status.OK) & ~p.back
    # over the poses reached (those that are not fail on reach above)
    returned = float(np.mean(p.back[p.status == Status.OK])) if (p.status == Status.OK).any() else 0.0
    exact_row: Dict[str, Any] = {"target": "exact estimate", "required": 1.0, "unit": "share of the poses reached",
                                 "value": returned, "met": not exact_bad.any(), "margin": returned - 1.0}
    exact_row.update(_failure(p, int(np.argmax(exact_bad))) if exact_bad.any() else
                     {"pose": None, "limb": 0, "limit": "exact estimate", "why": None})
    result.append(exact_row)
    everywhere = reached_everywhere and not exact_bad.any()
    keys = [k for k in REQUIRED if stated is None or k in stated or k in target.required] + \
        [(COMBINED, j) for j in range(len(target.combined))]
    for item in keys:
        key, pair = (item, 0) if isinstance(item, str) else item
        need = target.required.get(key) if key != COMBINED else 1.0
        unit = REQUIRED[key][1] if key != COMBINED else "share of the pair"
        values, limbs, limit = value(key, p, target, pair)
        name = key if key != COMBINED else f"{COMBINED}[{pair}]"
        row: Dict[str, Any] = {"target": name, "required": need, "unit": unit, "limit": limit, "why": None}
        if key == COMBINED:
            row["pair"] = list(target.combined[pair])
        if not everywhere:
            row.update(value=None, margin=None, met=False if need is not None else None,
                       **_failure(p, failing if failing is not None else 0))
            result.append(row)
            continue
        worst, pose = _least(values, q, shape, p_axis if shape else None, r_axis if shape else None, target,
                             lambda x: value(key, at(leg, geometry, x, 1, False), target, pair)[0])
        k_limb = value(key, at(leg, geometry, pose[None, :], 1, False), target, pair)[1][0]
        row.update(value=worst, pose=_pose(pose), limb=int(k_limb),
                   met=None if need is None else bool(worst >= need),
                   margin=None if need is None else worst - need)
        result.append(row)
    return result


def _least(values: Array, q: Array, shape: Optional[Tuple[int, int]], p_axis: Optional[Array],
           r_axis: Optional[Array], target: Target, f: Callable[[Array], Array]) -> Tuple[float, Array]:
    """The least of values over the poses, searched between grid points on a box."""
    if shape is None or p_axis is None or r_axis is None or target.box is None:
        k = int(np.nanargmin(values))
        return float(values[k]), q[k]
    best, pose = refine_grid_maximum(lambda x: -f(x), p_axis, r_axis, -values.reshape(shape),
                                     target.box[0], target.box[1])
    k = int(np.nanargmin(values))
    if values[k] < -best:  # the grid's own least, should the search not better it
        return float(values[k]), q[k]
    return -best, pose
