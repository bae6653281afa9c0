"""featurize's CSV as a pandas user reads it, joined with the Python
package's table of the same images.

Usage: csv_with_pandas.py FEATURIZE SCRATCH_DIR
"""

import math
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd

import plumex
from plumex.featureset import FeatureSet
from png_writer import sample_pictures, write_png

featurize, scratch = sys.argv[1], Path(sys.argv[2])
scratch.mkdir(parents=True, exist_ok=True)
grey, colour = sample_pictures()
images = {scratch / "grey.png": grey, scratch / "colour, with a comma.png": colour}
for path, pixels in images.items():
    write_png(path, pixels)

csv_path = scratch / "features.csv"
with open(csv_path, "wb") as out:
    run = subprocess.run([featurize, "--format", "csv", *map(str, images)], stdout=out, stderr=subprocess.PIPE)
assert run.returncode == 0, run.stderr.decode()

# round_trip: every value exactly as written, not to pandas's default parser's last bit
table = pd.read_csv(csv_path, float_precision="round_trip")
assert list(table.columns[:4]) == ["image", "page", "error", "conversions"], list(table.columns[:4])
assert list(table["image"]) == [str(p) for p in images], list(table["image"])
assert list(table["page"]) == [0, 0]
assert table["error"].isna().all(), table["error"].tolist()
assert table.columns.is_unique
assert list(table["conversions"].fillna("")) == ["", "the grey buffers receive the luma round(0.299 R + 0.587 G + 0.114 B)"]
values = table.columns[4:]
assert all(table[c].dtype.kind == "f" or table[c].dtype.kind == "i" for c in values)

# Every column the Python package computes with at most one transform is in
# featurize's table under the same name, with the same values: the FFT plans
# depend on sizes only, so values through FFTW are the same in every process.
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
        # Values that are not finite are empty cells, which pandas reads as NaN.
        same = (not math.isfinite(e) and math.isnan(g)) or e == g
        assert same, f"row {row} {name}: featurize {g!r}, plumex {e!r}"
print(f"{len(table)} rows, {len(values)} named columns, {len(python_names)} joined with plumex")

# With --output the table has a sidecar: the version and the feature set
# (what the package's batch sidecar records for the same computations), the
# catalogue's and the libraries' digests, the start and the end. Standard
# output got the same table without one.
import hashlib
import json

from plumex.batch import feature_set_document

written = scratch / "written.csv"
run = subprocess.run([featurize, "--format", "csv", "--output", str(written), *map(str, images)],
                     capture_output=True)
assert run.returncode == 0 and run.stdout == b"", run.stderr.decode()
assert written.read_bytes() == csv_path.read_bytes()
sidecar = json.loads((scratch / "written.csv.json").read_text())
assert sidecar["version"] == plumex.__version__ and sidecar["program"] == "featurize"
assert sidecar["status"] == "complete" and sidecar["started"] <= sidecar["finished"]
assert sidecar["columns"] == len(table.columns)


def runs(document):
    return sorted(json.dumps(f, sort_keys=True) for f in document["families"]), sorted(document["descriptors"])


assert runs(sidecar["feature_set"]) == runs(feature_set_document(feature_set))
for entry in [sidecar["catalogue"], *sidecar["libraries"].values()]:
    assert entry["digest"] == "sha256:" + hashlib.sha256(Path(entry["path"]).read_bytes()).hexdigest(), entry
assert sorted(sidecar["libraries"]) == ["_DunlinLib.so", "_KestrelLib.so", "_VarrowLib.so"]
# Every JSON document says the same of itself.
document = json.loads(subprocess.run([featurize, "--compact", str(next(iter(images)))], capture_output=True,
                                     check=True).stdout)
assert document["provenance"] == {"version": sidecar["version"], "feature_set": sidecar["feature_set"]}
print("sidecar and provenance as the package records them")
