"""Jobs on a pool: threads for the package's batch functions, which release the interpreter lock, or
forked processes for jobs made of many small NumPy calls; results in the jobs' order, whatever the
number of workers, and nothing left running once the caller is stopped."""

from __future__ import annotations

import multiprocessing
import signal
import warnings
from concurrent.futures import ThreadPoolExecutor
from contextlib import contextmanager
from typing import Callable, Iterator, List, Optional, Sequence, TypeVar

T = TypeVar("T")


@contextmanager
def forking() -> Iterator[None]:
    """Forks without the interpreter's warning about threads: by the time a tool forks, its own
    thread pools have ended, and the threads left are the BLAS library's idle workers (NumPy starts
    them on import), which prepare themselves for a fork."""
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", r"This process .* is multi-threaded, use of fork\(\)", DeprecationWarning)
        yield


def _child() -> None:
    """A forked worker leaves SIGINT to its parent, which ends it, and ends at once on SIGTERM."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def _call(job: Callable[[], T]) -> T:
    return job()


def parallel(jobs: Sequence[Callable[[], T]], workers: int, done: Optional[Callable[[], None]] = None,
             processes: bool = False) -> List[T]:
    """The jobs' results in the jobs' order, run on up to ``workers`` threads, or forked processes
    for jobs made of many small NumPy calls, which hold the interpreter lock most of the time (the
    jobs and their results are pickled); done() after each. Should the caller be stopped (an error,
    SIGINT, SIGTERM), jobs not started are dropped and the processes ended before it goes on."""
    if workers <= 1 or (processes and "fork" not in multiprocessing.get_all_start_methods()):
        results = []
        for job in jobs:
            results.append(job())
            if done is not None:
                done()
        return results
    step = (lambda _: done()) if done is not None else None
    if processes:
        with forking():
            pool = multiprocessing.get_context("fork").Pool(min(workers, len(jobs)) or 1, initializer=_child)
        try:
            pending = [pool.apply_async(_call, (job,), callback=step) for job in jobs]
            results = [result.get() for result in pending]
            pool.close()
        except BaseException:
            pool.terminate()
            raise
        finally:
            pool.join()
        return results
    threads = ThreadPoolExecutor(max_workers=workers)
    try:
        futures = [threads.submit(job) for job in jobs]
        if step is not None:
            for future in futures:
                future.add_done_callback(step)
        return [future.result() for future in futures]
    finally:
        threads.shutdown(wait=True, cancel_futures=True)
