"""Makes the package in this source tree importable, here and in the worker
processes the tests start, and finds the libraries of the build tree that
CTest names (PLUMEX_LIBRARY_DIR) or the default build directory.

With PLUMEX_TEST_INSTALLED=1 the tests run against the package the
interpreter imports (an installed wheel) and the libraries it finds itself."""

import os
import sys
from pathlib import Path

import numpy as np
import pytest

PYTHON_DIR = Path(__file__).resolve().parents[1]
REPOSITORY = PYTHON_DIR.parent
INSTALLED = os.environ.get("PLUMEX_TEST_INSTALLED") == "1"
if not INSTALLED:
    sys.path.insert(0, str(PYTHON_DIR))
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in (str(PYTHON_DIR), os.environ.get("PYTHONPATH")) if p)
    os.environ.setdefault("PLUMEX_LIBRARY_DIR", str(REPOSITORY / "build" / "lib"))
PHOTOGRAPH = REPOSITORY / "data" / "astronaut.tif"


def textured(rows: int, cols: int, seed: int = 1) -> np.ndarray:
    """A deterministic grey test image with structure at several scales."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    base = 100 + 60 * np.sin(x / 3.0) * np.cos(y / 5.0) + 30 * ((x // 7 + y // 5) % 2)
    return np.clip(base + rng.integers(0, 20, size=(rows, cols)), 0, 255).astype(np.uint8)


def coloured(rows: int, cols: int, seed: int = 2) -> np.ndarray:
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols]
    r = (x * 255 // max(cols - 1, 1))
    g = (y * 255 // max(rows - 1, 1))
    b = rng.integers(0, 256, size=(rows, cols))
    return np.stack([r, g, b], axis=2).astype(np.uint8)


@pytest.fixture(scope="session")
def photograph() -> np.ndarray:
    import plumex

    return plumex.read_image(PHOTOGRAPH)
