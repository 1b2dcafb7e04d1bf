"""A URDF of the ankles, made from a description (see the module's docstring)."""

from typing import Any, Optional, Sequence

__all__ = ["TRANSMISSION_PLUGIN", "HARDWARE_PLUGIN", "joint_names", "urdf", "main"]

TRANSMISSION_PLUGIN: str
HARDWARE_PLUGIN: str

def joint_names(leg: str, prefix: str = "") -> tuple: ...
def urdf(description: Any = None, legs: Sequence[str] = ..., prefix: str = "", name: str = "brivel_ankles",
         hardware: str = ...) -> str: ...
def main(argv: Optional[Sequence[str]] = None) -> int: ...
