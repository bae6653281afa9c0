"""Feature tables of many images: local worker processes or a Dask cluster.

One row per image (per page for multi-page TIFF files), the columns
``image``, ``page``, ``error`` and ``conversions`` (the image's conversion
notes, joined by "; ", as featurize's CSV has them) and then one column per
value.  A file that cannot be read, or an entry that refuses an image, is
recorded in ``error`` with featurize's message and the batch goes on.  The libraries are single-threaded, so
parallel work is one process per worker; each worker process keeps its
loaded libraries (and FFTW's plans per image size) from image to image.
"""

from __future__ import annotations

import glob
import os
import sys
from pathlib import Path

import numpy as np

from .featureset import FeatureSet

IMAGE_SUFFIXES = (".tif", ".tiff", ".png", ".jpg", ".jpeg")
KEY_COLUMNS = ["image", "page", "error", "conversions"]


def image_files(inputs, recursive: bool = False) -> list[str]:
    """The image files named by directories, glob patterns and paths, in
    sorted order without duplicates.  A path that matches nothing is kept,
    so that its row reports "no such file"."""
    found: list[str] = []
    for item in [inputs] if isinstance(inputs, (str, os.PathLike)) else inputs:
        item = os.fspath(item)
        if os.path.isdir(item):
            pattern = os.path.join(item, "**", "*") if recursive else os.path.join(item, "*")
            found.extend(sorted(p for p in glob.glob(pattern, recursive=recursive)
                                if p.lower().endswith(IMAGE_SUFFIXES) and os.path.isfile(p)))
        elif glob.has_magic(item):
            found.extend(sorted(p for p in glob.glob(item, recursive=True) if os.path.isfile(p)))
        else:
            found.append(item)
    return list(dict.fromkeys(found))


# ----------------------------------------------------------- worker side

_worker_extractors: dict = {}


def _extractor(feature_set):
    """The worker process's extractor of a feature set, built once."""
    from .extract import Extractor

    if feature_set not in _worker_extractors:
        _worker_extractors[feature_set] = Extractor(feature_set or FeatureSet.default())
    return _worker_extractors[feature_set]


def process_file(path: str, feature_set=None, conversion: dict | None = None
                 ) -> list[tuple[str, int, str, str, np.ndarray]]:
    """Rows (image, page, error, conversions, values) of every page of one
    file.  `conversion` holds host_image's keyword arguments (float_range,
    float_as_is, max_pixels)."""
    from .images import host_image, page_count, refusal_reason

    extractor = _extractor(feature_set)
    width = len(extractor.names)
    try:
        pages = page_count(path)
    except (OSError, ValueError) as e:
        return [(path, 0, refusal_reason(e), "", np.full(width, np.nan))]
    rows = []
    for page in range(pages):
        try:
            image = host_image(path, page=page, **(conversion or {}))
        except (OSError, ValueError) as e:
            rows.append((path, page, refusal_reason(e), "", np.full(width, np.nan)))
            continue
        errors: list[str] = []
        try:
            values = extractor.vector(image, errors)
        except (ValueError, MemoryError) as e:
            values, errors = np.full(width, np.nan), [str(e)]
        rows.append((path, page, "; ".join(errors), "; ".join(image.conversions), values))
        del image
    return rows


# ------------------------------------------------------------ table side

def _frame(rows, names):
    import pandas as pd

    if not rows:
        return pd.DataFrame(columns=KEY_COLUMNS + list(names))
    keys = pd.DataFrame([r[:len(KEY_COLUMNS)] for r in rows], columns=KEY_COLUMNS)
    values = pd.DataFrame(np.vstack([r[len(KEY_COLUMNS)] for r in rows]), columns=list(names))
    return pd.concat([keys, values], axis=1)


def _read_table(path: Path):
    import pandas as pd

    if path.suffix.lower() == ".parquet":
        return pd.read_parquet(path)
    return pd.read_csv(path, float_precision="round_trip")


def _write_table(frame, path: Path) -> None:
    tmp = path.with_name(path.name + ".partial")
    if path.suffix.lower() == ".parquet":
        frame.to_parquet(tmp, index=False)
    else:
        frame.to_csv(tmp, index=False, na_rep="NaN")
    os.replace(tmp, path)


def _done_files(output: Path | None, names) -> tuple[set[str], object]:
    """Files whose every row in an earlier output has no error, and that
    output's rows; failed files are computed again."""
    if output is None or not output.exists():
        return set(), None
    previous = _read_table(output)
    if list(previous.columns) != KEY_COLUMNS + list(names):
        raise ValueError(f"{output} holds other columns than this feature set; choose another output")
    previous["error"] = previous["error"].fillna("").astype(str)
    previous["conversions"] = previous["conversions"].fillna("").astype(str)
    failed = set(previous.loc[previous["error"] != "", "image"])
    done = set(previous["image"]) - failed
    return done, previous[previous["image"].isin(done)]


def batch(inputs, output=None, workers: int | None = None, feature_set: FeatureSet | str | None = None,
          recursive: bool = False, progress: bool = True, client=None, scheduler: str | None = None,
          checkpoint_every: int = 20, float_range=None, float_as_is: bool = False, max_pixels: int | None = None):
    """The feature table of every image named by `inputs` (directories,
    globs, files), as a pandas DataFrame in input order.

    With `output` (.csv, or .parquet where pyarrow is installed) the table
    is also written there, every `checkpoint_every` images and at the end;
    files already in it without error are skipped, so an interrupted run
    resumes.  `workers` processes (default: every core) compute locally;
    with a Dask `client`, or a `scheduler` address, each image is one task
    on that cluster instead.  `float_range`, `float_as_is` and `max_pixels`
    say how images are read, as for ``plumex.host_image``."""
    from .images import check_conversion

    conversion = check_conversion(float_range, float_as_is, max_pixels)
    if isinstance(feature_set, (str, os.PathLike)):
        feature_set = FeatureSet.from_file(feature_set)
    feature_set = feature_set or FeatureSet.default()
    names = feature_set.names
    files = image_files(inputs, recursive)
    output_path = Path(output) if output else None
    _check_output_format(output_path)
    done, previous = _done_files(output_path, names)
    todo = [f for f in files if f not in done]
    rows: list = []
    order = {f: i for i, f in enumerate(files)}

    def checkpoint():
        frame = _sorted(_combined(previous, _frame(rows, names)), order)
        if output_path is not None:
            _write_table(frame, output_path)
        return frame

    results = _run(todo, feature_set, workers, client, scheduler, conversion)
    bar = _progress(len(todo), progress)
    since_checkpoint = 0
    try:
        for file_rows in results:
            rows.extend(file_rows)
            bar.update(1)
            since_checkpoint += 1
            if output_path is not None and since_checkpoint >= checkpoint_every:
                checkpoint()
                since_checkpoint = 0
    except BaseException:
        # An interrupted run keeps what it finished, for the next run to resume from.
        if output_path is not None and rows:
            checkpoint()
        raise
    finally:
        bar.close()
        results.close()
    return checkpoint()


def _check_output_format(output_path: Path | None) -> None:
    """Refuses an output the run could not write, before any work."""
    if output_path is None:
        return
    suffix = output_path.suffix.lower()
    if suffix not in (".csv", ".parquet"):
        raise ValueError(f"the output is a .csv or .parquet file, not {output_path}")
    if suffix == ".parquet":
        try:
            import pyarrow  # noqa: F401
        except ImportError:
            raise ValueError("writing .parquet needs python3-pyarrow, which is not installed; write .csv") from None
    if output_path.is_dir():
        raise IsADirectoryError(f"the output is a directory: {output_path}")


def _combined(previous, new):
    import pandas as pd

    if previous is None or previous.empty:
        return new
    if new.empty:
        return previous.reset_index(drop=True)
    return pd.concat([previous, new], ignore_index=True)


def _sorted(frame, order):
    if frame.empty:
        return frame
    rank = frame["image"].map(lambda f: order.get(f, len(order)))
    frame = frame.assign(_rank=rank).sort_values(["_rank", "image", "page"], kind="stable")
    return frame.drop(columns="_rank").reset_index(drop=True)


def _progress(total: int, enabled: bool):
    """A bar on standard error with images per second and the time left."""
    from tqdm import tqdm

    return tqdm(total=total, unit="image", disable=not enabled, file=sys.stderr, dynamic_ncols=True,
                smoothing=0.1)


def _start_method() -> str:
    """Fork while this process has one thread: it also works from scripts
    without a ``__main__`` guard and from notebooks.  A process with other
    threads may fork while one of them holds a lock, so its workers start
    from a fresh server process instead."""
    import threading

    return "fork" if threading.active_count() == 1 else "forkserver"


def _executor(workers: int):
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor

    return ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context(_start_method()))


class _LocalResults:
    """Rows of each file as the worker processes finish it.

    Some failures of the libraries end their process (an allocation that
    FFTW cannot make, the documented exits of a few deep allocation
    failures).  That breaks the whole pool and every file still in it, so those
    files are computed again, each in a process of its own: only the file
    that ends its process again gets the error, and the batch goes on."""

    def __init__(self, todo, feature_set, workers, conversion):
        self._todo = list(todo)
        self._feature_set = feature_set
        self._conversion = conversion
        self._workers = max(1, min(workers or len(os.sched_getaffinity(0)), len(self._todo) or 1))
        self._pool = None

    def __iter__(self):
        from concurrent.futures import ThreadPoolExecutor, as_completed
        from concurrent.futures.process import BrokenProcessPool

        if not self._todo:
            return
        self._pool = _executor(self._workers)
        futures = {self._pool.submit(process_file, f, self._feature_set, self._conversion): f for f in self._todo}
        broken = []
        for future in as_completed(futures):
            try:
                yield future.result()
            except BrokenProcessPool:
                broken.append(futures[future])
        self._pool.shutdown()
        self._pool = None
        if broken:
            broken.sort(key=self._todo.index)
            with ThreadPoolExecutor(self._workers) as threads:
                yield from threads.map(self._alone, broken)

    def _alone(self, path):
        from concurrent.futures.process import BrokenProcessPool

        with _executor(1) as pool:
            try:
                return pool.submit(process_file, path, self._feature_set, self._conversion).result()
            except BrokenProcessPool:
                width = self._feature_set.count if self._feature_set else FeatureSet.default().count
                return [(path, 0, "the worker process ended while computing this file", "", np.full(width, np.nan))]

    def close(self):
        if self._pool is not None:
            self._pool.shutdown(wait=True, cancel_futures=True)
            self._pool = None


class _DaskResults:
    """One task per file on a Dask cluster, gathered as they finish."""

    def __init__(self, todo, feature_set, client, scheduler, conversion):
        from distributed import Client, as_completed

        self._own_client = None
        if client is None:
            client = self._own_client = Client(scheduler)
        futures = client.map(process_file, todo, feature_set=feature_set, conversion=conversion, pure=False)
        self._iterator = (future.result() for future in as_completed(futures))
        self._futures = futures

    def __iter__(self):
        return self._iterator

    def close(self):
        for future in self._futures:
            future.release()
        if self._own_client is not None:
            self._own_client.close()


def _run(todo, feature_set, workers, client, scheduler, conversion):
    if client is not None or scheduler:
        return _DaskResults(todo, feature_set, client, scheduler, conversion)
    return _LocalResults(todo, feature_set, workers, conversion)
