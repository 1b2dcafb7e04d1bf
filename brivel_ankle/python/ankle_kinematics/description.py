"""The built robot's ankles in one description: both legs' twelve lengths (mm), each crank motor's
encoder sign and offset (the motor reads ``offset + sign * qP``), each leg's joint limits (the
exact estimate's range) and, where known, each crank's torque and speed limits. Calibration writes
it, every tool of the package reads it (``geometry=`` takes one), and so does the ROS node.

The file (docs/ankle_description.md) is TOML, or JSON with the same structure: ``format = 1``,
then a table per leg, ``[left]`` and ``[right]``, of scalar numbers and two-element arrays; every
key optional. A file of lengths alone (``OA1_l = 291.2`` or ``OA1 = 291.2`` at the top, no
``format``), as the package wrote before, still reads, with defaults for the rest.
"""

from __future__ import annotations

import json
import math
import numbers
import os
import sys
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from . import _core

if sys.version_info >= (3, 11):
    import tomllib
else:  # the same parser, before it joined the standard library
    import tomli as tomllib

FORMAT: int = 1
"""The format number this package writes, and the newest it reads."""
LENGTHS: Tuple[str, ...] = tuple(_core.LENGTHS)
"""The six lengths of a leg: BC, OA1, OA2, C1P1, C2P2, AB."""
SUFFIX: Dict[str, str] = {"left": "_l", "right": "_r"}
NAMES: Tuple[str, ...] = tuple(name + SUFFIX[leg] for leg in ("left", "right") for name in LENGTHS)
"""Every length attribute a description has, left leg first."""
RANGES: Tuple[str, ...] = ("pitch_range", "roll_range")
CRANKS: Tuple[str, ...] = ("crank1", "crank2")
LIMITS: Tuple[str, ...] = ("torque_limit", "speed_limit")
KEYS: Tuple[str, ...] = (LENGTHS + RANGES + tuple(f"{c}_{k}" for c in CRANKS for k in ("sign", "offset"))
                         + tuple(f"{c}_{k}" for c in CRANKS for k in LIMITS))
"""The keys of a leg's table, in the order they are written."""
FORMATS = {".toml": "TOML", ".json": "JSON"}
JOINT_RANGE: Tuple[Tuple[float, float], Tuple[float, float]] = _core.JOINT_RANGE

# What each group of a leg's table is, written above it in a file.
_HEADINGS = {
    "length": "lengths, mm",
    "range": "joint limits, rad: [lower, upper]; the exact estimate's range",
    "crank": "crank motors: the motor reads offset + sign * qP (qP: the crank's actuator position, rad)",
    "limit": "optional, per crank: N·m and rad/s",
}


def _group(key: str) -> str:
    if key in LENGTHS:
        return "length"
    if key in RANGES:
        return "range"
    return "limit" if key.endswith("_limit") else "crank"

Range = Tuple[Tuple[float, float], Tuple[float, float]]


class DescriptionError(ValueError):
    """Input that does not describe the ankles; its message is one line that names the input and key."""


def _number(value: Any, text: bool) -> Optional[float]:
    """value as a float where it is a real number (a numeral too where text), else None."""
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, str) if text else numbers.Real):
        return None
    try:
        return float(value)
    except (ValueError, OverflowError):
        return None


def _length(name: str, value: Any, where: str, text: bool) -> float:
    number = _number(value, text)
    if number is None:
        raise DescriptionError(f"{where}: {name} must be a length in mm, not {value!r}")
    if not math.isfinite(number) or number <= 0:
        raise DescriptionError(f"{where}: {name} must be finite and positive, not {value!r}")
    return number


def _range(name: str, value: Any, where: str) -> Tuple[float, float]:
    pair = [_number(v, False) for v in value] if isinstance(value, (list, tuple)) and len(value) == 2 else [None]
    if any(v is None for v in pair):
        raise DescriptionError(f"{where}: {name} must be [lower, upper] in rad, not {value!r}")
    lo, hi = pair  # type: ignore[misc]
    if not (math.isfinite(lo) and math.isfinite(hi) and -math.pi <= lo < hi <= math.pi and lo <= 0 <= hi):
        raise DescriptionError(f"{where}: {name} must be finite, lower below upper, hold 0 and lie within "
                               f"[-pi, pi], not {value!r}")
    return (lo, hi)


def _crank_value(key: str, value: Any, where: str, name: str) -> float:
    number = _number(value, False)
    kind = key.split("_", 1)[1]
    if kind == "sign":
        if number not in (1.0, -1.0):
            raise DescriptionError(f"{where}: {name} must be 1.0 or -1.0, not {value!r}")
    elif kind == "offset":
        if number is None or not math.isfinite(number):
            raise DescriptionError(f"{where}: {name} must be a finite number of rad, not {value!r}")
    elif number is None or not math.isfinite(number) or number <= 0:
        unit = "N·m" if kind == "torque_limit" else "rad/s"
        raise DescriptionError(f"{where}: {name} must be finite and positive ({unit}), not {value!r}")
    return float(number)  # type: ignore[arg-type]


def _defaults() -> Dict[str, Any]:
    """A leg's values beside its lengths, as a description without them has them."""
    (p0, p1), (r0, r1) = JOINT_RANGE
    return {"pitch_range": (float(p0), float(p1)), "roll_range": (float(r0), float(r1)),
            "crank1_sign": 1.0, "crank1_offset": 0.0, "crank2_sign": 1.0, "crank2_offset": 0.0}


def _attributes(name: str, where: str) -> Tuple[str, ...]:
    """The length attributes a name sets: itself, or both legs' for a name without a suffix."""
    if name in NAMES:
        return (name,)
    if name in LENGTHS:
        return tuple(name + suffix for suffix in SUFFIX.values())
    raise DescriptionError(f"{where}: unknown length {name!r}; the names are {', '.join(NAMES)} "
                           f"(or {', '.join(LENGTHS)} for both legs)")


class Description:
    """The built robot's ankles: lengths, crank signs and offsets, joint limits, motor limits.

    ``Description()`` is the transform's default geometry with signs 1, offsets 0, the default
    joint range (``JOINT_RANGE``) and no motor limits. ``Description({"C1P1": 291, "BC_r": 36})``
    changes the lengths it names (both legs for a name without ``_l``/``_r``); ``left=`` and
    ``right=`` take a leg's table as a file has it (``{"crank2_sign": -1.0, "pitch_range": [-1.2,
    0.8]}``). Every value is checked; anything wrong is a ``DescriptionError`` (a ``ValueError``)
    whose one line names the input and the key. Immutable: ``updated`` and ``changed`` return new
    ones. ``ankle_kinematics.Geometry`` is this type by its older name.
    """

    __slots__ = ("_lengths", "_legs")
    _lengths: Dict[str, float]
    _legs: Dict[str, Dict[str, Any]]

    def __init__(self, lengths: Optional[Mapping[str, Any]] = None, *, left: Optional[Mapping[str, Any]] = None,
                 right: Optional[Mapping[str, Any]] = None, where: str = "geometry", text: bool = False) -> None:
        values = {name: float(_core.DEFAULT_GEOMETRY[name[:-2]]) for name in NAMES}
        if lengths is not None:
            if not isinstance(lengths, Mapping):
                raise DescriptionError(f"{where}: must be a table of names and lengths in mm, "
                                       f"not {type(lengths).__name__}")
            for name, value in lengths.items():
                for attribute in _attributes(str(name), where):
                    values[attribute] = _length(str(name), value, where, text)
        legs = {}
        for leg, table in (("left", left), ("right", right)):
            legs[leg] = _defaults()
            if table is None:
                continue
            if not isinstance(table, Mapping):
                raise DescriptionError(f"{where}: [{leg}] must be a table of keys and values, not {table!r}")
            for key, value in table.items():
                name, label = str(key), f"[{leg}] {key}"
                if name in LENGTHS:
                    values[name + SUFFIX[leg]] = _length(label, value, where, text)
                elif name in RANGES:
                    legs[leg][name] = _range(label, value, where)
                elif name in KEYS:
                    legs[leg][name] = _crank_value(name, value, where, label)
                else:
                    raise DescriptionError(f"{where}: [{leg}] unknown key {name!r}; the keys are {', '.join(KEYS)}")
        object.__setattr__(self, "_lengths", values)
        object.__setattr__(self, "_legs", legs)

    # -- ways to make one --

    @classmethod
    def from_data(cls, data: Any, where: str = "description") -> "Description":
        """A description from a file's parsed contents: a table with ``format`` and the legs' tables,
        or (no ``format``) a table of lengths as the package wrote them before."""
        if not isinstance(data, dict):
            raise DescriptionError(f"{where}: must hold a table of names and lengths in mm")
        if "format" not in data:
            if not data:
                raise DescriptionError(f"{where}: names no length; the default geometry is Description() or 'default'")
            tables = [leg for leg in ("left", "right") if isinstance(data.get(leg), dict)]
            if tables:
                raise DescriptionError(f"{where}: has a [{tables[0]}] table but no format; a description starts "
                                       f"with format = {FORMAT}")
            return cls(data, where=where)
        number = data["format"]
        if isinstance(number, bool) or not isinstance(number, int) or number < 1:
            raise DescriptionError(f"{where}: format must be a whole number from 1, not {number!r}")
        if number > FORMAT:
            raise DescriptionError(f"{where}: format {number} is newer than this ankle_kinematics reads "
                                   f"(format {FORMAT}); update ankle_kinematics")
        unknown = [key for key in data if key not in ("format", "left", "right")]
        if unknown:
            raise DescriptionError(f"{where}: unknown key {unknown[0]!r}; a description has format, [left] and [right]")
        return cls(left=data.get("left", {}), right=data.get("right", {}), where=where)

    @classmethod
    def load(cls, path: "str | os.PathLike[str]", where: Optional[str] = None) -> "Description":
        """The description in a TOML (``.toml``) or JSON (``.json``) file, either case; messages start
        with ``where`` (default ``--geometry PATH``)."""
        where = f"--geometry {os.fspath(path)}" if where is None else where
        kind = FORMATS.get(os.path.splitext(os.fspath(path))[1].lower())
        if kind is None:
            raise DescriptionError(f"{where}: must be a .toml or .json file")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise DescriptionError(f"{where}: cannot read it ({e.strerror})") from None
        try:
            text = data.decode("utf-8")
            values = tomllib.loads(text) if kind == "TOML" else json.loads(text)
        except (UnicodeDecodeError, tomllib.TOMLDecodeError, json.JSONDecodeError) as e:
            raise DescriptionError(f"{where}: not valid {kind} ({e})") from None
        return cls.from_data(values, where)

    @classmethod
    def of(cls, source: Any) -> "Description":
        """A description from any of: None or ``"default"`` (the default one), a Description, a path
        to a TOML or JSON file, a mapping of names to lengths, or any object with the twelve length
        attributes (a ``funcDaltrans``; the rest default)."""
        if source is None or (isinstance(source, str) and source == "default"):
            return cls()
        if isinstance(source, Description):
            return source
        if isinstance(source, (str, os.PathLike)):
            return cls.load(source)
        if isinstance(source, Mapping):
            return cls(source)
        missing = [name for name in NAMES if not hasattr(source, name)]
        if missing:
            raise DescriptionError(f"geometry: {type(source).__name__} has no {', '.join(missing)}")
        return cls({name: getattr(source, name) for name in NAMES})

    def updated(self, values: Mapping[str, Any], where: str = "geometry", text: bool = False,
                leg: Optional[str] = None) -> "Description":
        """A copy with values set: lengths by name as in a file of lengths (numerals too where
        ``text``), or, with ``leg``, any keys of that leg's table."""
        if leg is not None:
            if leg not in SUFFIX:
                raise DescriptionError(f"{where}: leg must be 'left' or 'right', not {leg!r}")
            tables = {side: self.table(side) for side in SUFFIX}
            given = Description(**{leg: values}, where=where, text=text)  # type: ignore[arg-type]
            tables[leg].update(given.table(leg, only=values))
            return Description(left=tables["left"], right=tables["right"])
        given = Description(values, where=where, text=text)
        named = {a for name in values for a in _attributes(str(name), where)}
        return self._with({**self._lengths, **{a: given._lengths[a] for a in named}})

    def changed(self, name: str, by: float) -> "Description":
        """A copy with one length (a full attribute name) longer by ``by`` mm."""
        return self._with({**self._lengths, name: self._lengths[name] + by})

    def _with(self, lengths: Mapping[str, float]) -> "Description":
        out = Description(lengths)
        object.__setattr__(out, "_legs", {leg: dict(values) for leg, values in self._legs.items()})
        return out

    # -- reading it --

    @property
    def lengths(self) -> Dict[str, float]:
        """Every length by attribute name, left leg first (a copy)."""
        return dict(self._lengths)

    def leg(self, leg: str) -> Tuple[float, ...]:
        """The six lengths of one leg (``"left"`` or ``"right"``) in the order of ``LENGTHS``."""
        return tuple(self._lengths[name + SUFFIX[leg]] for name in LENGTHS)

    def joint_range(self, leg: str) -> Range:
        """The leg's joint limits, ((pitch lower, upper), (roll lower, upper)) in rad."""
        values = self._legs[leg]
        return (values["pitch_range"], values["roll_range"])

    def signs(self, leg: str) -> Tuple[float, float]:
        """Crank 1's and crank 2's encoder signs (1.0 or -1.0)."""
        return (self._legs[leg]["crank1_sign"], self._legs[leg]["crank2_sign"])

    def offsets(self, leg: str) -> Tuple[float, float]:
        """Crank 1's and crank 2's encoder offsets, rad: each motor's reading at actuator position 0."""
        return (self._legs[leg]["crank1_offset"], self._legs[leg]["crank2_offset"])

    def torque_limits(self, leg: str) -> Tuple[Optional[float], Optional[float]]:
        """Each crank's torque limit in N·m, None where the description gives none."""
        return (self._legs[leg].get("crank1_torque_limit"), self._legs[leg].get("crank2_torque_limit"))

    def speed_limits(self, leg: str) -> Tuple[Optional[float], Optional[float]]:
        """Each crank's speed limit in rad/s, None where the description gives none."""
        return (self._legs[leg].get("crank1_speed_limit"), self._legs[leg].get("crank2_speed_limit"))

    def to_motors(self, leg: str, qP: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """The motors' readings ``offset + sign * qP`` of actuator positions qP (..., 2), rad
        (velocities and torques carry the sign alone)."""
        return np.asarray(self.offsets(leg)) + np.asarray(self.signs(leg)) * np.asarray(qP, dtype=float)

    def from_motors(self, leg: str, readings: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """The actuator positions ``sign * (reading - offset)`` of motor readings (..., 2), rad."""
        return np.asarray(self.signs(leg)) * (np.asarray(readings, dtype=float) - np.asarray(self.offsets(leg)))

    def table(self, leg: str, only: Optional[Iterable[str]] = None) -> Dict[str, Any]:
        """The leg's table as a file has it, in the order of ``KEYS`` (the limits where given); its
        keys among ``only`` where given."""
        values = {name: self._lengths[name + SUFFIX[leg]] for name in LENGTHS}
        values.update({key: (list(v) if key in RANGES else v) for key, v in self._legs[leg].items()})
        keep = set(KEYS if only is None else only)
        return {key: values[key] for key in KEYS if key in values and key in keep}

    def differences(self) -> Dict[str, float]:
        """The lengths that differ from the default geometry, by name."""
        default = {name: float(_core.DEFAULT_GEOMETRY[name[:-2]]) for name in NAMES}
        return {name: value for name, value in self._lengths.items() if value != default[name]}

    # -- writing it --

    def to_toml(self, header: Sequence[str] = (), notes: Optional[Mapping[Tuple[str, str], str]] = None) -> str:
        """The description as a TOML file, which ``load`` reads back to an equal one (the shortest
        decimal of each number). ``header``: comment lines after the first; ``notes``: a comment
        after a value, by (leg, key), such as its standard error."""
        notes = notes or {}
        lines = ["# brivel ankle description: the built robot's ankles (ankle_kinematics.Description)"]
        lines += [f"# {line}" for line in header]
        lines.append(f"format = {FORMAT}")
        for leg in SUFFIX:
            lines += ["", f"[{leg}]"]
            group = None
            for key, value in self.table(leg).items():
                if _group(key) != group:
                    group = _group(key)
                    lines.append(f"# {_HEADINGS[group]}")
                text = f"[{value[0]!r}, {value[1]!r}]" if key in RANGES else repr(value)
                note = notes.get((leg, key))
                lines.append(f"{key} = {text}" + (f"  # {note}" if note else ""))
        return "\n".join(lines) + "\n"

    def to_json(self) -> str:
        """The description as a JSON file (no comments), which ``load`` reads back to an equal one."""
        return json.dumps({"format": FORMAT, **{leg: self.table(leg) for leg in SUFFIX}}, indent=2) + "\n"

    def save(self, path: "str | os.PathLike[str]", header: Sequence[str] = (),
             notes: Optional[Mapping[Tuple[str, str], str]] = None) -> None:
        """Writes ``to_json()`` to a ``.json`` path, ``to_toml(header, notes)`` otherwise (written
        beside it and renamed, so a reader never sees half)."""
        target = os.fspath(path)
        text = self.to_json() if target.lower().endswith(".json") else self.to_toml(header, notes)
        partial = f"{target}.{os.getpid()}.partial"
        try:
            with open(partial, "w", encoding="utf-8") as f:
                f.write(text)
            os.replace(partial, target)
        finally:
            if os.path.exists(partial):
                os.remove(partial)

    # -- an immutable value --

    def __getattr__(self, name: str) -> float:
        try:
            return object.__getattribute__(self, "_lengths")[name]  # type: ignore[no-any-return]
        except KeyError:
            raise AttributeError(f"Description has no length {name!r}") from None

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError("a Description is immutable: use changed() or updated()")

    def _key(self) -> Tuple[Any, ...]:
        return (tuple(self._lengths.items()),
                tuple(tuple(sorted(self._legs[leg].items())) for leg in SUFFIX))

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Description) and self._key() == other._key()

    def __hash__(self) -> int:
        return hash(self._key())

    def __repr__(self) -> str:
        extra: List[str] = []
        base = _defaults()
        for leg in SUFFIX:
            changed = {k: v for k, v in self._legs[leg].items() if base.get(k) != v}
            if changed:
                extra.append(f"{leg}={changed!r}")
        return f"Description({', '.join([repr(self.differences())] + extra)})"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (_rebuild, (self.table("left"), self.table("right")))


def _rebuild(left: Dict[str, Any], right: Dict[str, Any]) -> Description:
    return Description(left=left, right=right)
