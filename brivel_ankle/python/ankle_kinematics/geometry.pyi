"""Both legs' lengths (mm) by attribute name (BC_l ... AB_l, BC_r ... AB_r): from a mapping, a TOML or
JSON file or a funcDaltrans, validated, written back to TOML; every geometry= of the package takes one."""

import os
from typing import Any, Mapping

LENGTHS: tuple[str, ...]
"""The six lengths of a leg: BC, OA1, OA2, C1P1, C2P2, AB."""
SUFFIX: dict[str, str]
NAMES: tuple[str, ...]
"""Every attribute a geometry has, left leg first."""
FORMATS: dict[str, str]

class GeometryError(ValueError):
    """Input that does not describe a geometry; its message is one line that names the input."""

class Geometry:
    """Both legs' lengths (mm); Geometry() is the default geometry, Geometry({"C1P1": 291}) changes the
    lengths it names (both legs without _l/_r). Invalid input raises GeometryError. Immutable."""

    BC_l: float
    OA1_l: float
    OA2_l: float
    C1P1_l: float
    C2P2_l: float
    AB_l: float
    BC_r: float
    OA1_r: float
    OA2_r: float
    C1P1_r: float
    C2P2_r: float
    AB_r: float
    def __init__(self, lengths: Mapping[str, Any] | None = None, *, where: str = "geometry", text: bool = False) -> None: ...
    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> Geometry:
        """The lengths of a .toml or .json file (either case): a table of names and lengths in mm."""
    @classmethod
    def of(cls, source: Any) -> Geometry:
        """From None/"default", a Geometry, a file path, a mapping or an object with the twelve attributes."""
    def updated(self, values: Mapping[str, Any], where: str = "geometry", text: bool = False) -> Geometry:
        """A copy with the lengths of values set."""
    def changed(self, name: str, by: float) -> Geometry:
        """A copy with one length (a full attribute name) longer by by mm."""
    @property
    def lengths(self) -> dict[str, float]:
        """Every length by attribute name, left leg first (a copy)."""
    def leg(self, leg: str) -> tuple[float, ...]:
        """The six lengths of one leg in the order of LENGTHS."""
    def differences(self) -> dict[str, float]:
        """The lengths that differ from the default geometry."""
    def to_toml(self) -> str:
        """Every length as TOML, which load reads back to an equal Geometry."""
    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes to_toml() to path, whole."""
    def __getattr__(self, name: str) -> float: ...
    def __setattr__(self, name: str, value: Any) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

def mirrored(geometry: Geometry) -> bool:
    """Whether both legs have the same lengths (the right leg the left one mirrored)."""
