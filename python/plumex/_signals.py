"""SIGINT and SIGTERM while a batch runs.

The handler only notes the signal; the C-level handler has already written
its number to a wake-up pipe, which wakes a driver waiting on its workers.
The driver looks at the note at its own safe points (between rows, between
the steps before and after them) and ends the batch there.  An exception
raised by the handler itself would land in whatever code the signal
interrupted: an import's lock callback (which swallows it and prints a
traceback), a file being replaced, a worker being started.

Watches nest: a batch that the command line runs shares the command's
watch, which is on from the command's start to its end.  Signals are only
watched in the main thread, where Python runs handlers.
"""

from __future__ import annotations

import contextlib
import os
import signal
import threading

from .errors import BatchInterrupted

WATCHED = (signal.SIGINT, signal.SIGTERM)


class SignalWatch:
    """The first SIGINT or SIGTERM since the watch began (0: none yet)."""

    def __init__(self):
        self.received = 0
        self.reported = False  # raised as BatchInterrupted already
        self.wakeup_fd = -1  # readable once a signal came
        self._write_fd = -1
        self._saved: dict = {}
        self._saved_wakeup = -1

    def stopping(self) -> bool:
        """Whether a signal came.  Empties the wake-up pipe, whose bytes are
        the numbers of the signals, so that a signal counts even before its
        Python handler has run."""
        if self.wakeup_fd >= 0:
            for number in _drained(self.wakeup_fd):
                self._note(number)
        return bool(self.received)

    def check(self, message) -> None:
        """Raises BatchInterrupted(message()) once a signal came."""
        if self.stopping():
            self.reported = True
            raise BatchInterrupted(message(), self.received)

    def _note(self, number: int) -> None:
        if not self.received and number in WATCHED:
            self.received = number  # a second signal changes nothing: the batch is ending

    def _handle(self, number, frame) -> None:
        self._note(number)

    def _install(self) -> None:
        self.wakeup_fd, self._write_fd = os.pipe()
        for fd in (self.wakeup_fd, self._write_fd):
            os.set_blocking(fd, False)
            os.set_inheritable(fd, False)
        self._saved = {number: signal.signal(number, self._handle) for number in WATCHED}
        self._saved_wakeup = signal.set_wakeup_fd(self._write_fd, warn_on_full_buffer=False)

    def _uninstall(self, disposition) -> None:
        for number, saved in self._saved.items():
            if disposition is not None:
                saved = disposition
            signal.signal(number, signal.SIG_DFL if saved is None else saved)  # None: not set from Python
        signal.set_wakeup_fd(self._saved_wakeup)
        self.stopping()  # a signal whose handler had not run yet
        os.close(self.wakeup_fd)
        os.close(self._write_fd)
        self.wakeup_fd = self._write_fd = -1


_current: SignalWatch | None = None


@contextlib.contextmanager
def watching(disposition=None):
    """The watch in force, begun here unless one is on already.  When the
    watch begun here ends the signals get `disposition` (by default their
    handlers from before), and a signal no safe point reported is given to
    those handlers: a batch that was ending anyway does not swallow it."""
    global _current
    if _current is not None:
        yield _current
        return
    watch = SignalWatch()
    if threading.current_thread() is not threading.main_thread():
        yield watch  # never receives anything
        return
    watch._install()
    _current = watch
    try:
        yield watch
    finally:
        _current = None
        watch._uninstall(disposition)
        if watch.received and not watch.reported and disposition is None:
            watch.reported = True
            signal.raise_signal(watch.received)


def _drained(fd: int) -> bytes:
    data = b""
    with contextlib.suppress(BlockingIOError, InterruptedError):
        while chunk := os.read(fd, 512):
            data += chunk
    return data
