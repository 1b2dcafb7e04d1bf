"""Where evaluations run: forked processes on this machine's cores, or a Dask ``distributed``
cluster given its scheduler's address. Either way the results come back in the order of the
designs, each a pure function of its design, so a search is the same on any of them."""

from __future__ import annotations

import argparse
import asyncio
import concurrent.futures
import re
from functools import partial
from typing import Any, Callable, List, Optional, Sequence

from .. import default_workers
from ..analysis.pool import parallel


class EngineError(ValueError):
    """A scheduler that cannot be reached; the message is the one line the command line prints."""


CONNECT_TIMEOUT = 5.0
"""Seconds a scheduler has to answer before --scheduler is refused."""
_ADDRESS = re.compile(r"(tcp|tls)://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):([0-9]{1,5})")
# what a lost scheduler raises from a future: its connection closed (an OSError), a timeout, or the
# futures cancelled as the client gives them up
_LOST = (OSError, TimeoutError, asyncio.CancelledError, concurrent.futures.CancelledError)


def address(text: str) -> str:
    """--scheduler's type: tcp://HOST:PORT or tls://HOST:PORT, the port within 1..65535; checked here,
    so a malformed one is refused at once instead of by the client's connection timeout."""
    m = _ADDRESS.fullmatch(text)
    if m is None or not 0 < int(m.group(3)) < 65536:
        raise argparse.ArgumentTypeError(f"--scheduler must be tcp://HOST:PORT (or tls://), not {text!r}")
    return text


def _quiet() -> None:
    """Silences distributed's own logging (its reconnection attempts and their tracebacks): the
    command line says in one line what went wrong."""
    import logging
    for name in [n for n in logging.root.manager.loggerDict if n == "distributed" or n.startswith("distributed.")]:
        logging.getLogger(name).setLevel(logging.CRITICAL + 1)


class Engine:
    """Maps a function over designs: ``map(f, items, done)`` returns f(item) for each, in order,
    calling done() as each finishes. A scheduler that is malformed, does not answer within timeout
    seconds or is lost during a map is an EngineError; ``quiet`` silences distributed's logging (a
    command line's choice: it prints the one line)."""

    def __init__(self, workers: Optional[int] = None, scheduler: Optional[str] = None,
                 timeout: float = CONNECT_TIMEOUT, quiet: bool = False) -> None:
        self.workers = workers or default_workers()
        self.scheduler = scheduler
        self.client: Any = None
        if scheduler is not None:
            try:
                from distributed import Client
            except ImportError:
                raise EngineError("--scheduler: the dask and distributed packages are not installed") from None
            if quiet:
                _quiet()
            try:
                self.client = Client(scheduler, timeout=timeout, set_as_default=False)
            except (OSError, TimeoutError, ValueError) as e:
                raise EngineError(f"--scheduler {scheduler}: cannot connect ({type(e).__name__}; a scheduler "
                                  f"has {timeout:g} s to answer)") from None

    def describe(self) -> str:
        if self.client is not None:
            workers = len(self.client.scheduler_info().get("workers", {}))
            return f"Dask scheduler {self.scheduler} ({workers} workers)"
        return f"{self.workers} local process{'es' if self.workers != 1 else ''}"

    def map(self, f: Callable[[Any], Any], items: Sequence[Any], done: Optional[Callable[[], None]] = None) -> List[Any]:
        if self.client is None:
            return parallel([partial(f, item) for item in items], self.workers, done, processes=True)
        futures = self.client.map(f, list(items), pure=False)
        try:
            results = []
            for future in futures:  # in order: the bar lags the cluster by at most the slowest design
                results.append(future.result())
                if done is not None:
                    done()
            return results
        except _LOST as e:
            self._abandon()
            raise EngineError(f"--scheduler {self.scheduler}: the scheduler was lost during the search "
                              f"({type(e).__name__})") from None
        except BaseException:
            self.client.cancel(futures)
            raise

    def _abandon(self) -> None:
        """Closes a client whose scheduler is gone, without waiting on it."""
        client, self.client = self.client, None
        try:
            client.close(timeout=1)
        except Exception:  # nothing to say goodbye to: the line the command prints says why
            pass

    def close(self) -> None:
        if self.client is not None:
            self.client.close()
            self.client = None

    def __enter__(self) -> "Engine":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()
