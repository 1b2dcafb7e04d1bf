"""The geometry a report describes: the six lengths of each leg, in mm, by the attribute names the
package's functions read (``BC_l`` ... ``AB_l``, ``BC_r`` ... ``AB_r``), from a TOML or JSON file,
``NAME=MM`` settings or a mapping. A name without its leg's suffix sets both legs."""

from __future__ import annotations

import json
import math
import numbers
import os
import sys
from typing import Any, Dict, Iterable, Mapping, Optional

from .. import LEGS, _core

if sys.version_info >= (3, 11):
    import tomllib
else:  # the same parser, before it joined the standard library
    import tomli as tomllib

LENGTHS = tuple(_core.LENGTHS)
SUFFIX = {"left": "_l", "right": "_r"}
NAMES = tuple(name + SUFFIX[leg] for leg in LEGS for name in LENGTHS)
"""Every attribute a geometry has, left leg first."""


class GeometryError(ValueError):
    """Input that does not describe a geometry; its message is the one line the command line prints."""


class Geometry:
    """Both legs' lengths (mm), readable as attributes by the package's functions (``geometry=``)."""

    def __init__(self, lengths: Optional[Mapping[str, float]] = None) -> None:
        self.lengths: Dict[str, float] = {name: float(_core.DEFAULT_GEOMETRY[name[:-2]]) for name in NAMES}
        if lengths:
            self.lengths.update(lengths)

    def __getattr__(self, name: str) -> float:
        try:
            length: float = self.__dict__["lengths"][name]
            return length
        except KeyError:
            raise AttributeError(name) from None

    def changed(self, name: str, by: float) -> "Geometry":
        """A copy with one length (a full attribute name) longer by ``by`` mm."""
        return Geometry({**self.lengths, name: self.lengths[name] + by})

    def differences(self) -> Dict[str, float]:
        """The lengths that differ from the default geometry, by name."""
        default = Geometry().lengths
        return {name: value for name, value in self.lengths.items() if value != default[name]}

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Geometry) and self.lengths == other.lengths

    def __repr__(self) -> str:
        return f"Geometry({self.differences()!r})"


def _length(name: str, value: Any, where: str) -> float:
    """value as a length in mm, or a GeometryError naming it."""
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, str)):
        raise GeometryError(f"{where}: {name} must be a length in mm, not {value!r}")
    try:
        number = float(value)
    except ValueError:
        raise GeometryError(f"{where}: {name} must be a length in mm, not {value!r}") from None
    if not math.isfinite(number) or number <= 0:
        raise GeometryError(f"{where}: {name} must be finite and positive, not {value!r}")
    return number


def _names(name: str, where: str) -> Iterable[str]:
    """The attributes a name sets: itself, or both legs' for a name without a suffix."""
    if name in NAMES:
        return (name,)
    if name in LENGTHS:
        return tuple(name + SUFFIX[leg] for leg in LEGS)
    raise GeometryError(f"{where}: unknown length {name!r}; the names are {', '.join(NAMES)} "
                        f"(or {', '.join(LENGTHS)} for both legs)")


def updated(geometry: Geometry, values: Mapping[str, Any], where: str) -> Geometry:
    """geometry with the lengths of values (names as in a file) set."""
    lengths = dict(geometry.lengths)
    for name, value in values.items():
        for attribute in _names(str(name), where):
            lengths[attribute] = _length(str(name), value, where)
    return Geometry(lengths)


def load(path: str) -> Geometry:
    """The default geometry with the lengths of a TOML (``.toml``) or JSON file: a table/object of
    names and lengths in mm."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise GeometryError(f"--geometry {path}: cannot read it ({e.strerror})") from None
    try:
        values = tomllib.loads(data.decode("utf-8")) if path.endswith(".toml") else json.loads(data)
    except (UnicodeDecodeError, tomllib.TOMLDecodeError, json.JSONDecodeError) as e:
        kind = "TOML" if path.endswith(".toml") else "JSON"
        raise GeometryError(f"--geometry {path}: not valid {kind} ({e})") from None
    if not isinstance(values, dict):
        raise GeometryError(f"--geometry {path}: must hold a table of names and lengths in mm")
    return updated(Geometry(), values, f"--geometry {path}")


def setting(geometry: Geometry, text: str) -> Geometry:
    """geometry with one ``NAME=MM`` setting applied."""
    name, sep, value = text.partition("=")
    if not sep:
        raise GeometryError(f"--set {text}: must be NAME=MM")
    return updated(geometry, {name.strip(): value.strip()}, f"--set {text}")


def geometry_of(spec: Any) -> Geometry:
    """A Geometry from what the Python entry point accepts: None or "default" (the default lengths),
    a path to a TOML or JSON file, a mapping of names to lengths, a Geometry, or any object with the
    twelve attributes (a funcDaltrans)."""
    if spec is None or (isinstance(spec, str) and spec == "default"):
        return Geometry()
    if isinstance(spec, Geometry):
        return spec
    if isinstance(spec, (str, os.PathLike)):
        return load(os.fspath(spec))
    if isinstance(spec, Mapping):
        return updated(Geometry(), spec, "geometry")
    missing = [name for name in NAMES if not hasattr(spec, name)]
    if missing:
        raise GeometryError(f"geometry: {type(spec).__name__} has no {', '.join(missing)}")
    return updated(Geometry(), {name: getattr(spec, name) for name in NAMES}, "geometry")
