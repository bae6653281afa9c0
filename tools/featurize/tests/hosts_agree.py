"""Both hosts on one small file per conversion rule: featurize's CSV and the
Python package's batch table must agree cell for cell, values, conversion
notes and messages alike, or refuse the same file with the same message.

Usage: hosts_agree.py FEATURIZE SCRATCH_DIR

The files come from kinds_writer.py, which no other test uses, so that the
readers are not checked against the very writer they were made with.
"""

import json
import math
import os
import subprocess
import sys
from pathlib import Path

import pandas as pd

import kinds_writer

featurize, scratch = sys.argv[1], Path(sys.argv[2])
files = scratch / "files"
for old in files.glob("*") if files.exists() else []:
    old.unlink()
paths = kinds_writer.write_all(files)
pipe = files / "named_pipe.tif"
os.mkfifo(pipe)
paths.append(pipe)

# featurize computes every family after every single transform and every
# descriptor: the package's set of the same columns.
chains = [[], ["Fourier"], ["Chebyshev"], ["Wavelet"], ["Edge"], ["Color"], ["Hue"]]
set_file = scratch / "single_transforms.json"
set_file.write_text(json.dumps({"families": [{"family": "all", "chains": chains}], "descriptors": ["all"]}))

KEY = ["image", "page", "error", "conversions"]


def featurize_table(name, options, inputs):
    out = scratch / f"featurize_{name}.csv"
    with open(out, "wb") as f:
        run = subprocess.run([featurize, "--format", "csv", "--no-progress", *options, *map(str, inputs)], stdout=f,
                             stderr=subprocess.PIPE, timeout=300)
    assert run.returncode in (0, 1), run.stderr.decode()
    return pd.read_csv(out, float_precision="round_trip", dtype={k: str for k in KEY}, keep_default_na=False)


def plumex_table(name, options, inputs):
    out = scratch / f"plumex_{name}.csv"
    if out.exists():
        out.unlink()
    run = subprocess.run([sys.executable, "-m", "plumex", "batch", *map(str, inputs), "-o", str(out), "--features",
                          str(set_file), "--workers", "2", "--no-progress", *options], stderr=subprocess.PIPE,
                         timeout=300)
    assert run.returncode in (0, 1), run.stderr.decode()  # 1, as featurize: an image could not be read
    table = pd.read_csv(out, float_precision="round_trip", dtype={k: str for k in KEY}, keep_default_na=False)
    # Rows are appended as images finish: put them in the order given.
    order = {str(p): i for i, p in enumerate(inputs)}
    return table.sort_values("image", key=lambda names: names.map(order)).reset_index(drop=True)


def as_number(cell):
    if isinstance(cell, str):
        return float(cell) if cell not in ("", "NaN", "nan") else math.nan
    return float(cell)


def compare(name, options, inputs):
    ours, theirs = featurize_table(name, options, inputs), plumex_table(name, options, inputs)
    assert list(ours["image"]) == [str(p) for p in inputs], list(ours["image"])
    assert list(theirs["image"]) == [str(p) for p in inputs], list(theirs["image"])
    columns = [c for c in theirs.columns if c not in KEY]
    missing = [c for c in columns if c not in ours.columns]
    assert not missing, f"plumex columns featurize lacks: {missing[:5]}"
    mismatches = []
    for row, path in enumerate(inputs):
        for key in ("error", "conversions"):
            if ours.loc[row, key] != theirs.loc[row, key]:
                mismatches.append(f"{path.name} {key}: featurize {ours.loc[row, key]!r}, plumex {theirs.loc[row, key]!r}")
        for column in columns:
            a, b = as_number(ours.loc[row, column]), as_number(theirs.loc[row, column])
            if not (a == b or (math.isnan(a) and math.isnan(b))):
                mismatches.append(f"{path.name} {column}: featurize {a!r}, plumex {b!r}")
    assert not mismatches, f"{len(mismatches)} cells differ ({name}):\n" + "\n".join(mismatches[:40])
    return ours


table = compare("kinds", [], paths)
errors = dict(zip(table["image"], table["error"]))

# Hostile files: each refused, before any pixel is read where the header lies.
truncated = "the pixel data is missing or truncated"
expected = {
    "no_strip_bytes.tif": truncated,
    "cut_strip.tif": truncated,
    "cut_idat.png": truncated,
    "cut.jpg": truncated,
    "huge.tif": "image of 60000 x 60000 pixels is over the limit of 100000000 pixels: raise it with --max-pixels N",
    "huge.png": "image of 20000 x 20000 pixels is over the limit of 100000000 pixels: raise it with --max-pixels N",
    "huge.jpg": "image of 20000 x 20000 pixels is over the limit of 100000000 pixels: raise it with --max-pixels N",
    "huge_tiles.tif": "tiles of 65520 x 65520 pixels are over the limit of 100000000 pixels: raise it with "
                      "--max-pixels N",
    "named_pipe.tif": "not a regular file",
    "rgb.gif": "not a TIFF, PNG or JPEG file",
    "rgb.bmp": "not a TIFF, PNG or JPEG file",
    "float_wide.tif": "floating-point samples range from -1 to 3, outside [0, 1]: map a range to 0-255 with "
                      "--float-range LO,HI or keep the values with --float-as-is",
    "float_nan.tif": "floating-point samples include NaN or infinite values: replace them with numbers first",
}
for name, message in expected.items():
    assert errors[str(files / name)] == message, f"{name}: {errors[str(files / name)]!r}"

# The options that convert floating-point images, and the pixel limit.
floats = [files / n for n in ("float_wide.tif", "float_unit.tif", "float_rgb.tif", "float16.tif", "grey8.tif")]
compare("range", ["--float-range", "-0.5,2"], floats)
compare("as_is", ["--float-as-is"], floats)
small = compare("limit", ["--max-pixels", "100"], [files / "grey8.tif"])
assert small.loc[0, "error"] == "image of 131 x 129 pixels is over the limit of 100 pixels: raise it with --max-pixels N"
print(f"{len(paths)} files, both hosts agree on every cell")
