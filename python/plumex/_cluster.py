"""A batch on a Dask cluster.

Before any work the cluster is asked whether it has workers, and every
worker whether it can import this package and load the three libraries,
and runs this version of it.  The feature set then goes to each worker once,
as a worker plugin (workers that join later get it from the scheduler), and
a task is a file name.  A bounded number of tasks is in flight, a few per
worker thread, and each result is released as soon as its rows are
written, so neither the scheduler nor the workers hold more than the tasks
in flight, however many images the batch has.

A task whose workers kept dying (Dask gives up after a few) gets a row with
the error; losing the scheduler stops the batch with the rows written so
far, for a later run to resume.
"""

from __future__ import annotations

import asyncio
import contextlib
import ctypes
import hashlib
import logging
import os
import pickle
import queue
import threading
import time

import numpy as np
from distributed import Client, KilledWorker
from distributed.diagnostics.plugin import WorkerPlugin

from . import __version__, _libraries, _rows
from ._table import WORKER_ENDED
from .errors import BatchStopped, ClusterUnfitError

_PER_THREAD = 2  # tasks in flight per worker thread
_REFRESH_SECONDS = 5.0  # how often the number of worker threads is asked again
_POLL_SECONDS = 0.2  # how often the driver looks at signals and the connection
_LOST_SECONDS = 10.0  # how long the scheduler may be unreachable
_TRY_SECONDS = 0.5  # the longest wait between two looks at signals while connecting

# Ran on every worker by value, so that it runs even where this package
# cannot be imported and then says so.
_PROBE = '''
def probe():
    try:
        from plumex import _cluster
    except BaseException as e:
        return {"error": "cannot import plumex (%s: %s)" % (type(e).__name__, e)}
    return _cluster.worker_probe()
'''


_KILLED = object()  # the rows of a task whose workers kept dying


def worker_probe() -> dict:
    """What a worker reports before the batch: its version and libraries."""
    try:
        libraries = _rows.library_provenance()
    except Exception as e:
        return {"error": f"cannot load the libraries ({type(e).__name__}: {e})"}
    return {"version": __version__, "libraries": libraries}


_prepared: dict = {}


def cluster_rows(path: str, token: str):
    """A task: the rows of one file, with the worker's prepared feature set."""
    prepared = _prepared.get(token)
    if prepared is None:
        raise RuntimeError("this worker has not set up the batch's feature set")
    extractor, conversion = prepared
    return _rows.process_file(path, extractor, conversion)


def cluster_produced_rows(reference, token: str, producer):
    """A task of another row producer (the objects of part of an image,
    say): its rows, with the worker's prepared feature set."""
    prepared = _prepared.get(token)
    if prepared is None:
        raise RuntimeError("this worker has not set up the batch's feature set")
    return producer.rows(reference, prepared[0])


class _HeapThresholds:
    """glibc's heap thresholds while batches run on a worker.

    Dask's nanny starts workers with MALLOC_TRIM_THRESHOLD_=65536, and a
    threshold given in the environment also fixes the mmap threshold at
    128 KiB: every plane of every image is then mapped afresh and faulted in
    page by page, and the default set on 256 x 256 takes 0.68 s instead of
    0.55 s.  While a batch's feature set is on the worker, blocks up to
    32 MiB come from the heap and 64 MiB of free heap may stay, the values
    glibc's own dynamic thresholds settle at for such images; the
    environment's values come back when the worker's last batch ends.  A
    worker whose environment fixes neither threshold is left alone."""

    _M_TRIM_THRESHOLD, _M_MMAP_THRESHOLD = -1, -3
    _DEFAULT = 128 * 1024
    _BATCH_MMAP, _BATCH_TRIM = 32 << 20, 64 << 20

    def __init__(self):
        self._lock = threading.Lock()
        self._batches = 0

    def batch_started(self) -> None:
        with self._lock:
            self._batches += 1
            if self._batches == 1:
                self._set(self._BATCH_MMAP, self._BATCH_TRIM)

    def batch_ended(self) -> None:
        with self._lock:
            self._batches = max(0, self._batches - 1)
            if self._batches == 0:
                self._set(self._from_environment("MALLOC_MMAP_THRESHOLD_"),
                          self._from_environment("MALLOC_TRIM_THRESHOLD_"))

    def _set(self, mmap: int, trim: int) -> None:
        if not self._fixed_by_environment():
            return
        mallopt = _mallopt()
        if mallopt is not None:
            mallopt(self._M_MMAP_THRESHOLD, mmap)
            mallopt(self._M_TRIM_THRESHOLD, trim)

    @staticmethod
    def _fixed_by_environment() -> bool:
        return any(name in os.environ for name in ("MALLOC_TRIM_THRESHOLD_", "MALLOC_MMAP_THRESHOLD_"))

    @classmethod
    def _from_environment(cls, name: str) -> int:
        try:
            return int(os.environ[name])
        except (KeyError, ValueError):
            return cls._DEFAULT


def _mallopt():
    """glibc's mallopt, or None where the C runtime has none."""
    try:
        mallopt = _libraries._c_runtime().mallopt
    except (OSError, AttributeError):
        return None
    mallopt.argtypes, mallopt.restype = [ctypes.c_int, ctypes.c_int], ctypes.c_int
    return mallopt


_heap = _HeapThresholds()


class FeatureSetPlugin(WorkerPlugin):
    """Prepares the batch's feature set once on each worker."""

    def __init__(self, feature_set, token, conversion=None):
        self.feature_set = feature_set
        self.token = token
        self.conversion = conversion

    def setup(self, worker):
        first = self.token not in _prepared
        _prepared[self.token] = (_rows.extractor(self.feature_set), self.conversion)
        if first:
            _heap.batch_started()

    def teardown(self, worker):
        if _prepared.pop(self.token, None) is not None:
            _heap.batch_ended()


def _probe_function():
    namespace = {"__name__": "plumex_cluster_probe"}
    exec(_PROBE, namespace)
    return namespace["probe"]


@contextlib.contextmanager
def _quiet_distributed():
    """Dask's own reports of a connection it lost (tracebacks, retries)
    stay off the terminal: the batch says in one line what happened."""
    names = [n for n in list(logging.root.manager.loggerDict) if n.split(".")[0] in ("distributed", "tornado")]
    names.append("asyncio")
    saved = {n: logging.getLogger(n).level for n in names}
    for n in names:
        logging.getLogger(n).setLevel(logging.CRITICAL + 1)
    try:
        yield
    finally:
        for n, level in saved.items():
            logging.getLogger(n).setLevel(level)


class _Client(Client):
    """A client that ends its event loop's thread when it cannot connect:
    a batch tries again in short attempts and must not leave a thread per
    attempt behind."""

    def __init__(self, *arguments, **options):
        try:
            super().__init__(*arguments, **options)
        except BaseException:
            with contextlib.suppress(Exception):
                self._loop_runner.stop()
            raise


class Cluster:
    """The batch's side of a Dask cluster: a client given, or one it opens
    to `scheduler` and closes again."""

    def __init__(self, client, scheduler, wait_for_workers: float, check_signals=lambda: None):
        """`check_signals()` is the batch's safe point: it raises once a
        signal came, and is called at least every half second while the
        cluster is being reached."""
        self._wait = float(wait_for_workers)
        self._own = client is None
        self._check_signals = check_signals
        self._quiet = contextlib.ExitStack()
        self._plugin_name = None
        if client is None:
            self._quiet.enter_context(_quiet_distributed())
            try:
                client = self._connect(scheduler)
            except BaseException:
                self._quiet.close()
                raise
        self.client = client
        self.address = client.scheduler.address if client.scheduler else str(scheduler)

    def _connect(self, scheduler):
        """A client of `scheduler`, tried again in short attempts until
        the time for it is up."""
        allowed = max(1.0, min(self._wait, 30.0))
        end = time.monotonic() + allowed
        while True:
            left = end - time.monotonic()
            try:
                return _Client(scheduler, timeout=max(0.1, min(left, _TRY_SECONDS)), set_as_default=False)
            except (OSError, TimeoutError) as e:
                self._check_signals()
                if left <= _TRY_SECONDS:
                    why = "" if str(e).startswith("Timed out") else f" ({e})"  # a timeout of the last attempt
                    raise ClusterUnfitError(f"cannot reach the Dask scheduler at {scheduler} within "
                                            f"{allowed:g} s{why}") from None

    def check(self, feature_set) -> dict:
        """Workers that can run the batch, or ClusterUnfitError saying what
        is missing; returns what the sidecar records of them."""
        self._wait_for_a_worker()
        try:
            reports = self.client.run(_probe_function(), on_error="return")
        except OSError as e:
            raise ClusterUnfitError(f"lost the Dask scheduler at {self.address} ({e})") from None
        problems = []
        for worker, report in sorted(reports.items()):
            if isinstance(report, BaseException):
                problems.append(f"{worker}: {type(report).__name__}: {report}")
            elif "error" in report:
                problems.append(f"{worker}: {report['error']}")
            elif report["version"] != __version__:
                problems.append(f"{worker}: runs plumex {report['version']}, this is {__version__}")
        if problems:
            raise ClusterUnfitError("Dask workers that cannot run the batch: " + "; ".join(problems))
        return {"cluster": {"scheduler": self.address,
                            "workers": {w: r["libraries"] for w, r in sorted(reports.items())}}}

    def _wait_for_a_worker(self) -> None:
        end = time.monotonic() + self._wait
        while True:
            left = end - time.monotonic()
            try:
                self.client.wait_for_workers(1, timeout=max(0.01, min(left, _TRY_SECONDS)))
                return
            except TimeoutError:
                self._check_signals()
                if left <= _TRY_SECONDS:
                    raise ClusterUnfitError(
                        f"the Dask scheduler at {self.address} has no workers after {self._wait:g} s; start some "
                        f"(dask-worker {self.address}) or wait longer (--wait-for-workers)") from None
            except OSError as e:
                raise ClusterUnfitError(f"lost the Dask scheduler at {self.address} ({e})") from None

    def results(self, todo, feature_set, stop, conversion=None, producer=None):
        """Yields (number, rows) as tasks finish, with at most a few tasks
        per worker thread in flight.  A task is a file name, or with a row
        `producer` (``_rows.FileRows``' protocol) its reference."""
        token = hashlib.sha256(pickle.dumps((feature_set, conversion))).hexdigest()[:16]
        self._plugin_name = f"plumex-feature-set-{token}"
        self.client.register_worker_plugin(FeatureSetPlugin(feature_set, token, conversion), name=self._plugin_name)
        finished: queue.SimpleQueue = queue.SimpleQueue()
        in_flight: dict = {}  # future key -> (number, path, future, tries)

        def submit(number, path, tries):
            if producer is None:
                future = self.client.submit(cluster_rows, path, token, pure=False)
            else:
                future = self.client.submit(cluster_produced_rows, path, token, producer, pure=False)
            in_flight[future.key] = (number, path, future, tries)
            future.add_done_callback(finished.put)

        tasks = iter(todo)
        more = True
        bound, refreshed = self._bound(), time.monotonic()
        lost_since = None
        try:
            while more or in_flight:
                if stop():
                    return
                while more and len(in_flight) < bound:
                    task = next(tasks, None)
                    if task is None:
                        more = False
                        break
                    submit(*task, tries=0)
                try:
                    future = finished.get(timeout=_POLL_SECONDS)
                except queue.Empty:
                    lost_since = self._check_connection(lost_since)
                    if time.monotonic() - refreshed > _REFRESH_SECONDS:
                        bound, refreshed = self._bound(), time.monotonic()
                    continue
                number, path, _, tries = in_flight.pop(future.key)
                rows = self._rows(future, stop)
                future.release()
                del future
                if rows is _KILLED and tries == 0:
                    # Dask blames every task of a worker that died; one more
                    # try tells the file that kills workers from its neighbours.
                    submit(number, path, tries=1)
                    continue
                if rows is _KILLED and producer is not None:
                    rows = producer.failed_rows(path, "Dask workers died running it")
                elif rows is _KILLED:
                    rows = [(path, 0, f"{WORKER_ENDED} (Dask workers died running it)", "",
                             np.full(feature_set.count, np.nan))]
                if rows is not None:
                    yield number, rows
        finally:
            pending = [entry[2] for entry in in_flight.values()]
            if pending and self.client.status == "running":
                with contextlib.suppress(Exception):
                    self.client.cancel(pending)
            in_flight.clear()

    def _rows(self, future, stop):
        """A finished task's rows, _KILLED when Dask gave up on it after
        its workers died, None when the batch stops meanwhile."""
        if future.status == "error":
            try:
                error = future.exception(timeout=10)
            except Exception as e:  # an exception Dask could not bring back
                error = e
            if isinstance(error, KilledWorker):
                return _KILLED
            raise _stopped(f"a Dask task failed ({type(error).__name__}: {error})")
        if future.status != "finished":
            raise _stopped(f"lost the Dask scheduler at {self.address}")
        while True:
            # Fetching may wait for a result computed again (its worker
            # died): keep an eye on signals meanwhile.
            try:
                return future.result(timeout=_POLL_SECONDS * 5)
            except TimeoutError:
                if stop():
                    return None
            except (OSError, asyncio.CancelledError):
                raise _stopped(f"lost the Dask scheduler at {self.address}") from None

    def worker_threads(self) -> int:
        try:
            return max(1, sum(self.client.nthreads().values()))
        except Exception:
            return 1

    def _bound(self) -> int:
        return max(4, _PER_THREAD * self.worker_threads())

    def _check_connection(self, lost_since):
        if self.client.status in ("running", "newly-created"):
            return None
        if lost_since is None:
            return time.monotonic()
        if time.monotonic() - lost_since > _LOST_SECONDS or self.client.status == "closed":
            raise _stopped(f"lost the Dask scheduler at {self.address}")
        return lost_since

    def close(self) -> None:
        if self._plugin_name and self.client.status == "running":
            with contextlib.suppress(Exception):
                self.client.unregister_worker_plugin(self._plugin_name)
        if self._own:
            with contextlib.suppress(Exception):
                self.client.close(timeout=2)
        self._quiet.close()


def _stopped(message: str):
    return BatchStopped(f"{message}; every row before is kept, run the same command again to resume")
