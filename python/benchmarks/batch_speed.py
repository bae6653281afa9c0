#!/usr/bin/python3
"""Speed of the Python layer: batch over 20 photographs with 1 and N
workers, and the share of one image's time spent outside the libraries.

    PYTHONPATH=python /usr/bin/python3 python/benchmarks/batch_speed.py [--workers 8] [--images 20]
    PYTHONPATH=python taskset -c 3 /usr/bin/python3 python/benchmarks/batch_speed.py --side 2048

The photographs are the bundled one, rolled and mirrored into 20 distinct
512 x 512 images (PNG), so that no two rows are equal.  With --side N
only the default feature set's time per image is measured, on the
photograph tiled to N x N.  Run it on a quiet machine; the figures of a
loaded one vary from run to run.
"""

import argparse
import statistics
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

import plumex
from plumex import _libraries
from plumex.extract import Extractor
from plumex.images import host_image

PHOTOGRAPH = Path(__file__).resolve().parents[2] / "data" / "astronaut.tif"


def photographs(directory: Path, count: int) -> None:
    base = plumex.read_image(PHOTOGRAPH)
    for k in range(count):
        image = np.roll(base, shift=(37 * k, 53 * k), axis=(0, 1))
        if k % 2:
            image = image[:, ::-1]
        Image.fromarray(np.ascontiguousarray(image)).save(directory / f"photo{k:02d}.png")


def batch_seconds(directory: Path, workers: int) -> float:
    start = time.perf_counter()
    table = plumex.batch([directory], workers=workers, progress=False)
    seconds = time.perf_counter() - start
    assert (table["error"].fillna("") == "").all(), table["error"].unique()
    return seconds


def library_seconds(image, feature_set) -> float:
    """Time of the bare ctypes calls of every family of the set, buffers
    prepared beforehand: what the libraries themselves take."""
    host = host_image(image)
    lib = _libraries.varrow()
    total = 0.0
    out = np.empty(72)
    for run in feature_set.families:
        t1, t2 = run.transform_keys
        pixels = host.rgb8 if run.needs_colour else host.grey
        arguments = (pixels.ctypes.data_as(_libraries._INT32_P), host.rows, host.cols, run.family.key.encode(),
                     t1.encode(), t2.encode(), out.ctypes.data_as(_libraries._DOUBLE_P), int(run.needs_colour))
        start = time.perf_counter()
        lib._features(*arguments)
        total += time.perf_counter() - start
    return total


def wrapper_overhead_per_call(repetitions: int = 20000) -> float:
    """Seconds plumex adds to one call: the same tiny call through the
    wrapper and bare, so that the computation itself is negligible."""
    lib = _libraries.varrow()
    pixels = np.array([[1, 2], [3, 4]], np.int32)
    out = np.empty(5)
    arguments = (pixels.ctypes.data_as(_libraries._INT32_P), 2, 2, b"Pixel Intensity Statistics", b"Empty Transform",
                 b"Empty Transform", out.ctypes.data_as(_libraries._DOUBLE_P), 0)

    def bare():
        lib._features(*arguments)

    def wrapped():
        lib.features(pixels, 2, 2, "Pixel Intensity Statistics", out=out)

    seconds = {}
    for name, call in (("bare", bare), ("wrapped", wrapped)):
        call()
        start = time.perf_counter()
        for _ in range(repetitions):
            call()
        seconds[name] = (time.perf_counter() - start) / repetitions
    return seconds["wrapped"] - seconds["bare"]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--images", type=int, default=20)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--side", type=int, default=0, help="only the default set, on the photograph tiled to N x N")
    args = parser.parse_args()

    image = plumex.read_image(PHOTOGRAPH)
    if args.side:
        tiled = np.tile(image, (-(-args.side // image.shape[0]), -(-args.side // image.shape[1]), 1))
        print_default_set_time(np.ascontiguousarray(tiled[:args.side, :args.side]), args.repetitions)
        return
    families_only = plumex.FeatureSet(plumex.FeatureSet.default().families, ())
    Extractor(families_only).vector(image)  # warm: libraries loaded, plans made
    compute = statistics.median(library_seconds(image, families_only) for _ in range(args.repetitions))
    per_call = wrapper_overhead_per_call()
    conversion = statistics.median(_timed(lambda: host_image(image)) for _ in range(args.repetitions))
    calls = len(families_only.families)
    overhead = per_call * calls + conversion
    print(f"default families on one 512 x 512 photograph: {compute:.3f} s in {calls} bare library calls; "
          f"plumex adds {per_call * 1e6:.1f} us per call and {conversion * 1e3:.1f} ms of conversion per image "
          f"= {overhead / compute * 100:.2f} % of compute")

    print_default_set_time(image, args.repetitions)

    with tempfile.TemporaryDirectory() as d:
        directory = Path(d)
        photographs(directory, args.images)
        one = statistics.median(batch_seconds(directory, 1) for _ in range(args.repetitions))
        many = statistics.median(batch_seconds(directory, args.workers) for _ in range(args.repetitions))
    print(f"batch of {args.images} photographs: --workers 1 {one:.2f} s, --workers {args.workers} {many:.2f} s, "
          f"speed-up {one / many:.2f}x")


def print_default_set_time(image, repetitions: int) -> None:
    full = Extractor()
    full.vector(image)
    per_image = statistics.median(_timed(lambda: full.vector(image)) for _ in range(repetitions))
    rows, cols = image.shape[:2]
    print(f"default feature set ({len(full.names)} values): {per_image:.3f} s per {rows} x {cols} photograph")


def _timed(function) -> float:
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


if __name__ == "__main__":
    main()
