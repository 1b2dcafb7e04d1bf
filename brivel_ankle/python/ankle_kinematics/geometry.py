"""Both legs' lengths, in mm, by the attribute names the package's functions read (``BC_l`` ...
``AB_l``, ``BC_r`` ... ``AB_r``): from a mapping, a TOML or JSON file or a ``funcDaltrans``,
validated, and written back to TOML. A name without its leg's suffix sets both legs; lengths not
given keep the transform's defaults. Every ``geometry=`` of the package takes one."""

from __future__ import annotations

import json
import math
import numbers
import os
import sys
from typing import Any, Dict, Mapping, Optional, Tuple

from . import _core

if sys.version_info >= (3, 11):
    import tomllib
else:  # the same parser, before it joined the standard library
    import tomli as tomllib

LENGTHS: Tuple[str, ...] = tuple(_core.LENGTHS)
"""The six lengths of a leg: BC, OA1, OA2, C1P1, C2P2, AB."""
SUFFIX: Dict[str, str] = {"left": "_l", "right": "_r"}
NAMES: Tuple[str, ...] = tuple(name + SUFFIX[leg] for leg in ("left", "right") for name in LENGTHS)
"""Every attribute a geometry has, left leg first."""
FORMATS = {".toml": "TOML", ".json": "JSON"}


class GeometryError(ValueError):
    """Input that does not describe a geometry; its message is one line that names the input."""


def _length(name: str, value: Any, where: str, text: bool) -> float:
    """value as a length in mm (a real number, or a numeral where the input is text), or a
    GeometryError naming it."""
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, str) if text else numbers.Real):
        raise GeometryError(f"{where}: {name} must be a length in mm, not {value!r}")
    try:
        number = float(value)
    except (ValueError, OverflowError):
        raise GeometryError(f"{where}: {name} must be a length in mm, not {value!r}") from None
    if not math.isfinite(number) or number <= 0:
        raise GeometryError(f"{where}: {name} must be finite and positive, not {value!r}")
    return number


def _attributes(name: str, where: str) -> Tuple[str, ...]:
    """The attributes a name sets: itself, or both legs' for a name without a suffix."""
    if name in NAMES:
        return (name,)
    if name in LENGTHS:
        return tuple(name + suffix for suffix in SUFFIX.values())
    raise GeometryError(f"{where}: unknown length {name!r}; the names are {', '.join(NAMES)} "
                        f"(or {', '.join(LENGTHS)} for both legs)")


class Geometry:
    """Both legs' lengths (mm), read by the package's functions as attributes (``geometry=``).

    ``Geometry()`` is the transform's default geometry; ``Geometry({"C1P1": 291, "BC_r": 36})``
    changes the lengths it names (both legs for a name without ``_l``/``_r``). A value must be a real
    number, finite and positive; anything else is a ``GeometryError`` (a ``ValueError``) whose one
    line names it. Immutable: ``changed`` and ``updated`` return new ones.
    """

    __slots__ = ("_lengths",)
    _lengths: Dict[str, float]

    def __init__(self, lengths: Optional[Mapping[str, Any]] = None, *, where: str = "geometry",
                 text: bool = False) -> None:
        values = {name: float(_core.DEFAULT_GEOMETRY[name[:-2]]) for name in NAMES}
        if lengths is not None:
            if not isinstance(lengths, Mapping):
                raise GeometryError(f"{where}: must be a table of names and lengths in mm, "
                                    f"not {type(lengths).__name__}")
            for name, value in lengths.items():
                for attribute in _attributes(str(name), where):
                    values[attribute] = _length(str(name), value, where, text)
        object.__setattr__(self, "_lengths", values)

    # -- ways to make one --

    @classmethod
    def load(cls, path: "str | os.PathLike[str]") -> "Geometry":
        """The lengths of a TOML (``.toml``) or JSON (``.json``) file, either case: a table of names
        and lengths in mm, at least one."""
        where = f"--geometry {os.fspath(path)}"
        kind = FORMATS.get(os.path.splitext(os.fspath(path))[1].lower())
        if kind is None:
            raise GeometryError(f"{where}: must be a .toml or .json file")
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise GeometryError(f"{where}: cannot read it ({e.strerror})") from None
        try:
            text = data.decode("utf-8")
            values = tomllib.loads(text) if kind == "TOML" else json.loads(text)
        except (UnicodeDecodeError, tomllib.TOMLDecodeError, json.JSONDecodeError) as e:
            raise GeometryError(f"{where}: not valid {kind} ({e})") from None
        if not isinstance(values, dict):
            raise GeometryError(f"{where}: must hold a table of names and lengths in mm")
        if not values:
            raise GeometryError(f"{where}: names no length; the default geometry is Geometry() or 'default'")
        return cls(values, where=where)

    @classmethod
    def of(cls, source: Any) -> "Geometry":
        """A Geometry from any of: None or ``"default"`` (the default lengths), a Geometry, a path to
        a TOML or JSON file, a mapping of names to lengths, or any object with the twelve attributes
        (a ``funcDaltrans``)."""
        if source is None or (isinstance(source, str) and source == "default"):
            return cls()
        if isinstance(source, Geometry):
            return source
        if isinstance(source, (str, os.PathLike)):
            return cls.load(source)
        if isinstance(source, Mapping):
            return cls(source)
        missing = [name for name in NAMES if not hasattr(source, name)]
        if missing:
            raise GeometryError(f"geometry: {type(source).__name__} has no {', '.join(missing)}")
        return cls({name: getattr(source, name) for name in NAMES})

    def updated(self, values: Mapping[str, Any], where: str = "geometry", text: bool = False) -> "Geometry":
        """A copy with the lengths of values set (names as in a file; numerals too where ``text``)."""
        given = Geometry(values, where=where, text=text)
        named = {a for name in values for a in _attributes(str(name), where)}
        return Geometry({**self._lengths, **{a: given._lengths[a] for a in named}})

    def changed(self, name: str, by: float) -> "Geometry":
        """A copy with one length (a full attribute name) longer by ``by`` mm."""
        return Geometry({**self._lengths, name: self._lengths[name] + by})

    # -- reading it --

    @property
    def lengths(self) -> Dict[str, float]:
        """Every length by attribute name, left leg first (a copy)."""
        return dict(self._lengths)

    def leg(self, leg: str) -> Tuple[float, ...]:
        """The six lengths of one leg (``"left"`` or ``"right"``) in the order of ``LENGTHS``."""
        return tuple(self._lengths[name + SUFFIX[leg]] for name in LENGTHS)

    def differences(self) -> Dict[str, float]:
        """The lengths that differ from the default geometry, by name."""
        default = Geometry()._lengths
        return {name: value for name, value in self._lengths.items() if value != default[name]}

    def to_toml(self) -> str:
        """Every length as TOML, one ``NAME = MM`` line each, which ``load`` reads back to an equal
        Geometry (the shortest decimal that rounds to each length)."""
        lines = ["# ankle geometry: lengths in mm, by the attribute names of ankle_kinematics.Geometry"]
        lines += [f"{name} = {value!r}" for name, value in self._lengths.items()]
        return "\n".join(lines) + "\n"

    def save(self, path: "str | os.PathLike[str]") -> None:
        """Writes ``to_toml()`` to path (written beside it and renamed, so a reader never sees half)."""
        target = os.fspath(path)
        partial = f"{target}.{os.getpid()}.partial"
        with open(partial, "w", encoding="utf-8") as f:
            f.write(self.to_toml())
        os.replace(partial, target)

    def __getattr__(self, name: str) -> float:
        try:
            return object.__getattribute__(self, "_lengths")[name]  # type: ignore[no-any-return]
        except KeyError:
            raise AttributeError(f"Geometry has no length {name!r}") from None

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError("a Geometry is immutable: use changed() or updated()")

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Geometry) and self._lengths == other._lengths

    def __hash__(self) -> int:
        return hash(tuple(self._lengths.values()))

    def __repr__(self) -> str:
        return f"Geometry({self.differences()!r})"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Geometry, (self._lengths,))


def mirrored(geometry: Geometry) -> bool:
    """Whether both legs have the same lengths, so that the right leg is the left one mirrored (its
    foot points and pivots are the left's mirror images) and its numbers are the left's."""
    return all(geometry.lengths[name + SUFFIX["left"]] == geometry.lengths[name + SUFFIX["right"]] for name in LENGTHS)
