"""Small PNG files for the scripted tests, written without an imaging library."""

import struct
import zlib
from pathlib import Path

import numpy as np


def write_png(path: Path, pixels: np.ndarray) -> None:
    """An 8-bit grey (2-D) or RGB (3-D) PNG, unfiltered."""
    rows = pixels.shape[0]
    colour_type = 2 if pixels.ndim == 3 else 0
    raw = b"".join(b"\0" + pixels[r].astype(np.uint8).tobytes() for r in range(rows))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", pixels.shape[1], rows, 8, colour_type, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
                     chunk(b"IEND", b""))


def sample_pictures(rows: int = 130, cols: int = 136) -> tuple[np.ndarray, np.ndarray]:
    """A grey and a colour picture; 130 x 136 is enough for every descriptor
    (the homogeneous textures need 128 x 128)."""
    y, x = np.mgrid[0:rows, 0:cols]
    grey = (y * 11 + x * 5) % 256
    colour = np.stack([(y * 11 + x * 5 + c * 70) % 256 for c in range(3)], axis=2)
    return grey, colour
