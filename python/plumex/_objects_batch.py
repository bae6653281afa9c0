"""Batches of objects: ``python3 -m plumex batch IMAGES --labels LABELS``.

Each image is paired with its label image, and the table gets one row per
image, page and label (``plumex.objects`` on each page), with the columns
``image``, ``page``, the geometry of ``plumex.regions``, ``error`` and
``conversions`` (the image's, as in the image batch), then the values.

Pairing (`LABELS`):

* a directory: the label image is the file of the image's name in it or,
  failing that, the one file whose name is the image's without its suffix
  plus an image suffix (``photo.jpg`` takes ``photo.png``); two such files
  are an error for that image;
* a naming pattern, anything with a ``{...}`` in it: ``{dir}`` (the image's
  directory), ``{name}`` (its file name), ``{stem}`` (the name without its
  suffix) and ``{suffix}`` (".tif") are replaced, such as
  ``{dir}/{stem}_labels.png`` or ``masks/{stem}.tif``.

A label file has the image's pages, or one page that pairs with every page.
A file that cannot be paired or read, a label image of another size and a
label image without objects each give one row with no label and the reason
in ``error``; the batch goes on.

Spreading: with fewer images than workers, each image's objects are shared
out among several tasks (object k of n to task k mod n); every task reads the
image and its labels itself, and the driver writes an image's rows once all
its tasks are in, in order of page and label, so that the table holds each
image's rows together as the resume expects.
"""

from __future__ import annotations

import math
import os
import re
from pathlib import Path
from typing import NamedTuple

import numpy as np

from ._rows import extractor, reading_error
from ._table import OBJECT_GEOMETRY, OBJECT_KEY_COLUMNS, WORKER_ENDED
from .errors import ImageError, ImageFileError
from .images import host_image, page_count, read_image
from .regions import find_regions, label_image, object_images, object_values

# The end of the note of a label image without objects: a row that says so
# is no failure.
NO_OBJECTS = " has no objects"
_PLACEHOLDER = re.compile(r"\{(dir|name|stem|suffix)\}")
_NO_GEOMETRY = ("",) * len(OBJECT_GEOMETRY)


class LabelFiles:
    """The label file of each image, by a directory or a naming pattern."""

    def __init__(self, source, suffixes):
        self.source = os.fspath(source)
        self._suffixes = tuple(s.lower() for s in suffixes)
        self._stems: dict[str, list[str]] | None = None
        self.is_pattern = "{" in self.source or "}" in self.source
        if self.is_pattern:
            leftover = _PLACEHOLDER.sub("", self.source)
            if "{" in leftover or "}" in leftover:
                raise ValueError(f"--labels {self.source}: a naming pattern knows {{dir}}, {{name}}, {{stem}} and "
                                 "{suffix} only")
        elif not os.path.isdir(self.source):
            raise ValueError(f"--labels {self.source}: not a directory, nor a naming pattern with {{name}} or {{stem}}")

    def __call__(self, image: str) -> str:
        """The label file's absolute path (which need not exist);
        ImageFileError when a directory holds two candidates."""
        return os.path.abspath(self._named(Path(image)))

    def _named(self, path: Path) -> str:
        if self.is_pattern:
            fields = {"dir": str(path.parent), "name": path.name, "stem": path.stem, "suffix": path.suffix}
            return _PLACEHOLDER.sub(lambda m: fields[m.group(1)], self.source)
        same_name = os.path.join(self.source, path.name)
        if os.path.isfile(same_name):
            return same_name
        candidates = self._by_stem().get(path.stem, [])
        if len(candidates) > 1:
            raise ImageFileError(f"two label images for {path} in {self.source}: {', '.join(sorted(candidates))}")
        return os.path.join(self.source, candidates[0]) if candidates else same_name

    def _by_stem(self) -> dict[str, list[str]]:
        """The directory's image files by name without suffix, listed once."""
        if self._stems is None:
            self._stems = {}
            for entry in os.scandir(self.source):
                stem, suffix = os.path.splitext(entry.name)
                if suffix.lower() in self._suffixes and entry.is_file():
                    self._stems.setdefault(stem, []).append(entry.name)
        return self._stems


class ObjectTask(NamedTuple):
    """Part `part` of `parts` of an image's objects; `problem` is why the
    image cannot be paired."""

    image: str
    labels: str
    part: int
    parts: int
    problem: str


class ObjectRows:
    """What a worker computes for one task: the rows of the objects of one
    part of one image (the producer protocol of ``_rows.FileRows``)."""

    def __init__(self, width: int, keep_surroundings: bool, conversion: dict | None = None):
        self.width = width
        self.keep_surroundings = keep_surroundings
        self.conversion = conversion or {}

    def prepare(self, feature_set):
        return extractor(feature_set)

    def rows(self, task: ObjectTask, extractor):
        if task.problem:
            return self._problem(task, 0, task.problem)
        try:
            pages = page_count(task.image)
        except Exception as e:
            return self._problem(task, 0, _failure(e, task.image))
        try:
            label_pages = page_count(task.labels)
        except Exception as e:
            return self._problem(task, 0, _failure(e, task.labels))
        if label_pages not in (1, pages):
            return self._problem(task, 0, f"the label image {task.labels} has {label_pages} pages, "
                                          f"the image {task.image} {pages}")
        rows = []
        for page in range(pages):
            rows += self._page_rows(task, extractor, page, page if label_pages > 1 else 0)
        return rows

    def _page_rows(self, task: ObjectTask, extractor, page: int, label_page: int):
        try:
            host = host_image(task.image, page=page, **self.conversion)
        except Exception as e:
            return self._problem(task, page, _failure(e, task.image))
        try:
            labels = label_image(read_image(task.labels, label_page, max_pixels=self.conversion.get("max_pixels")),
                                 (host.rows, host.cols))
        except Exception as e:
            return self._problem(task, page, _failure(e, task.labels))
        regions = find_regions(labels)
        if not len(regions):
            return self._problem(task, page, f"the label image {task.labels}{NO_OBJECTS}")
        mine = range(task.part, len(regions), task.parts)
        geometry = list(regions.geometry().values())
        conversions = "; ".join(host.conversions)
        rows = []
        for k, part in zip(mine, object_images(host, labels, regions, self.keep_surroundings, mine)):
            try:
                values, note = object_values(extractor, part)
            except Exception as e:
                values, note = np.full(self.width, np.nan), f"{type(e).__name__}: {e}"
            rows.append((task.image, page, *(column[k].item() for column in geometry), note, conversions, values))
        return rows

    def _problem(self, task: ObjectTask, page: int, message: str):
        """The row that says why a page has no object rows; from the
        image's first part only."""
        if task.part:
            return []
        return [(task.image, page, *_NO_GEOMETRY, message, "", np.full(self.width, np.nan))]

    def failed_rows(self, task: ObjectTask, how: str):
        return [(task.image, 0, *_NO_GEOMETRY, f"{WORKER_ENDED} ({how})", "", np.full(self.width, np.nan))]


def _failure(error: Exception, path: str) -> str:
    """Why a file gives no objects: a file that cannot be read as the image
    batch says it, an image that cannot be taken with the file's name."""
    if isinstance(error, ImageError) and not isinstance(error, ImageFileError) and path not in str(error):
        return f"{path}: {error}"
    return reading_error(error, path, row_names_the_file=False)  # it may be the label image's


class ObjectBatch:
    """The driver's side: tasks for the images to compute, and their parts'
    rows put together again."""

    keys = OBJECT_KEY_COLUMNS

    def __init__(self, labels, keep_surroundings: bool, suffixes):
        self.label_files = LabelFiles(labels, suffixes)
        self.keep_surroundings = keep_surroundings
        self._owner: dict[int, int] = {}
        self._waiting: dict[int, list] = {}
        self._missing: dict[int, int] = {}

    def document(self) -> dict:
        """What the sidecar records beside the feature set: a resume must
        compute objects the same way."""
        return {"objects": {"keep_surroundings": self.keep_surroundings}}

    @staticmethod
    def is_note(error: str) -> bool:
        """Whether a row's error only says that a page has no objects."""
        return error.endswith(NO_OBJECTS)

    def producer(self, width: int, conversion: dict | None = None) -> ObjectRows:
        return ObjectRows(width, self.keep_surroundings, conversion)

    @staticmethod
    def parts_per_image(images: int, workers: int) -> int:
        """Enough tasks for every worker: with fewer images than workers,
        each image's objects go to several."""
        return max(1, math.ceil(workers / images)) if images else 1

    def tasks(self, todo, parts: int):
        """(task number, ObjectTask) for every part of every image of
        `todo`, (image number, file) pairs taken as the workers need them."""
        number = 0
        for image_number, image in todo:
            try:
                labels, problem = self.label_files(image), ""
            except (OSError, ValueError) as e:
                labels, problem = "", str(e)
            count = 1 if problem else parts
            self._missing[image_number] = count
            self._waiting[image_number] = []
            for part in range(count):
                self._owner[number] = image_number
                yield number, ObjectTask(image, labels, part, count, problem)
                number += 1

    def merged(self, results):
        """(image number, rows) for each image once all its parts are in,
        its rows in order of page and label."""
        for number, rows in results:
            image_number = self._owner.pop(number)
            self._waiting[image_number].extend(rows)
            self._missing[image_number] -= 1
            if not self._missing[image_number]:
                del self._missing[image_number]
                yield image_number, _in_table_order(self._waiting.pop(image_number))


def _in_table_order(rows):
    """By page, then label, a page's row without a label first; of rows
    without a label for one page (a part whose worker ended, say), the first."""
    ordered = sorted(rows, key=lambda r: (r[1], r[2] if r[2] != "" else -1))
    return [r for i, r in enumerate(ordered) if i == 0 or r[2] != "" or ordered[i - 1][1:3] != r[1:3]]
