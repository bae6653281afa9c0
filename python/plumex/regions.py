"""Features of every object of a label image, one table row per object.

    table = plumex.objects(image, labels)                      # the default feature set
    table = plumex.objects(image, labels, features="cells.yaml", keep_surroundings=True)

`labels` is an integer array of the image's size (whole numbers stored as
floats are taken too), or a file of one: 0 and negative values are
background, every value above 0 is one object (which need not be
connected; the values need not be consecutive).  Each object's
features are computed on its bounding box cut from the image, with the
pixels of the box that lie outside the object (background and other
objects alike) set to 0, or, with ``keep_surroundings=True``, left as they
are.  The image is converted to the libraries' buffers once, as a whole (see
``plumex.images``), and the boxes are cut from those buffers: an object's
values are those ``plumex.features`` gives for its box of the image with
the same pixels set to 0.

Columns, in this order: ``label``; ``area`` (pixels); ``centroid_row`` and
``centroid_col`` (the mean position of its pixels in the image);
``bbox_row_min``, ``bbox_col_min``, ``bbox_row_max``, ``bbox_col_max`` (the box
is ``image[bbox_row_min:bbox_row_max, bbox_col_min:bbox_col_max]``, the maxima
exclusive, as numpy slices); ``error``; then one column per value of the
feature set, named as ``plumex.features`` names them.  An entry that refuses
an object (many do for objects of a few pixels) leaves NaN in its values and
its message in ``error`` (messages joined by "; "), and the other entries and
objects go on.  Rows are in ascending order of label.
"""

from __future__ import annotations

import collections
import dataclasses
import os
from dataclasses import dataclass

import numpy as np

from .errors import ImageError
from .featureset import FeatureSet
from .images import HostImage, host_image, page_count, read_image

GEOMETRY_COLUMNS = ["label", "area", "centroid_row", "centroid_col", "bbox_row_min", "bbox_col_min", "bbox_row_max",
                    "bbox_col_max"]
NOTE_COLUMN = "error"


@dataclass(frozen=True)
class Regions:
    """The objects of a label image, one element per object in ascending
    order of label: their pixel counts, centroids and boxes (maxima
    exclusive)."""

    label: np.ndarray
    area: np.ndarray
    centroid_row: np.ndarray
    centroid_col: np.ndarray
    row_min: np.ndarray
    col_min: np.ndarray
    row_max: np.ndarray
    col_max: np.ndarray

    def __len__(self) -> int:
        return len(self.label)

    def box(self, k: int) -> tuple[slice, slice]:
        return (slice(int(self.row_min[k]), int(self.row_max[k])), slice(int(self.col_min[k]), int(self.col_max[k])))

    def geometry(self) -> dict[str, np.ndarray]:
        """The geometry columns of the table."""
        return dict(zip(GEOMETRY_COLUMNS, (self.label, self.area, self.centroid_row, self.centroid_col, self.row_min,
                                           self.col_min, self.row_max, self.col_max)))


def label_image(labels, shape: tuple[int, int] | None = None) -> np.ndarray:
    """A label array (or the one read from a file), checked against the
    image's (rows, cols) when given; ImageError (a ValueError) when it
    cannot be one."""
    if isinstance(labels, (str, os.PathLike)):
        labels = read_image(labels)
    labels = np.asarray(labels)
    if labels.dtype == np.bool_:
        labels = labels.astype(np.uint8)
    if np.issubdtype(labels.dtype, np.floating):
        labels = _whole_numbers(labels)
    if not np.issubdtype(labels.dtype, np.integer):
        raise ImageError(f"a label image holds integers, not {labels.dtype}")
    if labels.ndim != 2:
        raise ImageError(f"a label image is a 2-D array, not one of shape {labels.shape}")
    if shape is not None and labels.shape != tuple(shape):
        raise ImageError(f"the label image is {labels.shape[0]} x {labels.shape[1]} pixels, "
                         f"the image {shape[0]} x {shape[1]}: they must be the same size")
    return labels


def _whole_numbers(labels: np.ndarray) -> np.ndarray:
    """Labels stored as floating-point numbers (some tools write them so),
    as integers; fractions, NaN and infinities have no object."""
    finite = np.isfinite(labels)
    if not finite.all():
        raise ImageError("a label image holds integers; this one holds NaN or infinite values")
    if labels.size and np.abs(labels).max() >= 2.0**53:
        raise ImageError("a label image holds integers; this one holds values beyond 2^53")
    whole = np.rint(labels)
    fractions = labels[whole != labels]
    if fractions.size:
        raise ImageError(f"a label image holds integers; this one holds fractions such as {fractions.flat[0]:g}")
    return whole.astype(np.int64)


def find_regions(labels: np.ndarray) -> Regions:
    """Every object's pixel count, centroid and box, in one pass over the
    object pixels sorted by label."""
    cols = labels.shape[1]
    flat = labels.ravel()
    where = np.flatnonzero(flat > 0)
    values = flat[where]
    # Stable: a label image's runs along rows are sorted runs already.
    order = np.argsort(values, kind="stable")
    where, values = where[order], values[order]
    if len(values):
        starts = np.flatnonzero(np.concatenate(([True], values[1:] != values[:-1])))
    else:
        starts = np.zeros(0, dtype=np.intp)
    rows, columns = np.divmod(where, cols)
    area = np.diff(np.append(starts, len(values)))

    def per_object(reduce, array):
        return reduce.reduceat(array, starts) if len(starts) else np.zeros(0, dtype=np.int64)

    return Regions(
        label=values[starts].astype(np.int64),
        area=area.astype(np.int64),
        centroid_row=per_object(np.add, rows) / area,
        centroid_col=per_object(np.add, columns) / area,
        row_min=per_object(np.minimum, rows).astype(np.int64),
        col_min=per_object(np.minimum, columns).astype(np.int64),
        row_max=per_object(np.maximum, rows).astype(np.int64) + 1,
        col_max=per_object(np.maximum, columns).astype(np.int64) + 1,
    )


def cropped(host: HostImage, box: tuple[slice, slice], inside: np.ndarray | None = None) -> HostImage:
    """The host buffers of a box of the image, the pixels where `inside` is
    False set to 0.  Every buffer of the image is cut alike."""
    rows, cols = box[0].stop - box[0].start, box[1].stop - box[1].start
    changes: dict = {"rows": rows, "cols": cols}
    for f in dataclasses.fields(host):
        buffer = getattr(host, f.name)
        if not isinstance(buffer, np.ndarray) or buffer.shape[:2] != (host.rows, host.cols):
            continue
        part = buffer[box]
        if inside is not None:
            part = part * (inside if part.ndim == 2 else inside[:, :, None])
        changes[f.name] = np.ascontiguousarray(part, dtype=buffer.dtype)
    return dataclasses.replace(host, **changes)


def object_images(host: HostImage, labels: np.ndarray, regions: Regions, keep_surroundings: bool = False,
                  indices=None):
    """Each object's host image, in the order of `regions` (or of the
    objects numbered by `indices`)."""
    for k in range(len(regions)) if indices is None else indices:
        box = regions.box(k)
        inside = None if keep_surroundings else labels[box] == regions.label[k]
        yield cropped(host, box, inside)


def _feature_set(features) -> FeatureSet:
    if isinstance(features, (str, os.PathLike)):
        return FeatureSet.from_file(features)
    return features or FeatureSet.default()


def objects(image, labels, features: FeatureSet | str | None = None, keep_surroundings: bool = False,
            workers: int = 1, *, page: int = 0, **conversion):
    """The feature table of every object of `labels` in `image`, one row per
    label value above 0; the columns are described in ``plumex.regions``.
    `workers` threads compute objects at once (the libraries may be called
    from several threads); the table is the same whatever their number.

    Parameters
    ----------
    image : numpy.ndarray, str or os.PathLike
        The grey or colour image, or its file, taken as ``plumex.host_image``
        takes it.
    labels : numpy.ndarray, str or os.PathLike
        An integer array of the image's size, or its file; values above 0
        are objects.
    features : FeatureSet, str or os.PathLike, optional
        The set to compute on each object, or a YAML or JSON file of one.
    keep_surroundings : bool, default False
        Leave the pixels of a box outside its object as they are instead of
        setting them to 0.
    workers : int, default 1
        Threads computing objects at once.
    page : int, default 0
        The page of an image file of several, and of a label file of
        several.
    **conversion
        ``float_range``, ``float_as_is`` and ``max_pixels``, as
        ``plumex.host_image`` takes them.

    Returns
    -------
    pandas.DataFrame
        One row per object, in ascending order of label.

    Raises
    ------
    plumex.errors.ImageError
        The image or the label image cannot be taken, or their sizes differ.
    plumex.errors.FeatureSetError
        The feature set file cannot be used.
    ValueError
        `workers` is below 1.
    """
    from .extract import Extractor

    if workers < 1:
        raise ValueError(f"workers must be at least 1, not {workers}")
    host = host_image(image, page=page, **conversion)
    if isinstance(labels, (str, os.PathLike)):
        labels = read_image(labels, page if page_count(labels) > 1 else 0, max_pixels=conversion.get("max_pixels"))
    labels = label_image(labels, (host.rows, host.cols))
    extractor = Extractor(_feature_set(features))
    regions = find_regions(labels)
    values = np.empty((len(regions), len(extractor.names)))
    notes = []
    parts = object_images(host, labels, regions, keep_surroundings)
    for k, (vector, note) in enumerate(_in_order(lambda part: object_values(extractor, part), parts, workers)):
        values[k] = vector
        notes.append(note)
    return table(regions, notes, values, extractor.names)


def object_values(extractor, part: HostImage) -> tuple[np.ndarray, str]:
    """One object's values and the messages of the entries that refused it."""
    errors: list[str] = []
    vector = extractor.vector(part, errors)
    return vector, "; ".join(errors)


def _in_order(function, items, workers: int):
    """function(item) for each item, in order, on `workers` threads with a
    few items in flight per thread (the items are made as they are taken)."""
    if workers == 1:
        yield from map(function, items)
        return
    from concurrent.futures import ThreadPoolExecutor

    with ThreadPoolExecutor(workers) as pool:
        pending = collections.deque()
        for item in items:
            pending.append(pool.submit(function, item))
            if len(pending) >= 4 * workers:
                yield pending.popleft().result()
        while pending:
            yield pending.popleft().result()


def table(regions: Regions, notes, values: np.ndarray, names):
    """The objects' rows: geometry, notes, values."""
    import pandas as pd

    keys = pd.DataFrame(regions.geometry())
    keys[NOTE_COLUMN] = pd.Series(list(notes), dtype=object)
    return pd.concat([keys, pd.DataFrame(values, columns=list(names))], axis=1)
