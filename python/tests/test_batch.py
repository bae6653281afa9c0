"""Batch tables: rows per image and page, an error column, resumed runs,
the command line, and the same table from a local Dask cluster."""

import importlib
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
import tifffile
from PIL import Image

from conftest import coloured, textured

import plumex

SET = plumex.FeatureSet.from_mapping({
    "families": [{"family": "Pixel Intensity Statistics", "chains": [[], ["Fourier"]]}, "Gini Coefficient",
                 "Color Histogram"],
    "descriptors": ["extractEHD", "computeCLD_6_3"]})

SET_YAML = """
families:
  - family: Pixel Intensity Statistics
    chains: [[], [Fourier]]
  - Gini Coefficient
  - Color Histogram
descriptors: [extractEHD, computeCLD_6_3]
"""


@pytest.fixture()
def folder(tmp_path):
    images = tmp_path / "images"
    images.mkdir()
    Image.fromarray(textured(40, 36)).save(images / "a_grey.png")
    Image.fromarray(coloured(33, 41)).save(images / "b_colour.jpg", quality=95)
    tifffile.imwrite(images / "c_rgb.tif", coloured(30, 30, seed=5), photometric="rgb", compression="zlib")
    with tifffile.TiffWriter(images / "d_stack.tif") as tif:
        tif.write(textured(20, 24, seed=3))
        tif.write(textured(20, 24, seed=4))
    (images / "e_broken.png").write_text("no image here")
    (images / "notes.txt").write_text("not picked up: not an image suffix")
    return images


def _expected_rows(folder):
    return [(str(folder / "a_grey.png"), 0), (str(folder / "b_colour.jpg"), 0), (str(folder / "c_rgb.tif"), 0),
            (str(folder / "d_stack.tif"), 0), (str(folder / "d_stack.tif"), 1), (str(folder / "e_broken.png"), 0)]


def test_batch_gives_one_named_row_per_image_and_page(folder, tmp_path):
    table = plumex.batch([folder], output=tmp_path / "out.csv", workers=2, feature_set=SET, progress=False)
    assert list(zip(table["image"], table["page"])) == _expected_rows(folder)
    assert list(table.columns) == ["image", "page", "error", "conversions"] + SET.names
    errors = dict(zip(table["image"] + "#" + table["page"].astype(str), table["error"]))
    assert errors[str(folder / "e_broken.png") + "#0"] == "not a TIFF, PNG or JPEG file"
    assert all(e == "" for k, e in errors.items() if "e_broken" not in k)
    assert table.loc[5, SET.names].isna().all()
    # Each row is what the single-image API gives for that page (to rounding
    # only: the Fourier transform's plan is measured, so another process may
    # sum in another order).
    second_page = plumex.features(plumex.read_image(folder / "d_stack.tif", 1), SET, output="numpy")
    np.testing.assert_allclose(table.loc[4, SET.names].to_numpy(dtype=float), second_page, rtol=1e-12)
    written = pd.read_csv(tmp_path / "out.csv", float_precision="round_trip")
    assert list(written.columns) == list(table.columns)
    np.testing.assert_array_equal(written[SET.names].to_numpy(), table[SET.names].to_numpy(dtype=float))


def test_a_resumed_run_skips_images_already_done_and_retries_failures(folder, tmp_path):
    output = tmp_path / "out.csv"
    plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False)
    marked = pd.read_csv(output)
    marked.loc[0, "gini.gini_coefficient"] = 42.0  # a value only a skipped image keeps
    marked.to_csv(output, index=False)
    Image.fromarray(textured(12, 12)).save(folder / "e_broken.png")  # mended since the first run
    table = plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False)
    assert table.loc[0, "gini.gini_coefficient"] == 42.0
    assert (table["error"].fillna("") == "").all()
    assert list(zip(table["image"], table["page"])) == _expected_rows(folder)


def test_an_image_one_entry_refuses_keeps_the_other_values(tmp_path):
    Image.fromarray(coloured(20, 20)).save(tmp_path / "small.png")
    feature_set = plumex.FeatureSet.from_mapping({"families": ["Gini Coefficient"], "descriptors": ["computeHTD_fullLayer0"]})
    table = plumex.batch([tmp_path / "*.png"], workers=1, feature_set=feature_set, progress=False)
    assert table.loc[0, "error"].startswith("kestrel_htd: ")
    assert not np.isnan(table.loc[0, "gini.gini_coefficient"])
    assert np.isnan(table.loc[0, "kestrel_htd.htd_mean"])


def _dies_on_crash_files(path, feature_set=None, conversion=None):
    """process_file, except that a file named crash* ends its process as a
    library's fatal failure would."""
    import os

    if "crash" in os.path.basename(path):
        os._exit(3)
    return _REAL_PROCESS_FILE(path, feature_set, conversion)


BATCH_MODULE = importlib.import_module("plumex.batch")  # the attribute plumex.batch is the function
_REAL_PROCESS_FILE = BATCH_MODULE.process_file


def test_a_file_that_ends_its_worker_process_is_an_error_row_and_the_batch_goes_on(folder, monkeypatch):
    Image.fromarray(textured(10, 10)).save(folder / "crash.png")
    monkeypatch.setattr(BATCH_MODULE, "process_file", _dies_on_crash_files)
    table = plumex.batch([folder], workers=2, feature_set=SET, progress=False)
    errors = dict(zip(table["image"].map(lambda p: p.rsplit("/", 1)[-1]), table["error"]))
    assert errors["crash.png"] == "the worker process ended while computing this file"
    assert errors["a_grey.png"] == "" and errors["d_stack.tif"] == ""
    assert len(table) == 7
    assert not table.loc[table["image"].str.endswith("a_grey.png"), "gini.gini_coefficient"].isna().any()


def test_command_line_batch_with_progress(folder, tmp_path):
    (tmp_path / "set.yaml").write_text(SET_YAML)
    output = tmp_path / "table.csv"
    result = subprocess.run(
        [sys.executable, "-m", "plumex", "batch", str(folder), str(tmp_path / "missing.png"), "-o", str(output),
         "--workers", "2", "--features", str(tmp_path / "set.yaml")],
        capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    assert "image/s" in result.stderr or "s/image" in result.stderr
    table = pd.read_csv(output)
    assert len(table) == 7
    assert table["error"].fillna("").iloc[-1] == "no such file"  # as featurize says it


def test_command_line_reports_a_bad_feature_set(tmp_path):
    (tmp_path / "set.yaml").write_text("families: [Nope]\n")
    result = subprocess.run([sys.executable, "-m", "plumex", "batch", str(tmp_path), "-o", "x.csv", "--features",
                             str(tmp_path / "set.yaml")], capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 2
    assert "unknown key 'Nope'" in result.stderr


def test_dask_cluster_gives_the_local_table(folder):
    distributed = pytest.importorskip("distributed")
    local = plumex.batch([folder], workers=2, feature_set=SET, progress=False)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        remote = plumex.batch([folder], client=client, feature_set=SET, progress=False)
        by_address = plumex.batch([folder], scheduler=cluster.scheduler_address, feature_set=SET, progress=False)
    pd.testing.assert_frame_equal(remote, local)
    pd.testing.assert_frame_equal(by_address, local)


def test_outputs_that_cannot_be_written_are_refused_before_any_work(folder, tmp_path):
    with pytest.raises(ValueError, match="a .csv or .parquet file"):
        plumex.batch([folder], output=tmp_path / "table.xlsx", feature_set=SET, progress=False)
    try:
        import pyarrow  # noqa: F401
    except ImportError:
        with pytest.raises(ValueError, match="needs python3-pyarrow"):
            plumex.batch([folder], output=tmp_path / "table.parquet", feature_set=SET, progress=False)


def test_command_line_says_when_it_finds_no_images(tmp_path):
    result = subprocess.run([sys.executable, "-m", "plumex", "batch", str(tmp_path / "*.png"), "-o", "x.csv"],
                            capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 1
    assert "no images found" in result.stderr
