"""The batch table on disk: a CSV file that grows by whole rows.

Rows are appended as images finish, in the order they finish, each file's
rows in one write; nothing already written is rewritten while a batch runs.
A process killed in the middle of a write leaves at most the tail of one
row, which the next run cuts off before it appends, so the file is a valid
table after any interruption and a row cut short is never taken as done.

A file may hold several attempts at one image: a file computed again (its
worker ended, or ``retry_errors``) gets its new rows appended after the old
ones, and the latest attempt holds.  A batch that runs to its end rewrites
the file once without the attempts it superseded; ``read_table`` keeps the
latest attempt of each image in any case.

Text cells are written as the file system gives the names: a file name
that is not valid UTF-8 keeps its bytes (read them back with
``encoding_errors="surrogateescape"``, as ``read_table`` does, to get the
name that opens the file).
"""

from __future__ import annotations

import contextlib
import csv
import errno
import fcntl
import hashlib
import json
import os
import re
import time
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from .errors import OutputInUseError, TableMismatchError
from .regions import GEOMETRY_COLUMNS as OBJECT_GEOMETRY

KEY_COLUMNS = ["image", "page", "error", "conversions"]
# The key columns of a table of objects (python3 -m plumex batch --labels):
# one row per image, page and label.
OBJECT_KEY_COLUMNS = ["image", "page", *OBJECT_GEOMETRY, "error", "conversions"]
ENCODING = "utf-8"
ENCODING_ERRORS = "surrogateescape"

# A file whose worker process ended twice gets this error.  It is the one
# error that says nothing about the image (the process may have been killed
# from outside), so a resumed batch computes such a file again.
WORKER_ENDED = "the worker process ended while computing this file"

_SYNC_SECONDS = 1.0  # rows reach the disk at least this often (fsync)
_SCAN_CHUNK = 8 << 20


class TableWriteError(OSError):
    """A row could not be written (a full disk, for one); every row before
    it is in the table."""


def sidecar_path(output: Path) -> Path:
    return output.with_name(output.name + ".json")


def lock_path(output: Path) -> Path:
    return output.with_name(output.name + ".lock")


# ------------------------------------------------------------- formatting

def _text_cell(text: str) -> str:
    if any(c in text for c in ',"\r\n'):
        return '"' + text.replace('"', '""') + '"'
    return text


def _float_cell(value: float) -> str:
    if value != value:
        return "NaN"
    return repr(value)


def _value_cells(values: np.ndarray) -> str:
    as_list = values.tolist()
    if np.isfinite(values).all():
        return ",".join(map(repr, as_list))
    return ",".join(map(_float_cell, as_list))


def header_line(columns) -> bytes:
    return (",".join(_text_cell(c) for c in columns) + "\n").encode(ENCODING, ENCODING_ERRORS)


def row_lines(rows) -> bytes:
    """CSV lines of rows ``(text, ..., values)`` (a file's rows: image,
    page, error, conversions): the text cells as text, the values with every
    bit (shortest round-trip digits, NaN, inf)."""
    lines = []
    for row in rows:
        texts = ",".join(_text_cell(str(k)) for k in row[:-1])
        values = row[-1]
        lines.append(f"{texts},{_value_cells(values)}\n" if len(values) else f"{texts}\n")
    return "".join(lines).encode(ENCODING, ENCODING_ERRORS)


# ------------------------------------------------------------------ lock

class OutputLock:
    """An exclusive lock on ``<output>.lock`` for one batch at a time."""

    def __init__(self, output: Path):
        self.path = lock_path(output)
        self.fd = -1

    def acquire(self) -> "OutputLock":
        while True:
            fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                holder = os.pread(fd, 32, 0).decode("ascii", "replace").strip()
                os.close(fd)
                raise OutputInUseError(
                    f"another batch is writing {self.path.with_suffix('')}"
                    f"{f' (process {holder})' if holder else ''}; wait for it or choose another output") from None
            # The lock file may have been removed by the batch that held it
            # between our open and our lock: then lock the new one.
            try:
                same = os.path.samestat(os.fstat(fd), os.stat(self.path))
            except FileNotFoundError:
                same = False
            if same:
                break
            os.close(fd)
        os.ftruncate(fd, 0)
        os.pwrite(fd, f"{os.getpid()}\n".encode(), 0)
        self.fd = fd
        return self

    def release(self) -> None:
        if self.fd < 0:
            return
        try:
            os.unlink(self.path)
        except OSError:
            pass
        os.close(self.fd)
        self.fd = -1


# -------------------------------------------------------------- sidecar

def file_digest(path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return "sha256:" + digest.hexdigest()


def read_sidecar(output: Path) -> dict | None:
    path = sidecar_path(output)
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as e:
        raise TableMismatchError(f"{path} cannot be read ({e}); move {output} and it aside to start afresh") from None


def write_sidecar(output: Path, document: dict) -> None:
    """Replaces the sidecar as a whole: a reader finds the old one or the
    new one, never half of either."""
    with _replaced_whole(sidecar_path(output), ".tmp", "w", encoding="utf-8") as f:
        json.dump(document, f, indent=1, ensure_ascii=True)
        f.write("\n")


@contextlib.contextmanager
def _replaced_whole(path: Path, suffix: str, mode: str, **options):
    """A new file that replaces `path` whole once the block is done, and is
    removed if the block fails."""
    tmp = path.with_name(path.name + f".{os.getpid()}{suffix}")
    try:
        with open(tmp, mode, **options) as f:
            yield f
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
        _sync_directory(path.parent)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def check_sidecar(output: Path, sidecar: dict | None, version: str, feature_set: dict) -> None:
    """Refuses to add rows to a table that another version or feature set
    made."""
    if sidecar is None:
        raise TableMismatchError(
            f"{output} has no {sidecar_path(output).name} beside it, so its version and feature set are unknown; "
            f"choose another output or move it aside")
    made_by = sidecar.get("version")
    if made_by != version:
        raise TableMismatchError(
            f"{output} was made by plumex {made_by}, this is {version}; choose another output or move it aside")
    if sidecar.get("feature_set") != feature_set:
        raise TableMismatchError(
            f"{output} was made with another feature set ({sidecar_path(output).name}); "
            f"give the same feature set, or choose another output")


def now() -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


# ----------------------------------------------------- reading, recovery

def complete_length(path: Path) -> int:
    """The length of the file's leading whole rows: up to the last line end
    outside quotes (a quoted cell may hold line ends)."""
    size = os.path.getsize(path)
    parities = []
    parity = 0
    with open(path, "rb") as f:
        for start in range(0, size, _SCAN_CHUNK):
            parities.append(parity)
            parity ^= f.read(_SCAN_CHUNK).count(b'"') & 1
        for index in range(len(parities) - 1, -1, -1):
            start = index * _SCAN_CHUNK
            f.seek(start)
            chunk = np.frombuffer(f.read(_SCAN_CHUNK), dtype=np.uint8)
            ends = np.flatnonzero(chunk == 10)
            if not ends.size:
                continue
            quotes_before = np.cumsum(chunk == 34)[ends]
            outside = ends[(quotes_before + parities[index]) % 2 == 0]
            if outside.size:
                return start + int(outside[-1]) + 1
    return 0


@dataclass
class Attempts:
    """The rows an earlier run left: which images are done, and which rows
    an attempt after them supersedes."""

    done: set = field(default_factory=set)  # resolved keys whose latest attempt holds
    retry: dict = field(default_factory=dict)  # resolved keys to compute again -> their latest rows
    superseded_rows: list = field(default_factory=list)  # row numbers of older attempts
    rows: int = 0


def read_keys(path: Path, columns: int, chunk_rows: int = 200_000, keys=KEY_COLUMNS):
    """The image, page, label (of a table of objects) and error of every
    row, a chunk at a time."""
    import pandas as pd

    wanted = [c for c in ("image", "page", "label", "error") if c in keys]
    reader = pd.read_csv(path, usecols=[keys.index(c) for c in wanted], header=0, dtype=str, keep_default_na=False,
                         na_filter=False, encoding=ENCODING, encoding_errors=ENCODING_ERRORS, chunksize=chunk_rows)
    for chunk in reader:
        chunk.columns = wanted
        yield chunk


def _position(page: str, label: str) -> tuple[int, int]:
    """Where a row lies in its file's rows: by page, then by label (rows
    without a label first)."""
    return (int(page) if page.isdigit() else 0, int(label) if label.isdigit() else -1)


def attempts(path: Path, columns: int, resolve, retry_errors: bool, keys=KEY_COLUMNS,
             last_was_cut: bool = False, check=lambda: None) -> Attempts:
    """Groups the rows of `path` into attempts (one file's rows are written
    together, in order of page and label, so a row that does not follow the
    one before it starts a new attempt) and keeps the latest attempt of each
    image.  `last_was_cut`: a row after the last whole one was cut off, which
    may have been a later row of the last attempt's file, so that attempt is
    computed again too.  `check()` is called before each chunk of rows and
    may raise to stop."""
    found = Attempts()
    latest: dict = {}  # key -> (first row, last row, needs retry) of its latest attempt
    previous_key, previous_page, start = None, (-1, -1), 0
    row = 0
    for chunk in read_keys(path, columns, keys=keys):
        check()
        labels = chunk["label"] if "label" in chunk else [""] * len(chunk)
        for image, page, label, error in zip(chunk["image"], chunk["page"], labels, chunk["error"]):
            key = resolve(image)
            page = _position(page, label)
            if key != previous_key or page <= previous_page:
                start = row
                if key in latest:
                    first, last, _ = latest[key]
                    found.superseded_rows.extend(range(first, last + 1))
                latest[key] = (start, row, False)
            first, _, retry = latest[key]
            latest[key] = (first, row, retry or bool(error) and (retry_errors or error.startswith(WORKER_ENDED)))
            previous_key, previous_page = key, page
            row += 1
    if last_was_cut and previous_key is not None:
        first, last, _ = latest[previous_key]
        latest[previous_key] = (first, last, True)
    found.rows = row
    for key, (first, last, retry) in latest.items():
        if retry:
            found.retry[key] = range(first, last + 1)
        else:
            found.done.add(key)
    return found


def _records(f):
    """The whole records of a binary CSV file, each with its line end."""
    pending = b""
    for line in f:
        pending += line
        if pending.count(b'"') % 2 == 0 and pending.endswith(b"\n"):
            yield pending
            pending = b""


_CHECK_RECORDS = 4096  # rows between two calls of a rewrite's check()


def rewrite_without(path: Path, dropped_rows, check=lambda: None) -> None:
    """Rewrites the table without the given rows (numbered from 0 after the
    header), through a new file that replaces it whole.  `check()` is
    called every few thousand rows; when it raises, the table stays as it
    was."""
    dropped = set(dropped_rows)
    with open(path, "rb") as source, _replaced_whole(path, ".compact", "wb") as target:
        records = _records(source)
        target.write(next(records))
        for number, record in enumerate(records):
            if number % _CHECK_RECORDS == 0:
                check()
            if number not in dropped:
                target.write(record)


def _sync_directory(directory: Path) -> None:
    try:
        fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def remove_stale_temporaries(output: Path) -> None:
    """Files a killed run of this output left half-written (the lock is
    held, so no run of this output is writing them)."""
    stale = re.compile(re.escape(output.name) + r"(\.json)?\.\d+\.(compact|tmp)")
    for name in os.listdir(output.parent or "."):
        if stale.fullmatch(name):
            try:
                os.unlink(output.parent / name)
            except OSError:
                pass


# --------------------------------------------------------------- writing

class TableWriter:
    """Appends whole rows to the table; each call's rows go in one write."""

    def __init__(self, path: Path, columns):
        self.path = path
        self.rows_written = 0
        header = header_line(columns)
        exists = path.exists()
        self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
        self.cut = False  # whether a row cut short was cut off
        try:
            self.size = complete_length(path) if exists else 0
            if self.size < len(header):
                self.size = 0  # not even the header: start afresh
            if self.size != os.fstat(self.fd).st_size:
                self.cut = self.size > 0
                os.ftruncate(self.fd, self.size)
            if self.size == 0:
                self._write(header)
        except BaseException:
            os.close(self.fd)
            raise
        self._synced = time.monotonic()

    def append(self, rows) -> None:
        if rows:
            self._write(row_lines(rows))
            self.rows_written += len(rows)
            if time.monotonic() - self._synced >= _SYNC_SECONDS:
                self.sync()

    def _write(self, data: bytes) -> None:
        view = memoryview(data)
        try:
            while view:
                written = os.write(self.fd, view)
                view = view[written:]
        except OSError as e:
            # What reached the file of this write is a row cut short: cut it
            # off again, so the table ends with a whole row.
            try:
                os.ftruncate(self.fd, self.size)
            except OSError:
                pass
            reason = "the disk is full" if e.errno in (errno.ENOSPC, errno.EDQUOT, errno.EFBIG) else e.strerror
            error = TableWriteError(f"cannot write to {self.path}: {reason}")
            error.errno = e.errno
            raise error from None
        self.size += len(data)

    def sync(self) -> None:
        try:
            os.fsync(self.fd)
        except OSError:
            pass
        self._synced = time.monotonic()

    def close(self) -> None:
        if self.fd >= 0:
            self.sync()
            os.close(self.fd)
            self.fd = -1


# ------------------------------------------------------------ read_table

def read_table(path, feature_columns: list[str] | None = None):
    """A batch table as a pandas DataFrame: the latest attempt of every
    image, sorted by image and page, key columns as text (a file named
    ``NA`` stays ``"NA"``), values with every bit."""
    import pandas as pd

    path = Path(path)
    names = _header_names(path, feature_columns)
    if names is None:  # killed before its header was whole: no rows yet
        return _empty_table(feature_columns or [])
    keys = OBJECT_KEY_COLUMNS if names[2:3] == ["label"] else KEY_COLUMNS
    values = names[len(keys):] if feature_columns is None else feature_columns
    dtypes = {"image": str, "page": "int64", "error": str}
    if "conversions" in keys:
        dtypes["conversions"] = str
    # A row that says why a file has no objects has no geometry.
    geometry = [c for c in keys if c in OBJECT_GEOMETRY]
    dtypes.update({c: "float64" if c.startswith("centroid") else "Int64" for c in geometry})
    dtypes.update({n: "float64" for n in values})
    na_values = {n: ["NaN", "nan", ""] for n in values}
    na_values.update({c: [""] for c in geometry})
    table = pd.read_csv(path, dtype=dtypes, keep_default_na=False, na_values=na_values, float_precision="round_trip",
                        encoding=ENCODING, encoding_errors=ENCODING_ERRORS, nrows=None)
    table = latest_attempts(table)
    order = ["image", "page", "label"] if "label" in keys else ["image", "page"]
    return table.sort_values(order, kind="stable", na_position="first").reset_index(drop=True)


_TABLE_START = b"image,page,"  # how every batch table's header begins


def _header_names(path: Path, feature_columns) -> list[str] | None:
    """The column names of the table's header; None when the file ends
    before its header does, as a batch killed while it wrote the header
    leaves it.  A file that is no batch table is refused."""
    if feature_columns is None:
        expected = [_TABLE_START]
    else:
        expected = [header_line(keys + list(feature_columns)) for keys in (KEY_COLUMNS, OBJECT_KEY_COLUMNS)]
    with open(path, "rb") as f:
        header = next(_records(f), None)
        if header is None:
            f.seek(0)
            partial = f.read(max(map(len, expected)) + 1)
    if header is not None and header.startswith(_TABLE_START):
        return next(csv.reader([header.decode(ENCODING, ENCODING_ERRORS)]))
    if header is None and any(line.startswith(partial) or partial.startswith(line) for line in expected):
        return None
    raise TableMismatchError(f"{path} is not a batch table: its first line is not a header that begins with "
                             f"{_TABLE_START.decode()[:-1]}")


def _empty_table(feature_columns):
    import pandas as pd

    keys = pd.DataFrame({c: pd.Series(dtype="int64" if c == "page" else object) for c in KEY_COLUMNS})
    return pd.concat([keys, pd.DataFrame(columns=list(feature_columns), dtype="float64")], axis=1)


def latest_attempts(table):
    """The rows of each image's latest attempt (see the module's notes)."""
    if table.empty:
        return table
    image, page = table["image"], table["page"]
    if "label" in table:
        label = table["label"].fillna(-1)
        position_falls = (page < page.shift()) | ((page == page.shift()) & (label <= label.shift()))
    else:
        position_falls = page <= page.shift()
    starts = (image != image.shift()) | position_falls
    attempt = starts.cumsum()
    last = attempt.groupby(image).transform("max")
    return table[attempt == last]
