"""Geometry is ankle_kinematics.Description by its older name (see description.pyi)."""

from .description import FORMATS as FORMATS, LENGTHS as LENGTHS, NAMES as NAMES, SUFFIX as SUFFIX
from .description import Description as Geometry, DescriptionError as GeometryError

__all__ = ["FORMATS", "LENGTHS", "NAMES", "SUFFIX", "Geometry", "GeometryError", "mirrored"]

def mirrored(geometry: Geometry) -> bool:
    """Whether both legs have the same lengths (the right leg the left one mirrored)."""
