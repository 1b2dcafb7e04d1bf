"""The samples' reader: a CSV of pitch,roll,qP1,qP2 (joint positions and crank readings in rad), one
sample a line."""

from __future__ import annotations

import csv
from typing import Tuple

import numpy as np

from .model import Array, CalibrationError


def read_samples(path: str) -> Tuple[Array, Array]:
    """(qP, q) of a samples CSV; a CalibrationError naming the row that is not four numbers."""
    try:
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
    except (OSError, UnicodeDecodeError) as e:
        raise CalibrationError(f"samples {path}: cannot read it ({getattr(e, 'strerror', None) or e})") from None
    header = [c.strip() for c in rows[0]] if rows else []
    if header != ["pitch", "roll", "qP1", "qP2"]:
        raise CalibrationError(f"samples {path}: the first line must be pitch,roll,qP1,qP2, got {','.join(header)!r}")
    values = []
    for number, row in enumerate(rows[1:], start=2):
        try:
            if len(row) != 4:
                raise ValueError
            values.append([float(c) for c in row])
        except ValueError:
            raise CalibrationError(f"samples {path}: line {number} is not four numbers: {','.join(row)!r}") from None
    if not values:
        raise CalibrationError(f"samples {path}: holds no sample")
    a = np.array(values)
    return a[:, 2:], a[:, :2]
