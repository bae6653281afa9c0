"""Shared by the Fourier measuring scripts: _VarrowLib through ctypes and the
test image they time. Not a benchmark by itself."""

import ctypes
import os
import sys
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
    return lib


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
                 transform2: str = "Empty Transform"):
        rows, cols = image.shape
        status = self.lib.VarrowFeaturesChecked(
            image.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), rows, cols, self.key,
            transform1.encode(), transform2.encode(), self.out, 0)
        if status != 0:
            sys.exit(f"VarrowFeaturesChecked: {self.lib.varrowLastError().decode()}")
        return list(self.out)
