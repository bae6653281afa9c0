"""The exceptions the package raises on purpose, all re-exported by ``plumex``.

Each derives from :class:`PlumexError` and from the built-in exception a
caller would have caught before (``ValueError``, ``KeyError``, ``OSError``),
so that ``except ValueError`` still catches a refused image.

``python3 -m plumex`` ends with the exit statuses below, the numbers
``featurize`` uses too: 0 done, 1 an image could not be read, 2 bad
usage (options, feature set files), 3 a library cannot be loaded, 4 the
catalogue cannot be read, is invalid or disagrees with a library; and, for a
batch only, 5 stopped before its end (run it again to resume), 130 and 143
after SIGINT and SIGTERM.
"""

from __future__ import annotations

EXIT_DONE = 0
EXIT_UNREADABLE_IMAGE = 1
EXIT_USAGE = 2
EXIT_LIBRARY = 3
EXIT_CATALOGUE = 4
EXIT_STOPPED = 5


class PlumexError(Exception):
    """Base of every exception the package raises on purpose."""

    exit_status = EXIT_USAGE


class UnknownKeyError(PlumexError, KeyError):
    """A family, transform, descriptor or export name that is not known.

    Its message is the text itself: ``str()`` of a plain ``KeyError`` would
    wrap it in quotes."""

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class FeatureSetError(PlumexError, ValueError):
    """A feature set (a mapping or a YAML or JSON file) that cannot be used;
    the message names the file and the mistake."""


class CatalogueError(PlumexError, ValueError):
    """A catalogue that cannot be read, is not valid, or gives an entry
    another count than the library writes."""

    exit_status = EXIT_CATALOGUE


class LibraryError(PlumexError, OSError):
    """A library that cannot be loaded or lacks an export the package calls."""

    exit_status = EXIT_LIBRARY


class LibraryNotFoundError(LibraryError):
    """None of the places searched holds the library."""


class ImageError(PlumexError, ValueError):
    """An image that cannot be taken: an array of an unsupported kind, or
    one with no pixels.

    `reason` is the message as both hosts' tables give it (``featurize``'s
    words: no path, the command lines' option names); the message itself
    names this package's keyword arguments and the file."""

    def __init__(self, message: str = "", reason: str | None = None):
        super().__init__(message)
        self.reason = reason or message


class ImageFileError(ImageError):
    """A file that cannot be read as an image; the message says why."""

    exit_status = EXIT_UNREADABLE_IMAGE


class UnsupportedImageError(PlumexError, ValueError):
    """The arguments were valid, but the computation refuses this image
    (for example one smaller than a descriptor's filter)."""


class OutputInUseError(PlumexError, OSError):
    """Another batch is writing the output table (it holds its lock)."""


class TableMismatchError(PlumexError, ValueError):
    """The output table was made by another version or feature set, or has
    no sidecar that says which."""


class ClusterUnfitError(PlumexError, RuntimeError):
    """The Dask cluster cannot be reached, has no workers, or has workers
    that cannot run the batch."""

    exit_status = EXIT_LIBRARY


class BatchStopped(PlumexError, RuntimeError):
    """The batch could not go on (a full disk, a lost cluster); every row it
    finished is in its output and running it again resumes it."""

    exit_status = EXIT_STOPPED


class BatchInterrupted(KeyboardInterrupt):
    """The batch stopped on SIGINT or SIGTERM; every row it finished is in
    its output.  ``exit_status`` is 130 for SIGINT, 143 for SIGTERM.  A
    KeyboardInterrupt, as Ctrl-C is, not a PlumexError."""

    def __init__(self, message: str, signal_number: int):
        super().__init__(message)
        self.signal_number = signal_number
        self.exit_status = 128 + signal_number


class ComputationWarning(UserWarning):
    """A family or descriptor refused an image; its values are NaN."""
