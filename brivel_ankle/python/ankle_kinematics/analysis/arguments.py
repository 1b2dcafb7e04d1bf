"""The argument parsing every command line shares: a parser whose errors are one line, and the types
of a positive number and a whole number within bounds, each naming the option in its error."""

from __future__ import annotations

import argparse
import math
from typing import NoReturn, Optional


class Parser(argparse.ArgumentParser):
    """argparse, with its errors in one line."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message}\n")


def positive(kind: str) -> "type":
    """The type of an option ``kind`` that takes a finite positive number."""
    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{kind} must be a number, not {text!r}") from None
        if not (math.isfinite(value) and value > 0):
            raise argparse.ArgumentTypeError(f"{kind} must be finite and positive, not {text!r}")
        return value
    return parse  # type: ignore[return-value]


def count(kind: str, least: int, most: Optional[int] = None) -> "type":
    """The type of an option ``kind`` that takes a whole number from least (to most)."""
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{kind} must be a whole number, not {text!r}") from None
        if value < least:
            raise argparse.ArgumentTypeError(f"{kind} must be at least {least}, not {text!r}")
        if most is not None and value > most:
            raise argparse.ArgumentTypeError(f"{kind} must be at most {most}, not {text!r}")
        return value
    return parse  # type: ignore[return-value]
