"""Ending a command on SIGINT or SIGTERM with one line and the shell's usual status. SIGTERM is raised
in the main thread as an exception, so the command unwinds as on SIGINT: its pools end their
workers and its staging folder is removed on the way out."""

from __future__ import annotations

import argparse
import contextlib
import signal
import threading
from typing import Iterator


class Terminated(BaseException):
    """SIGTERM, raised in the main thread so that the command unwinds as on SIGINT."""


def _terminate(signum: int, frame: object) -> None:
    raise Terminated()


@contextlib.contextmanager
def ending_on_signals(p: argparse.ArgumentParser, out: str) -> Iterator[None]:
    """SIGINT and SIGTERM end the command with one line and the shell's usual status. By the time
    either arrives here as an exception, the workers are ended and the staging folder removed."""
    main_thread = threading.current_thread() is threading.main_thread()
    before = signal.signal(signal.SIGTERM, _terminate) if main_thread else None
    try:
        yield
    except (KeyboardInterrupt, Terminated) as e:
        signum = signal.SIGINT if isinstance(e, KeyboardInterrupt) else signal.SIGTERM
        p.exit(128 + signum, f"{p.prog}: stopped by {signum.name}; {out} is as it was\n")
    finally:
        if main_thread:
            signal.signal(signal.SIGTERM, before)
