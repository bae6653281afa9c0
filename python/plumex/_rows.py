"""What a batch's workers compute: the rows of one image file, with the
feature set prepared once per process.  Local worker processes and Dask
workers share it, and so does the driver's check before any work."""

from __future__ import annotations

import numpy as np

from . import _libraries
from ._table import WORKER_ENDED, file_digest
from .errors import ImageFileError
from .extract import Extractor
from .featureset import FeatureSet
from .images import host_image, page_count

_extractors: dict = {}


def extractor(feature_set) -> Extractor:
    """The process's extractor of a feature set, built once."""
    if isinstance(feature_set, Extractor):
        return feature_set
    feature_set = feature_set or FeatureSet.default()
    if feature_set not in _extractors:
        _extractors[feature_set] = Extractor(feature_set)
    return _extractors[feature_set]


def process_file(path: str, feature_set=None, conversion: dict | None = None
                 ) -> list[tuple[str, int, str, str, np.ndarray]]:
    """Rows (image, page, error, conversions, values) of every page of one
    file; any failure to read the file or a page is that row's error.
    `conversion` holds host_image's keyword arguments (float_range,
    float_as_is, max_pixels)."""
    prepared = extractor(feature_set)
    width = len(prepared.names)
    try:
        pages = page_count(path)
    except Exception as e:
        return [(path, 0, reading_error(e, path), "", np.full(width, np.nan))]
    rows = []
    for page in range(pages):
        try:
            image = host_image(path, page=page, **(conversion or {}))
        except Exception as e:
            rows.append((path, page, reading_error(e, path), "", np.full(width, np.nan)))
            continue
        errors: list[str] = []
        try:
            values = prepared.vector(image, errors)
        except Exception as e:
            values, errors = np.full(width, np.nan), [f"{type(e).__name__}: {e}"]
        rows.append((path, page, "; ".join(errors), "; ".join(image.conversions), values))
        del image
    return rows


def reading_error(error: Exception, path: str, row_names_the_file: bool = True) -> str:
    """The message of a file's failure: a refused image's reason as
    featurize gives it, without the path, where the row names the file;
    other errors (a reader's own) get their kind and the file's name."""
    reason = getattr(error, "reason", None)
    if reason and row_names_the_file:
        return reason
    text = str(error.args[0]) if isinstance(error, KeyError) and error.args else str(error)
    if isinstance(error, (ImageFileError, OSError, ValueError)) and str(path) in text:
        return text
    return f"cannot read {path}: {type(error).__name__}: {text}"


class FileRows:
    """What a worker computes for one task: every row of one image file.
    Other row producers (rows per object, say) provide the same three
    methods."""

    def __init__(self, width: int, conversion: dict | None = None):
        self.width = width
        self.conversion = conversion

    def prepare(self, feature_set):
        return extractor(feature_set)

    def rows(self, path, prepared):
        return process_file(path, prepared, self.conversion)

    def failed_rows(self, path, how: str):
        return [(path, 0, f"{WORKER_ENDED} ({how})", "", np.full(self.width, np.nan))]


def library_provenance() -> dict:
    """The path and digest of each of the three libraries, loading them
    (a library that cannot be loaded raises LibraryError)."""
    libraries = [_libraries.varrow(), _libraries.dunlin(), _libraries.kestrel()]
    return {lib.name: {"path": str(lib.path), "digest": file_digest(lib.path)} for lib in libraries}
