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
    """8-bit shading with noise, C-contiguous int32."""
    r = np.arange(rows, dtype=np.float64)[:, None]
    c = np.arange(cols, dtype=np.float64)[None, :]
    noise = np.random.default_rng(2027).integers(0, 32, size=(rows, cols))
    return np.ascontiguousarray((100 + 80 * np.sin(0.01 * r * c)).astype(np.int32) + noise, dtype=np.int32)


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
