"""The built robot's ankles in one description: lengths (mm), crank encoder signs and offsets (a motor
reads offset + sign * qP), joint limits (rad) and crank torque and speed limits; load/save TOML and JSON,
validated, lossless (docs/ankle_description.md)."""

import os
from typing import Any, Iterable, Mapping, Sequence

import numpy as np
import numpy.typing as npt

FORMAT: int
"""The format number this package writes, and the newest it reads."""
LENGTHS: tuple[str, ...]
"""The six lengths of a leg: BC, OA1, OA2, C1P1, C2P2, AB."""
SUFFIX: dict[str, str]
NAMES: tuple[str, ...]
"""Every length attribute a description has, left leg first."""
RANGES: tuple[str, ...]
CRANKS: tuple[str, ...]
LIMITS: tuple[str, ...]
KEYS: tuple[str, ...]
"""The keys of a leg's table, in the order they are written."""
FORMATS: dict[str, str]
JOINT_RANGE: tuple[tuple[float, float], tuple[float, float]]

Range = tuple[tuple[float, float], tuple[float, float]]

class DescriptionError(ValueError):
    """Input that does not describe the ankles; its message is one line that names the input and key."""

class Description:
    """The built robot's ankles; Description() is the default one, Description({"C1P1": 291}) changes the
    lengths it names, left=/right= take a leg's table as a file has it. Invalid input raises
    DescriptionError. Immutable."""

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
    def __init__(self, lengths: Mapping[str, Any] | None = None, *, left: Mapping[str, Any] | None = None,
                 right: Mapping[str, Any] | None = None, where: str = "geometry", text: bool = False) -> None: ...
    @classmethod
    def from_data(cls, data: Any, where: str = "description") -> Description:
        """From a file's parsed contents (format and leg tables, or lengths alone)."""
    @classmethod
    def load(cls, path: str | os.PathLike[str], where: str | None = None) -> Description:
        """The description in a .toml or .json file."""
    @classmethod
    def of(cls, source: Any) -> Description:
        """From None/"default", a Description, a file path, a mapping of lengths or an object with the twelve lengths."""
    def updated(self, values: Mapping[str, Any], where: str = "geometry", text: bool = False,
                leg: str | None = None) -> Description:
        """A copy with lengths set, or with leg, any keys of that leg's table."""
    def changed(self, name: str, by: float) -> Description:
        """A copy with one length (a full attribute name) longer by by mm."""
    @property
    def lengths(self) -> dict[str, float]:
        """Every length by attribute name, left leg first (a copy)."""
    def leg(self, leg: str) -> tuple[float, ...]:
        """The six lengths of one leg in the order of LENGTHS."""
    def joint_range(self, leg: str) -> Range:
        """((pitch lower, upper), (roll lower, upper)) in rad."""
    def signs(self, leg: str) -> tuple[float, float]: ...
    def offsets(self, leg: str) -> tuple[float, float]: ...
    def torque_limits(self, leg: str) -> tuple[float | None, float | None]: ...
    def speed_limits(self, leg: str) -> tuple[float | None, float | None]: ...
    def to_motors(self, leg: str, qP: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """Motor readings offset + sign * qP."""
    def from_motors(self, leg: str, readings: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """Actuator positions sign * (reading - offset)."""
    def table(self, leg: str, only: Iterable[str] | None = None) -> dict[str, Any]:
        """The leg's table as a file has it."""
    def differences(self) -> dict[str, float]:
        """The lengths that differ from the default geometry."""
    def to_toml(self, header: Sequence[str] = (), notes: Mapping[tuple[str, str], str] | None = None) -> str:
        """As a TOML file that load reads back to an equal one."""
    def to_json(self) -> str:
        """As a JSON file that load reads back to an equal one."""
    def save(self, path: str | os.PathLike[str], header: Sequence[str] = (),
             notes: Mapping[tuple[str, str], str] | None = None) -> None:
        """Writes to_json() (.json) or to_toml() to path, whole."""
    def __getattr__(self, name: str) -> float: ...
    def __setattr__(self, name: str, value: Any) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __reduce__(self) -> tuple[Any, ...]: ...
