"""Feature tables of many images: local worker processes or a Dask cluster.

One row per image (per page for multi-page TIFF files), the columns
``image``, ``page`` and ``error`` and then one column per value.  ``image``
is the file's absolute path as named (symbolic links are kept in the name;
the file they lead to decides which image it is).  A file that cannot be
read, or an entry that refuses an image, is recorded in ``error`` and the
batch goes on.

With an output file the rows are appended as images finish, in the order
they finish (``plumex.read_table`` reads the table back sorted by image and
page; ``batch()`` returns it in input order), and a sidecar
``<output>.json`` records the version, the feature set, the catalogue and
the libraries that made the table.  Running the same batch again resumes it:
images whose rows are in the table are skipped, except those whose worker
process ended (``retry_errors`` computes every image with an error again).
See ``plumex._table`` for how the file stays whole under interruptions.
"""

from __future__ import annotations

import array
import glob
import os
import sys
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from tqdm import tqdm

from . import __version__, _table
from . import catalogue as _catalogue
from ._local import LocalWorkers, cpu_count
from ._objects_batch import ObjectBatch
from ._rows import FileRows, library_provenance, process_file
from ._signals import watching
from ._table import OBJECT_GEOMETRY, OBJECT_KEY_COLUMNS, TableMismatchError, TableWriteError, header_line
from .errors import BatchStopped
from .featureset import FeatureSet
from .images import check_conversion

__all__ = ["batch", "run_batch", "read_table", "image_files", "process_file", "feature_set_document", "FileRows",
           "Summary"]

IMAGE_SUFFIXES = (".tif", ".tiff", ".png", ".jpg", ".jpeg")
KEY_COLUMNS = ["image", "page", "error", "conversions"]


def image_files(inputs, recursive: bool = False) -> list[str]:
    """The image files named by directories, glob patterns and paths, in
    sorted order without duplicates.  A path that matches nothing is kept,
    so that its row reports "no such file".

    Parameters
    ----------
    inputs : str, os.PathLike or iterable of them
        Directories (their files with an image suffix), glob patterns and
        files.
    recursive : bool, default False
        Descend into the subdirectories of directories.

    Returns
    -------
    list of str
    """
    return list(dict.fromkeys(_listed(inputs, recursive)))


def _listed(inputs, recursive: bool):
    """The files of each input in turn, each directory's or pattern's in
    sorted order."""
    for item in [inputs] if isinstance(inputs, (str, os.PathLike)) else inputs:
        item = os.fspath(item)
        if os.path.isdir(item):
            pattern = os.path.join(glob.escape(item), "**", "*") if recursive else os.path.join(glob.escape(item), "*")
            yield from sorted(p for p in glob.glob(pattern, recursive=recursive)
                              if p.lower().endswith(IMAGE_SUFFIXES) and os.path.isfile(p))
        elif glob.has_magic(item) and not os.path.exists(item):
            yield from sorted(p for p in glob.glob(item, recursive=True) if os.path.isfile(p))
        else:
            yield item


def read_table(path, feature_columns: list[str] | None = None):
    """A batch table as a pandas DataFrame sorted by image and page: the
    latest attempt at each image, ``image`` and ``error`` as text (a file
    named ``NA`` stays ``"NA"``, a name that is not UTF-8 keeps its bytes as
    surrogate escapes), every value with every bit.

    Parameters
    ----------
    path : str or os.PathLike
        The table's CSV file.
    feature_columns : list of str, optional
        The value columns to expect; by default those of its header.

    Returns
    -------
    pandas.DataFrame
        No rows for a table whose batch was killed before its header was
        whole.

    Raises
    ------
    OSError
        The file cannot be read.
    plumex.errors.TableMismatchError
        The file is not a batch table.
    """
    return _table.read_table(path, feature_columns)


# ------------------------------------------------------------ the batch

@dataclass
class Summary:
    images: int  # distinct image files named by the inputs
    computed: int  # of which computed by this run
    rows_written: int
    errors_written: int
    output: Path | None
    unreadable: int = 0  # rows of files or pages that could not be read


def batch(inputs, output=None, workers: int | None = None, feature_set: FeatureSet | str | None = None,
          recursive: bool = False, progress: bool = True, client=None, scheduler: str | None = None,
          retry_errors: bool = False, wait_for_workers: float = 60.0, labels=None, keep_surroundings: bool = False,
          float_range=None, float_as_is: bool = False, max_pixels: int | None = None):
    """The feature table of every image named by `inputs` (directories,
    globs, files), as a pandas DataFrame in input order.

    With `output` (a .csv file) the rows are also appended there as images
    finish, with the sidecar ``<output>.json``; images already in it are
    skipped, so an interrupted run resumes (`retry_errors` computes the
    images with an error again).  `workers` processes (default: every core)
    compute locally; with a Dask `client`, or a `scheduler` address, each
    image is one task on that cluster instead, which must have workers
    within `wait_for_workers` seconds.

    With `labels` (a directory or naming pattern, see ``plumex._objects_batch``)
    each image is paired with its label image and the table has one row per
    image, page and label, as ``plumex.objects`` computes them
    (`keep_surroundings` as there); one image's objects are shared out among
    the workers (local processes or a cluster's threads) when there are
    fewer images than workers.

    `float_range`, `float_as_is` and `max_pixels` say how images are read,
    as for ``plumex.host_image``; the sidecar records them and a resume
    must give the same.

    SIGINT and SIGTERM stop the batch with every finished row written and
    raise `BatchInterrupted` (a KeyboardInterrupt) once its workers are
    gone; in a thread other than the main one the batch does not watch for
    signals (Python runs their handlers in the main thread only).

    Parameters
    ----------
    inputs : str, os.PathLike or iterable of them
        Directories, glob patterns and image files (``image_files``).
    output : str or os.PathLike, optional
        The CSV table to append to; none by default.
    workers : int, optional
        Local worker processes; every core by default.
    feature_set : FeatureSet, str or os.PathLike, optional
        The set, or a YAML or JSON file holding one; the default set unless
        given.
    recursive : bool, default False
        Descend into subdirectories.
    progress : bool, default True
        A progress bar on standard error.
    client : distributed.Client, optional
        A Dask client whose cluster computes the images.
    scheduler : str, optional
        The address of a Dask scheduler to connect to instead.
    retry_errors : bool, default False
        Compute images again whose rows in `output` hold an error.
    wait_for_workers : float, default 60
        Seconds a cluster has to show a worker.
    float_range : (float, float), optional
        Map floating-point samples from LO ... HI to 0-255 (``host_image``).
    float_as_is : bool, default False
        Take floating-point samples as they are, rounded (``host_image``).
    max_pixels : int, optional
        Refuse images of more pixels; 100,000,000 unless given.

    Returns
    -------
    pandas.DataFrame
        Columns ``image``, ``page``, ``error``, ``conversions`` and one per
        value; one row per image and page, in input order.

    Raises
    ------
    plumex.errors.FeatureSetError
        The feature set file cannot be used.
    plumex.errors.CatalogueError
        The catalogue is invalid or disagrees with a library.
    plumex.errors.LibraryError
        A library cannot be loaded.
    plumex.errors.OutputInUseError, plumex.errors.TableMismatchError
        Another batch writes `output`, or another version or feature set
        made it.
    plumex.errors.ClusterUnfitError
        The cluster cannot run the batch.
    plumex.errors.BatchStopped
        The batch could not go on; its finished rows are kept.
    plumex.errors.BatchInterrupted
        SIGINT or SIGTERM; its finished rows are kept.
    """
    collected: list = [] if output is None else None
    files = run_batch(inputs, output=output, workers=workers, feature_set=feature_set, recursive=recursive,
                      progress=progress, client=client, scheduler=scheduler, retry_errors=retry_errors,
                      wait_for_workers=wait_for_workers, collect=collected, labels=labels,
                      keep_surroundings=keep_surroundings, float_range=float_range, float_as_is=float_as_is,
                      max_pixels=max_pixels)
    feature_set = _feature_set(feature_set)
    order = {name: i for i, name in enumerate(files)}
    if output is None:
        frame = _frame(collected, feature_set.names, KEY_COLUMNS if labels is None else OBJECT_KEY_COLUMNS)
    else:
        frame = _table.read_table(output, feature_set.names)
    rank = frame["image"].map(lambda f: order.get(f, len(order)))
    within = ["page"] if labels is None else ["page", "label"]
    frame = frame.assign(_rank=rank).sort_values(["_rank", "image", *within], kind="stable", na_position="first")
    return frame.drop(columns="_rank").reset_index(drop=True)


def _feature_set(feature_set) -> FeatureSet:
    if isinstance(feature_set, (str, os.PathLike)):
        return FeatureSet.from_file(feature_set)
    return feature_set or FeatureSet.default()


def _frame(rows, names, key_columns=KEY_COLUMNS):
    import pandas as pd  # not at import: pandas takes longer to import than the rest of the package

    if not rows:
        frame = pd.DataFrame({c: pd.Series(dtype="int64" if c == "page" else object) for c in key_columns})
        return pd.concat([frame, pd.DataFrame(columns=list(names), dtype="float64")], axis=1)
    keys = pd.DataFrame([r[:-1] for r in rows], columns=key_columns)
    if key_columns is not KEY_COLUMNS:
        keys = _typed_geometry(keys)
    values = pd.DataFrame(np.vstack([r[-1] for r in rows]), columns=list(names))
    return pd.concat([keys, values], axis=1)


def _typed_geometry(keys):
    """Integer geometry with gaps (rows without objects) as pandas' Int64,
    centroids as floats, as ``read_table`` reads them."""
    import pandas as pd

    for column in OBJECT_GEOMETRY:
        values = pd.to_numeric(keys[column].replace("", None))
        keys[column] = values.astype("float64" if column.startswith("centroid") else "Int64")
    return keys


class _Resolver:
    """A file's identity, its path with every symbolic link resolved;
    directories are resolved once each."""

    def __init__(self):
        self._directories: dict[str, str] = {}

    def __call__(self, name: str) -> str:
        absolute = os.path.abspath(name)
        directory, base = os.path.split(absolute)
        real = self._directories.get(directory)
        if real is None:
            real = self._directories[directory] = os.path.realpath(directory)
        resolved = os.path.join(real, base)
        if os.path.islink(resolved):
            return os.path.realpath(resolved)
        return resolved


_CHECK_EVERY = 1024  # files between two looks at signals while the inputs are listed


def _named_files(inputs, recursive: bool, resolve, check=lambda: None) -> list[str]:
    """Absolute names of the inputs' files, one per file however often or
    by whatever name it is named."""
    seen = set()
    names = []
    for count, name in enumerate(_listed(inputs, recursive)):
        if count % _CHECK_EVERY == 0:
            check()
        key = resolve(name)
        if key not in seen:
            seen.add(key)
            names.append(os.path.abspath(name))
    return names


def run_batch(inputs, output=None, workers=None, feature_set=None, recursive=False, progress=True, client=None,
              scheduler=None, retry_errors=False, wait_for_workers=60.0, collect=None, on_summary=None, labels=None,
              keep_surroundings=False, float_range=None, float_as_is=False, max_pixels=None) -> list[str]:
    """The batch without the table in memory: rows go to `output` (and to
    the list `collect` when given).

    Parameters
    ----------
    inputs, output, workers, feature_set, recursive, progress, client, scheduler, retry_errors, wait_for_workers, \
labels, keep_surroundings, float_range, float_as_is, max_pixels
        As `batch` takes them.
    collect : list, optional
        Receives every row, (image, page, error, conversions, values).
    on_summary : callable, optional
        Receives the run's `Summary`.

    Returns
    -------
    list of str
        The input files in order.

    Raises
    ------
    plumex.errors.PlumexError, plumex.errors.BatchInterrupted
        As `batch` raises them.
    """
    conversion = check_conversion(float_range, float_as_is, max_pixels)
    feature_set = _feature_set(feature_set)
    prefixes = _computation_prefixes(feature_set)
    output_path = Path(output) if output else None
    _check_output(output_path)
    objects = ObjectBatch(labels, keep_surroundings, IMAGE_SUFFIXES) if labels is not None else None
    error_at = (objects.keys if objects else KEY_COLUMNS).index("error")  # in each row
    summary = Summary(0, 0, 0, 0, output_path)
    cluster = None
    with watching() as watch:
        def check():
            """A safe point: a signal that came ends the batch here."""
            watch.check(lambda: _resume_line(output_path, summary, "interrupted"))

        check()
        try:
            resolve = _Resolver()
            files = _named_files(inputs, recursive, resolve, check)
            check()
            if client is not None or scheduler:
                from ._cluster import Cluster  # Dask is optional, and slow to import

                cluster = Cluster(client, scheduler, wait_for_workers, check)
            provenance = cluster.check(feature_set) if cluster else _local_check(feature_set)
            if objects:
                provenance["labels"] = os.path.abspath(objects.label_files.source)
            check()
            with _Output(output_path, feature_set, provenance, resolve, retry_errors, objects, conversion,
                         check) as table:
                # Numbers of the files to compute: 8 bytes each, however long the batch.
                todo = array.array("q", _to_compute(files, table, check))
                tasks = ((i, files[i]) for i in todo)
                summary.images, summary.computed = len(files), len(todo)
                check()
                with _progress(len(todo), progress) as bar:
                    runner = None
                    if cluster and objects:
                        parts = objects.parts_per_image(len(todo), cluster.worker_threads())
                        produced = cluster.results(objects.tasks(tasks, parts), feature_set, watch.stopping,
                                                   conversion, objects.producer(feature_set.count, conversion))
                        results = objects.merged(produced)
                    elif cluster:
                        results = cluster.results(tasks, feature_set, watch.stopping, conversion)
                    elif objects:
                        runner, results = _object_results(objects, workers, tasks, len(todo), feature_set,
                                                          table.descriptors(), watch, conversion)
                    else:
                        runner = _local_runner(workers, len(todo), feature_set, table.descriptors(),
                                               watch.wakeup_fd, FileRows(feature_set.count, conversion))
                        results = runner.results(tasks, watch.stopping) if runner else iter(())
                    try:
                        for _, rows in results:
                            table.append(rows)
                            if collect is not None:
                                collect.extend(rows)
                            summary.rows_written += len(rows)
                            summary.errors_written += sum(1 for r in rows if r[error_at])
                            summary.unreadable += sum(1 for r in rows if _is_reading_error(r[error_at], prefixes)
                                                      and not (objects and objects.is_note(r[error_at])))
                            bar.update(1)
                    finally:
                        if runner:
                            runner.close()
                if watch.stopping():
                    table.finish(complete=False)
                    check()
                table.finish(complete=True)
                check()
        finally:
            if cluster:
                cluster.close()
    if on_summary:
        on_summary(summary)
    return files


def _to_compute(files, table, check):
    """The numbers of the files an earlier run left no rows of."""
    for i, name in enumerate(files):
        if i % _CHECK_EVERY == 0:
            check()
        if not table.done(name):
            yield i


def _computation_prefixes(feature_set: FeatureSet) -> set[str]:
    return {run.prefix for run in feature_set.families} | {d.label for d in feature_set.descriptors}


def _is_reading_error(error: str, prefixes: set[str]) -> bool:
    """An error that is the reader's, not one of the "<prefix>: ..." of the
    computations that refused an image."""
    return bool(error) and error.split(": ", 1)[0] not in prefixes


def _resume_line(output_path, summary, what: str) -> str:
    if output_path is None:
        return f"{what}: {summary.rows_written} rows computed, none kept (no output file)"
    return (f"{what}: {summary.rows_written} new rows in {output_path}; "
            f"run the same command again to resume")


def _local_check(feature_set) -> dict:
    """Builds the feature set's extractor here, before any work: a library
    that cannot be loaded or a catalogue that disagrees with one stops the
    batch at once, and forked workers start with it ready."""
    FileRows(feature_set.count).prepare(feature_set)
    return {"libraries": library_provenance()}


def _local_runner(workers, todo_count, feature_set, close_fds, wakeup_fd, compute=None):
    if not todo_count:
        return None
    count = max(1, min(workers or cpu_count(), todo_count))
    return LocalWorkers(count, feature_set, compute or FileRows(feature_set.count), close_fds=close_fds,
                        wakeup_fd=wakeup_fd)


def _object_results(objects, workers, tasks, images, feature_set, close_fds, watch, conversion):
    """The runner of a batch of objects and each image's rows, its parts
    put together."""
    parts = objects.parts_per_image(images, workers or cpu_count())
    runner = _local_runner(workers, images * parts, feature_set, close_fds, watch.wakeup_fd,
                           objects.producer(feature_set.count, conversion))
    if runner is None:
        return None, iter(())
    return runner, objects.merged(runner.results(objects.tasks(tasks, parts), watch.stopping))


def _check_output(output_path: Path | None) -> None:
    """Refuses an output the run could not write, before any work."""
    if output_path is None:
        return
    if output_path.suffix.lower() != ".csv":
        raise ValueError(f"the output is a .csv file (rows are appended as images finish), not {output_path}")
    if output_path.is_dir():
        raise IsADirectoryError(f"the output is a directory: {output_path}")


def feature_set_document(feature_set: FeatureSet) -> dict:
    """The feature set as the sidecar records it (featurize records its own
    alike): every family run with its chain, every descriptor, by key.

    Parameters
    ----------
    feature_set : FeatureSet

    Returns
    -------
    dict
        ``{"families": [{"family": key, "chain": [transform keys]}, ...],
        "descriptors": [keys]}``
    """
    return {"families": [{"family": run.family.key, "chain": [t.key for t in run.chain]}
                         for run in feature_set.families],
            "descriptors": [entry.key for entry in feature_set.descriptors]}


class _Output:
    """The output table of a run: its lock, the rows an earlier run left,
    the writer and the sidecar; nothing at all without an output."""

    def __init__(self, path, feature_set, provenance, resolve, retry_errors, objects=None, conversion=None,
                 check=lambda: None):
        # The file itself, not a link to it: two names of one table share
        # its lock, and replacing it replaces the table, not the link.
        self._path = Path(os.path.realpath(path)) if path is not None else None
        self._conversion = conversion
        self._objects = objects
        self._keys = objects.keys if objects else KEY_COLUMNS
        self._feature_set = feature_set
        self._provenance = provenance
        self._resolve = resolve
        self._retry_errors = retry_errors
        self._check = check  # a safe point of the batch, between chunks of the earlier rows
        self._lock = None
        self._writer = None
        self._earlier = None
        self._recomputed: list = []  # rows of earlier attempts this run computes again
        self._sidecar = None

    def __enter__(self):
        if self._path is None:
            return self
        self._lock = _table.OutputLock(self._path).acquire()
        try:
            columns = self._keys + self._feature_set.names
            document = feature_set_document(self._feature_set)
            if self._objects:
                document.update(self._objects.document())
            if self._conversion is not None:  # a resume reads images as the run that began the table did
                document["conversion"] = self._conversion
            sidecar = _table.read_sidecar(self._path)
            exists = self._path.exists() and self._path.stat().st_size > 0
            if exists:
                _table.check_sidecar(self._path, sidecar, __version__, document)
                _check_header(self._path, columns)
            else:
                sidecar = None
            _table.remove_stale_temporaries(self._path)
            catalogue = _catalogue.load()
            self._sidecar = sidecar or {
                "version": __version__, "feature_set": document, "columns": len(columns),
                "catalogue": {"path": str(catalogue.path), "digest": _table.file_digest(catalogue.path)},
                "started": _table.now(), "finished": None, "runs": []}
            self._sidecar.update(self._provenance)
            self._sidecar["runs"].append({"started": _table.now(), "finished": None, "status": "running"})
            _table.write_sidecar(self._path, self._sidecar)
            try:
                self._writer = _table.TableWriter(self._path, columns)
            except _table.TableWriteError as e:
                raise _write_stopped(e) from None
            if exists:
                self._earlier = _table.attempts(self._path, len(columns), self._resolve, self._retry_errors,
                                                self._keys, self._writer.cut, self._check)
        except BaseException:
            if self._writer is not None:
                self.finish(complete=False)  # the sidecar says the run was cut short
            self._close()
            raise
        return self

    def done(self, name: str) -> bool:
        """Whether an earlier run left the file's rows; a file it left rows
        to compute again for is noted, so that a run that computes every
        file drops those rows."""
        if self._earlier is None:
            return False
        key = self._resolve(name)
        if key in self._earlier.retry:
            self._recomputed.append(self._earlier.retry[key])
        return key in self._earlier.done

    def descriptors(self) -> tuple:
        """Descriptors a forked worker must not keep open."""
        return tuple(fd for fd in (self._lock.fd if self._lock else -1, self._writer.fd if self._writer else -1)
                     if fd >= 0)

    def append(self, rows) -> None:
        if self._writer is not None:
            try:
                self._writer.append(rows)
            except TableWriteError as e:
                raise _write_stopped(e) from None

    def finish(self, complete: bool) -> None:
        """Closes the table; a run that computed everything drops the
        attempts its rows superseded."""
        if self._path is None:
            return
        self._writer.close()
        earlier = self._earlier
        dropped = []
        if complete and earlier:
            dropped = earlier.superseded_rows + [row for rows in self._recomputed for row in rows]
        try:
            if dropped:
                _table.rewrite_without(self._path, dropped, self._check)
        except OSError as e:
            self._write_run(False)
            raise BatchStopped(f"cannot rewrite {self._path} without the rows computed again ({e}); every "
                               f"row is kept, run the same command again to finish") from None
        except BaseException:
            self._write_run(False)
            raise
        self._write_run(complete)

    def _write_run(self, complete: bool) -> None:
        run = self._sidecar["runs"][-1]
        run.update(finished=_table.now(), status="complete" if complete else "interrupted",
                   rows=self._writer.rows_written)
        if complete:
            self._sidecar["finished"] = run["finished"]
        try:
            _table.write_sidecar(self._path, self._sidecar)
        except OSError:
            pass  # the table is whole; the sidecar keeps the run's start

    def __exit__(self, kind, error, trace):
        if self._writer is not None and self._writer.fd >= 0:
            self.finish(complete=False)
        self._close()
        return False

    def _close(self):
        if self._writer is not None:
            self._writer.close()
        if self._lock is not None:
            self._lock.release()
            self._lock = None


def _write_stopped(error) -> BatchStopped:
    return BatchStopped(f"{error}; every row before is kept, run the same command again to resume once there is room")


def _check_header(path: Path, columns) -> None:
    expected = header_line(columns)
    with open(path, "rb") as f:
        found = f.read(len(expected))
    if found != expected[:len(found)]:
        raise TableMismatchError(f"{path} holds other columns than this feature set; choose another output")


def _progress(total: int, enabled: bool):
    """A bar on standard error with images per second and the time left; no
    monitor thread, so that workers can still be forked."""
    return _Bar(total=total, unit="image", disable=not enabled, file=sys.stderr, dynamic_ncols=True, smoothing=0.1)


class _Bar(tqdm):
    monitor_interval = 0
