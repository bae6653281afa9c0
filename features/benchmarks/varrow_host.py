"""Shared by the measuring scripts: _VarrowLib through ctypes and the test
image they time. Not a benchmark by itself."""

import ctypes
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[2]


def library_path() -> Path:
    configured = os.environ.get("VARROW_LIBRARY")
    return Path(configured) if configured else REPO / "build" / "lib" / "_VarrowLib.so"


def load():
    lib = ctypes.CDLL(str(library_path()))
    lib.VarrowFeaturesChecked.restype = ctypes.c_int
    lib.VarrowFeaturesChecked.argtypes = [
        ctypes.POINTER(ctypes.c_int32), ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p,
        ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double), ctypes.c_int,
    ]
    lib.varrowLastError.restype = ctypes.c_char_p
    if not hasattr(lib, "VarrowFeatureSetChecked"):
        return lib  # a library from before the set export
    lib.VarrowFeatureSetChecked.restype = ctypes.c_int
    lib.VarrowFeatureSetChecked.argtypes = [
        ctypes.POINTER(ctypes.c_int32), ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(Request), ctypes.c_int32,
        ctypes.POINTER(ctypes.c_double), ctypes.c_int, ctypes.POINTER(ctypes.c_int),
    ]
    lib.varrowFeatureSetLength.restype = ctypes.c_int64
    lib.varrowFeatureSetLength.argtypes = [ctypes.POINTER(Request), ctypes.c_int32]
    return lib


class Request(ctypes.Structure):
    _fields_ = [("feature_name", ctypes.c_char_p), ("transform1_name", ctypes.c_char_p),
                ("transform2_name", ctypes.c_char_p)]


def timed(f, repeat: int = 20) -> float:
    """The median time of a call of f."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def interleaved_medians(ours, theirs, rounds: int) -> tuple[float, float]:
    """Median times of two calls measured in alternating rounds, after one warm-up call each."""
    ours()
    theirs()
    a, b = [], []
    for _ in range(rounds):
        a.append(timed(ours))
        b.append(timed(theirs))
    return statistics.median(a), statistics.median(b)


def shading(rows: int, cols: int) -> np.ndarray:
    """8-bit shading with noise, C-contiguous int32, filled in bands so that
    making it takes little more memory than the image itself."""
    image = np.empty((rows, cols), dtype=np.int32)
    rng = np.random.default_rng(2027)
    c = np.arange(cols, dtype=np.float64)[None, :]
    for r0 in range(0, rows, 64):
        r = np.arange(r0, min(rows, r0 + 64), dtype=np.float64)[:, None]
        band = (100 + 80 * np.sin(0.01 * r * c)).astype(np.int32)
        image[r0:r0 + band.shape[0]] = band + rng.integers(0, 32, size=band.shape, dtype=np.int32)
    return image


class Family:
    """One family after "Fourier Transform" and "Empty Transform"."""

    def __init__(self, lib, key: str, length: int):
        self.lib, self.key, self.out = lib, key.encode(), (ctypes.c_double * length)()

    def __call__(self, image: np.ndarray, transform1: str = "Fourier Transform",
                 transform2: str = "Empty Transform", is_colour: bool = False):
        rows, cols = image.shape[:2]
        status = self.lib.VarrowFeaturesChecked(
            image.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), rows, cols, self.key,
            transform1.encode(), transform2.encode(), self.out, int(is_colour))
        if status != 0:
            sys.exit(f"VarrowFeaturesChecked: {self.lib.varrowLastError().decode()}")
        return list(self.out)


class FeatureSet:
    """A list of (family, transform 1, transform 2) requests in one call."""

    def __init__(self, lib, requests):
        self.lib = lib
        self.requests = (Request * len(requests))(*[tuple(k.encode() for k in r) for r in requests])
        self.count = len(requests)
        length = lib.varrowFeatureSetLength(self.requests, self.count)
        if length < 0:
            sys.exit(f"varrowFeatureSetLength: {lib.varrowLastError().decode()}")
        self.out = (ctypes.c_double * max(length, 1))()

    def __call__(self, image: np.ndarray, is_colour: bool = False):
        rows, cols = image.shape[:2]
        status = self.lib.VarrowFeatureSetChecked(
            image.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), rows, cols, self.requests, self.count, self.out,
            int(is_colour), None)
        if status != 0:
            sys.exit(f"VarrowFeatureSetChecked: {self.lib.varrowLastError().decode()}")
        return list(self.out)
