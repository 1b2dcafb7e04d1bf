"""Both legs' lengths by the names the package's functions read: ``Geometry`` is
``ankle_kinematics.Description`` by its older name (one type: the lengths, crank signs and offsets,
joint limits and motor limits of the built robot), kept for the code and files that say geometry."""

from .description import FORMATS, LENGTHS, NAMES, SUFFIX
from .description import Description as Geometry
from .description import DescriptionError as GeometryError

__all__ = ["FORMATS", "LENGTHS", "NAMES", "SUFFIX", "Geometry", "GeometryError", "mirrored"]


def mirrored(geometry: Geometry) -> bool:
    """Whether both legs have the same lengths, so that the right leg is the left one mirrored (its
    foot points and pivots are the left's mirror images) and its numbers are the left's."""
    return all(geometry.lengths[name + SUFFIX["left"]] == geometry.lengths[name + SUFFIX["right"]] for name in LENGTHS)
