"""Where evaluations run: forked processes on this machine's cores, or a Dask ``distributed``
cluster given its scheduler's address. Either way the results come back in the order of the
designs, each a pure function of its design, so a search is the same on any of them."""

from __future__ import annotations

from functools import partial
from typing import Any, Callable, List, Optional, Sequence

from .. import default_workers
from ..analysis.pool import parallel


class EngineError(ValueError):
    """A scheduler that cannot be reached; the message is the one line the command line prints."""


class Engine:
    """Maps a function over designs: ``map(f, items, done)`` returns f(item) for each, in order,
    calling done() as each finishes."""

    def __init__(self, workers: Optional[int] = None, scheduler: Optional[str] = None, timeout: float = 30.0) -> None:
        self.workers = workers or default_workers()
        self.scheduler = scheduler
        self.client: Any = None
        if scheduler is not None:
            try:
                from distributed import Client
            except ImportError:
                raise EngineError("--scheduler: the dask and distributed packages are not installed") from None
            try:
                self.client = Client(scheduler, timeout=timeout, set_as_default=False)
            except (OSError, TimeoutError, ValueError) as e:
                raise EngineError(f"--scheduler {scheduler}: cannot connect ({e})") from None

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
        except BaseException:
            self.client.cancel(futures)
            raise

    def close(self) -> None:
        if self.client is not None:
            self.client.close()
            self.client = None

    def __enter__(self) -> "Engine":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()
