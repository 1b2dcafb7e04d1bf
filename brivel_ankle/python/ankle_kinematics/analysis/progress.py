"""The progress bar of work longer than a second: tqdm's, in percent with a time estimate, on a
terminal only."""

from __future__ import annotations

from typing import Any, Optional

from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]


class _Tqdm(tqdm):  # type: ignore[misc,unused-ignore]  # tqdm ships no type hints
    monitor_interval = 0  # no thread of its own: the figures' workers are forked


class Bar:
    """tqdm's bar in percent with a time estimate, on a terminal only (none in a log), after a
    second; each step weighed by its cost."""

    def __init__(self, total: float, label: str, show: Optional[bool], **options: Any) -> None:
        self.scale = 100.0 / total if total > 0 else 0.0
        self.bar = _Tqdm(total=100, desc=label, unit="%", leave=False, bar_format=options.pop(
            "bar_format", "{l_bar}{bar}| {n:.0f}/{total:.0f}% [{elapsed}<{remaining}]"),
                         disable=None if show is None else not show, **{"delay": 1.0, **options})

    def step(self, cost: float = 1.0) -> None:
        self.bar.update(cost * self.scale)

    def close(self) -> None:
        self.bar.close()
