#!/usr/bin/python3
"""computeDCD against scipy's kmeans2 (k = 8) on the pixels of one photograph.

Both run in this process, interleaved, so that the load of a shared machine
weighs on both alike; the script prints the medians and their ratio.
kmeans2 receives the pixels as it would from a caller with an RGB image:
float64 rows of red, green and blue, one per pixel.  computeDCD receives the
same pixels as its int32 host buffer, and runs with variances and spatial
coherency, read back and released, as the Google Benchmark does.

Usage: dcd_vs_kmeans2.py [--library PATH]... [--image PATH] [--repetitions N]
Each --library adds a build of _KestrelLib to the comparison (default: the
build tree's build/lib/_KestrelLib.so).
"""

from __future__ import annotations

import argparse
import ctypes
import statistics
import time
import warnings
from pathlib import Path

import numpy as np
from PIL import Image
from scipy.cluster.vq import kmeans2

ROOT = Path(__file__).resolve().parents[2]
I32P = ctypes.POINTER(ctypes.c_int32)
F64P = ctypes.POINTER(ctypes.c_double)


def load_dcd(path: Path):
    lib = ctypes.CDLL(str(path))
    compute = lib.computeDCDChecked
    compute.restype = ctypes.c_int
    compute.argtypes = [I32P] + [ctypes.c_ubyte] * 3 + [ctypes.c_int32] * 5 + [I32P, ctypes.POINTER(ctypes.c_void_p)]
    read = lib.returnDCDChecked
    read.restype = ctypes.c_int
    read.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_ubyte, F64P, I32P]
    release = lib.releaseDCDChecked
    release.restype = ctypes.c_int
    release.argtypes = [ctypes.c_void_p]

    def dcd(buffer: np.ndarray, rows: int, cols: int) -> tuple[int, list[float]]:
        count, coherency, handle = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_void_p()
        status = compute(buffer.ctypes.data_as(I32P), 0, 1, 1, 32, 32, 32, rows, cols, ctypes.byref(count),
                         ctypes.byref(handle))
        if status != 0:
            raise RuntimeError(f"computeDCDChecked returned {status}")
        values = np.zeros(7 * max(count.value, 1))
        read(handle, 1, 1, values.ctypes.data_as(F64P), ctypes.byref(coherency))
        release(handle)
        return count.value, list(values[: 7 * count.value]) + [coherency.value]

    return dcd


def seconds(call) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--library", action="append", type=Path)
    parser.add_argument("--image", type=Path, default=ROOT / "data" / "astronaut.tif")
    parser.add_argument("--repetitions", type=int, default=15)
    args = parser.parse_args()
    # kmeans2 warns about clusters that its random start leaves empty.
    warnings.simplefilter("ignore", UserWarning)
    libraries = args.library or [ROOT / "build" / "lib" / "_KestrelLib.so"]

    rgb = np.asarray(Image.open(args.image).convert("RGB"))
    rows, cols = rgb.shape[:2]
    host = np.ascontiguousarray(rgb, dtype=np.int32).reshape(-1)
    pixels = rgb.reshape(-1, 3).astype(np.float64)
    dcds = [load_dcd(path) for path in libraries]

    results = [dcd(host, rows, cols) for dcd in dcds]
    for path, result in zip(libraries, results):
        print(f"{path}: {result[0]} colours, values {result[1]}")
    if any(result != results[0] for result in results):
        print("the libraries' descriptors DIFFER")

    times: dict[str, list[float]] = {"kmeans2": []}
    for path in libraries:
        times[str(path)] = []
    for repetition in range(args.repetitions):
        times["kmeans2"].append(seconds(lambda: kmeans2(pixels, 8, seed=repetition)))
        for path, dcd in zip(libraries, dcds):
            times[str(path)].append(seconds(lambda: dcd(host, rows, cols)))

    reference = statistics.median(times["kmeans2"])
    print(f"{rows} x {cols}, {args.repetitions} interleaved repetitions, medians:")
    print(f"  kmeans2 (k = 8, float64 RGB rows): {reference * 1e3:8.2f} ms")
    for path in libraries:
        median = statistics.median(times[str(path)])
        print(f"  computeDCD {path}: {median * 1e3:8.2f} ms, {median / reference:.3f} x kmeans2")


if __name__ == "__main__":
    main()
