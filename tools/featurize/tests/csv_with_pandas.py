"""featurize's CSV as a pandas user reads it, joined with the Python
package's table of the same images.

Usage: csv_with_pandas.py FEATURIZE SCRATCH_DIR
"""

import math
import struct
import subprocess
import sys
import zlib
from pathlib import Path

import numpy as np
import pandas as pd

import plumex
from plumex.featureset import FeatureSet

featurize, scratch = sys.argv[1], Path(sys.argv[2])
scratch.mkdir(parents=True, exist_ok=True)


def write_png(path: Path, pixels: np.ndarray) -> None:
    """An 8-bit grey (2-D) or RGB (3-D) PNG, unfiltered."""
    rows, cols = pixels.shape[:2]
    colour_type = 2 if pixels.ndim == 3 else 0
    raw = b"".join(b"\0" + pixels[r].astype(np.uint8).tobytes() for r in range(rows))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", cols, rows, 8, colour_type, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
                     chunk(b"IEND", b""))


y, x = np.mgrid[0:130, 0:136]  # the homogeneous texture needs 128 x 128
grey = (y * 11 + x * 5) % 256
colour = np.stack([(y * 11 + x * 5 + c * 70) % 256 for c in range(3)], axis=2)
images = {scratch / "grey.png": grey, scratch / "colour, with a comma.png": colour}
for path, pixels in images.items():
    write_png(path, pixels)

csv_path = scratch / "features.csv"
with open(csv_path, "wb") as out:
    run = subprocess.run([featurize, "--format", "csv", *map(str, images)], stdout=out, stderr=subprocess.PIPE)
assert run.returncode == 0, run.stderr.decode()

# round_trip: every value exactly as written, not to pandas's default parser's last bit
table = pd.read_csv(csv_path, float_precision="round_trip")
assert list(table.columns[:3]) == ["image", "page", "error"], list(table.columns[:3])
assert list(table["image"]) == [str(p) for p in images], list(table["image"])
assert list(table["page"]) == [0, 0]
assert table["error"].isna().all(), table["error"].tolist()
assert table.columns.is_unique
values = table.columns[3:]
assert all(table[c].dtype.kind == "f" or table[c].dtype.kind == "i" for c in values)

# Every column the Python package computes with at most one transform is in
# featurize's table under the same name, with the same values; those through
# FFTW (Fourier, Gabor, the homogeneous textures) vary in their last bits from
# run to run with the alignment of its arrays and are compared loosely.
chains = [[], ["Fourier"], ["Chebyshev"], ["Wavelet"], ["Edge"], ["Color"], ["Hue"]]
feature_set = FeatureSet.from_mapping({"families": [{"family": "all", "chains": chains}], "descriptors": ["all"]})
python_names = feature_set.names
missing = [n for n in python_names if n not in table.columns]
assert not missing, f"{len(missing)} Python columns missing, e.g. {missing[:5]}"
extractor = plumex.Extractor(feature_set)
for row, pixels in enumerate(images.values()):
    expected = extractor.vector(pixels.astype(np.uint8))
    got = table.loc[row, python_names].to_numpy(dtype=float)
    for name, e, g in zip(python_names, expected, got):
        loose = any(part in name for part in ("fourier", "gabor", "htd"))
        # Values that are not finite are empty cells, which pandas reads as NaN.
        same = (not math.isfinite(e) and math.isnan(g)) or e == g or (loose and math.isclose(e, g, rel_tol=1e-6, abs_tol=1e-9))
        assert same, f"row {row} {name}: featurize {g!r}, plumex {e!r}"
print(f"{len(table)} rows, {len(values)} named columns, {len(python_names)} joined with plumex")
