"""Local worker processes for a batch.

Each worker process gets the feature set once, when it starts, and then
image references only: a task is a file name, a result is that file's rows.
The driver keeps at most two tasks with each worker, so that a worker never
waits for its next image, and reads results as they come.

Some failures end a worker process: a library's fatal allocation failure,
a crash, the kernel's out-of-memory killer, a `kill -9`.  Only the file the
worker was computing is then in doubt: the files queued behind it go to
other workers, the file itself is computed again in a process of its own,
and if that process ends too the file gets a row with the error.  The
worker is replaced and the batch goes on.

Workers die with the driver (Linux: the parent-death signal), ignore
SIGINT (a Ctrl-C reaches the whole process group; the driver decides), and
are ended by the driver when it stops early.
"""

from __future__ import annotations

import collections
import ctypes
import multiprocessing
import os
import selectors
import signal
import threading

_PER_WORKER = 2  # tasks queued with each worker
_PR_SET_PDEATHSIG = 1


class WorkerStartError(RuntimeError):
    """A worker process could not prepare the feature set (the original
    error is its cause)."""


def _die_with_parent() -> None:
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except (OSError, AttributeError):
        pass
    if os.getppid() == 1:  # the parent ended before the signal was set up
        os._exit(1)


def _worker_main(conn, feature_set, close_fds, compute) -> None:
    """A worker's life: prepare the feature set, then one file after the
    other until the driver sends None or goes away."""
    signal.set_wakeup_fd(-1)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    _die_with_parent()
    for fd in close_fds:
        try:
            os.close(fd)
        except OSError:
            pass
    try:
        prepared = compute.prepare(feature_set)
    except BaseException as e:  # reported to the driver, which stops the batch
        conn.send(("failed", e))
        return
    conn.send(("ready", None))
    while True:
        try:
            task = conn.recv()
        except (EOFError, OSError):
            return
        if task is None:
            return
        number, reference = task
        conn.send(("rows", (number, compute.rows(reference, prepared))))


def start_method() -> str:
    """Fork while this process has one thread: it starts fast, also from
    scripts without a ``__main__`` guard and from notebooks.  A process with
    other threads may fork while one of them holds a lock, so its workers
    start from a fresh server process instead."""
    return "fork" if threading.active_count() == 1 else "forkserver"


class _Slot:
    """One worker process and the tasks it holds, oldest first."""

    def __init__(self, process, conn, alone: bool):
        self.process = process
        self.conn = conn
        self.alone = alone  # computes one file that ended a worker, then retires
        self.tasks: collections.deque = collections.deque()
        self.ready = False
        self.given = False
        self.retiring = False


_START_FAILURES = 3  # workers in a row that end before they are ready


class LocalWorkers:
    """Runs `compute.rows(reference, prepared)` for every task in worker
    processes.  `compute` is a module-level object with
    ``prepare(feature_set)``, ``rows(reference, prepared)`` and
    ``failed_rows(reference, how)`` for a file whose process ended twice."""

    def __init__(self, workers: int, feature_set, compute, close_fds=(), wakeup_fd: int = -1):
        self._count = max(1, workers)
        self._feature_set = feature_set
        self._compute = compute
        method = start_method()
        # Only a forked worker has the driver's descriptors, at their numbers.
        self._close_fds = tuple(close_fds) if method == "fork" else ()
        self._wakeup_fd = wakeup_fd
        self._context = multiprocessing.get_context(method)
        self._slots: list[_Slot] = []
        self._selector = selectors.DefaultSelector()
        self._alone: collections.deque = collections.deque()  # files that ended a worker
        self._queued: collections.deque = collections.deque()  # files given back by a worker that ended
        self._tasks = iter(())
        self._exhausted = False
        self._start_failures = 0

    def results(self, tasks, stop):
        """Yields (number, rows) as files finish; `tasks` yields (number,
        reference); `stop()` is asked after every wake-up and ends the loop
        early when true.  It empties the wake-up pipe given to the workers
        (``_signals.SignalWatch.stopping``), which is written to when a
        signal comes."""
        self._tasks = iter(tasks)
        if self._wakeup_fd >= 0:
            self._selector.register(self._wakeup_fd, selectors.EVENT_READ)
        for _ in range(self._count):
            self._start(alone=False)
        while True:
            if stop():
                # Rows a worker finished before the stop are written too.
                for slot in list(self._slots):
                    yield from self._receive(slot)
                return
            self._feed_all()
            if not self._work_left():
                return
            ready = {key.fd for key, _ in self._selector.select()}
            for slot in list(self._slots):
                ended = slot.process.sentinel in ready
                if ended or slot.conn.fileno() in ready:
                    yield from self._receive(slot)
                if ended:
                    yield from self._ended(slot)

    def _work_left(self) -> bool:
        return not self._exhausted or bool(self._queued) or bool(self._alone) or any(s.tasks for s in self._slots)

    def _next_task(self):
        if self._queued:
            return self._queued.popleft()
        if not self._exhausted:
            task = next(self._tasks, None)
            if task is not None:
                return task
            self._exhausted = True
        return None

    def _feed_all(self) -> None:
        # A second task waits with a worker only once every worker is up and
        # busy: a few long tasks (one image's objects in parts) then go to
        # different workers instead of queueing behind the first ones ready.
        for slot in list(self._slots):
            self._feed(slot, depth=1)
        if all(s.ready and s.tasks for s in self._slots if not (s.alone or s.retiring)):
            for slot in list(self._slots):
                self._feed(slot, depth=_PER_WORKER)

    def _feed(self, slot, depth: int) -> None:
        if not slot.ready or slot.retiring:
            return
        if slot.alone:
            if not slot.given and self._alone:
                slot.given = True
                self._give(slot, self._alone.popleft())
            elif not slot.tasks:
                self._retire(slot)
            return
        while len(slot.tasks) < depth:
            task = self._next_task()
            if task is None:
                return
            self._give(slot, task)

    def _give(self, slot, task) -> None:
        slot.tasks.append(task)
        slot.conn.send(task)

    def _receive(self, slot):
        """Every message the worker has sent; several may be waiting."""
        while True:
            try:
                if not slot.conn.poll():
                    return
                kind, payload = slot.conn.recv()
            except (EOFError, OSError):
                return
            if kind == "ready":
                slot.ready = True
                self._start_failures = 0
            elif kind == "failed":
                raise WorkerStartError(f"a worker process could not start: {payload}") from payload
            else:
                number, rows = payload
                if slot.tasks and slot.tasks[0][0] == number:
                    slot.tasks.popleft()
                yield number, rows

    def _ended(self, slot):
        """A worker process ended: the file it was computing is in doubt,
        the files queued behind it are not."""
        slot.process.join()
        self._forget(slot)
        how = _how_it_ended(slot.process.exitcode)
        if not slot.ready:
            self._start_failures += 1
            if self._start_failures >= _START_FAILURES:
                raise WorkerStartError(f"worker processes end while they start ({how})")
        if slot.tasks:
            first = slot.tasks.popleft()
            self._queued.extendleft(reversed(slot.tasks))
            if slot.alone:
                yield first[0], self._compute.failed_rows(first[1], how)
            else:
                self._alone.append(first)
        if self._work_left():
            self._start(alone=bool(self._alone))

    def _retire(self, slot) -> None:
        slot.retiring = True
        try:
            slot.conn.send(None)
        except OSError:
            pass

    def _start(self, alone: bool) -> None:
        parent, child = self._context.Pipe()
        process = self._context.Process(target=_worker_main, daemon=True,
                                        args=(child, self._feature_set, self._close_fds, self._compute))
        process.start()
        child.close()
        slot = _Slot(process, parent, alone)
        self._selector.register(parent.fileno(), selectors.EVENT_READ)
        self._selector.register(process.sentinel, selectors.EVENT_READ)
        self._slots.append(slot)

    def _forget(self, slot) -> None:
        self._slots.remove(slot)
        for fd in (slot.conn.fileno(), slot.process.sentinel):
            try:
                self._selector.unregister(fd)
            except (KeyError, ValueError):
                pass
        slot.conn.close()

    def close(self) -> None:
        """Ends every worker at once: what they were computing is computed
        again by the next run."""
        for slot in self._slots:
            if slot.process.exitcode is None:
                try:
                    os.kill(slot.process.pid, signal.SIGKILL)
                except (ProcessLookupError, TypeError):
                    pass
        for slot in list(self._slots):
            slot.process.join(5)
            self._forget(slot)
        self._selector.close()


def _how_it_ended(exitcode) -> str:
    if exitcode is not None and exitcode < 0:
        try:
            name = signal.Signals(-exitcode).name
        except ValueError:
            name = str(-exitcode)
        return f"killed by {name}"
    return f"exit status {exitcode}"


def cpu_count() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1

