"""Writes the reader fuzzer's seeds: every kind of file the conversion-rules
test writes (tests/kinds_writer.py), damaged and lying files included, and a
two-page TIFF, at 11 x 9 pixels so that each seed is small and quick to read.

    make_corpus.py DIR
"""

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import kinds_writer  # noqa: E402

# Odd sides, so that rows of packed samples still end inside a byte, and
# enough rows for the file cut inside its third strip.
kinds_writer.ROWS, kinds_writer.COLS = 11, 9


def two_pages() -> bytes:
    page = kinds_writer.levels(8).astype(np.uint8)
    return kinds_writer.tifffile_bytes(np.stack([page, 255 - page]), photometric="minisblack")


if __name__ == "__main__":
    directory = Path(sys.argv[1])
    paths = kinds_writer.write_all(directory)
    (directory / "two_pages.tif").write_bytes(two_pages())
    for path in paths + [directory / "two_pages.tif"]:
        print(path.name, path.stat().st_size)
