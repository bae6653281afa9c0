#!/usr/bin/python3
"""What plumex.objects costs beyond the features of its objects.

    PYTHONPATH=python /usr/bin/python3 python/benchmarks/objects_speed.py [--objects 1000] [--repetitions 3]

One 2048 x 2048 colour image (the bundled photograph, tiled) with 1,000
discs of 40 x 40 pixels as objects, the default feature set (or --features
FILE).  Each repetition times plumex.objects(image, labels) and, within that
same call, every Extractor.vector of an object's box: the features
themselves.  It reports the medians and the overhead, (call - features) /
features, with the time of finding the objects, cutting the boxes and
building the table on their own.  Pin it to one core (taskset -c N) on a
quiet machine.

With --batch-workers N it also times ``python3 -m plumex batch --labels``'s
work on the one image (written as PNG files beforehand) with one worker and
with N, which share the image's objects: run it on N cores.
"""

import argparse
import statistics
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

import plumex
from plumex.extract import Extractor
from plumex.featureset import FeatureSet
from plumex.images import host_image
from plumex.regions import find_regions, object_images, table

PHOTOGRAPH = Path(__file__).resolve().parents[2] / "data" / "astronaut.tif"
SIDE, CELL, DIAMETER = 2048, 64, 40


def scene(count: int):
    """The tiled photograph and `count` discs, one per 64 x 64 cell."""
    image = np.tile(plumex.read_image(PHOTOGRAPH), (SIDE // 512, SIDE // 512, 1))
    labels = np.zeros((SIDE, SIDE), np.uint16)
    y, x = np.mgrid[:DIAMETER, :DIAMETER]
    disc = (y - (DIAMETER - 1) / 2) ** 2 + (x - (DIAMETER - 1) / 2) ** 2 <= (DIAMETER / 2) ** 2
    per_row = SIDE // CELL
    if count > per_row * per_row:
        raise SystemExit(f"at most {per_row * per_row} objects fit")
    for k in range(count):
        top, left = (k // per_row) * CELL + 12, (k % per_row) * CELL + 12
        labels[top:top + DIAMETER, left:left + DIAMETER][disc] = k + 1
    return image, labels


def seconds(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def timed_call(image, labels, feature_set) -> tuple[float, float]:
    """The seconds of one plumex.objects call and of Extractor.vector in it."""
    vector = Extractor.vector
    spent = [0.0]

    def timed_vector(extractor, host, errors=None):
        start = time.perf_counter()
        try:
            return vector(extractor, host, errors)
        finally:
            spent[0] += time.perf_counter() - start

    Extractor.vector = timed_vector
    try:
        call, _ = seconds(lambda: plumex.objects(image, labels, features=feature_set))
    finally:
        Extractor.vector = vector
    return call, spent[0]


def batch_seconds(directory: Path, feature_set, workers: int) -> float:
    start = time.perf_counter()
    table = plumex.batch([directory / "images"], workers=workers, feature_set=feature_set, progress=False,
                         labels=directory / "labels")
    seconds = time.perf_counter() - start
    assert len(table) and table["label"].notna().all()
    return seconds


def batch_figures(image, labels, feature_set, workers: int, repetitions: int) -> None:
    with tempfile.TemporaryDirectory() as scratch:
        directory = Path(scratch)
        for name, pixels in (("images", image), ("labels", labels)):
            (directory / name).mkdir()
            Image.fromarray(pixels).save(directory / name / "scene.png")
        times = {1: [], workers: []}
        for _ in range(repetitions):
            for count in times:
                times[count].append(batch_seconds(directory, feature_set, count))
    one, many = (statistics.median(times[c]) for c in (1, workers))
    print(f"  batch --labels, 1 worker   {one:8.3f} s")
    print(f"  batch --labels, {workers} workers  {many:8.3f} s  ({one / many:.2f} times as fast)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objects", type=int, default=1000)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--features", default=None, help="feature set file (default: the built-in set)")
    parser.add_argument("--batch-workers", type=int, default=0, metavar="N",
                        help="also time the batch of the image with 1 and N workers")
    args = parser.parse_args()
    image, labels = scene(args.objects)
    feature_set = FeatureSet.from_file(args.features) if args.features else FeatureSet.default()
    names = feature_set.names
    host = host_image(image)
    plumex.objects(image[:200, :200], labels[:200, :200], features=feature_set)  # libraries loaded, first calls made

    figures = {name: [] for name in ("call", "features", "regions", "boxes", "table")}
    for _ in range(args.repetitions):
        call, features = timed_call(image, labels, feature_set)
        regions_time, regions = seconds(lambda: find_regions(labels))
        boxes_time, _ = seconds(lambda: list(object_images(host, labels, regions)))
        vectors = np.zeros((len(regions), len(names)))
        table_time, _ = seconds(lambda: table(regions, [""] * len(regions), vectors, names))
        for name, value in zip(figures, (call, features, regions_time, boxes_time, table_time)):
            figures[name].append(value)

    median = {name: statistics.median(values) for name, values in figures.items()}
    overhead = median["call"] - median["features"]
    print(f"{args.objects} objects of {DIAMETER} x {DIAMETER} in {SIDE} x {SIDE}, {len(names)} values each, "
          f"medians of {args.repetitions}:")
    print(f"  plumex.objects            {median['call']:8.3f} s")
    print(f"  features within the call  {median['features']:8.3f} s  "
          f"({median['features'] / args.objects * 1e3:.2f} ms per object)")
    print(f"  overhead                  {overhead:8.3f} s  ({overhead / median['features']:.2%} of the features)")
    print("  on their own:")
    for name in ("regions", "boxes", "table"):
        print(f"    {name:<23} {median[name]:8.3f} s")
    if args.batch_workers > 1:
        batch_figures(image, labels, feature_set, args.batch_workers, args.repetitions)


if __name__ == "__main__":
    main()
