"""Batches of objects (--labels): pairing images with label images, one row
per image, page and label equal to plumex.objects, one image's objects
spread over the workers, resuming, and the rows that say why a file has no
objects."""

import importlib
import json
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
import tifffile
from PIL import Image

from conftest import coloured, textured

import plumex
from plumex.featureset import FeatureSet
from plumex.regions import GEOMETRY_COLUMNS

BATCH_MODULE = importlib.import_module("plumex.batch")  # the attribute plumex.batch is the function
SET = FeatureSet.from_mapping({"families": [{"family": "Pixel Intensity Statistics", "chains": [[], ["Fourier"]]},
                                            "Haralick Texture"], "descriptors": ["extractEHD"]})


def cells(shape, seed, count=6):
    """A label image of `count` rectangles with gapped 16-bit labels, two of
    them touching."""
    rng = np.random.default_rng(seed)
    labels = np.zeros(shape, np.uint16)
    for k in range(count):
        top, left = rng.integers(0, shape[0] - 12), rng.integers(0, shape[1] - 12)
        labels[top:top + rng.integers(3, 12), left:left + rng.integers(3, 12)] = 1000 * k + 7
    labels[0:4, 0:4], labels[0:4, 4:9] = 60000, 2
    return labels


@pytest.fixture()
def scene(tmp_path):
    """Images with label images beside them: one in another format than
    its image, a two-page stack with two label pages."""
    images, labels = tmp_path / "images", tmp_path / "labels"
    images.mkdir()
    labels.mkdir()
    Image.fromarray(coloured(48, 56, seed=1)).save(images / "a.png")
    Image.fromarray(cells((48, 56), 1)).save(labels / "a.png")
    Image.fromarray(coloured(40, 40, seed=2)).save(images / "b.jpg", quality=95)
    tifffile.imwrite(labels / "b.tif", cells((40, 40), 2).astype(np.uint32))
    with tifffile.TiffWriter(images / "c.tif") as tif:
        for seed in (3, 4):
            tif.write(textured(36, 44, seed=seed))
    with tifffile.TiffWriter(labels / "c.tif") as tif:
        for seed in (3, 4):
            tif.write(cells((36, 44), seed))
    return images, labels


def expected(images, labels, name, label_name):
    """plumex.objects of every page, as the batch's rows."""
    pages = plumex.page_count(images / name)
    frames = []
    for page in range(pages):
        frame = plumex.objects(plumex.read_image(images / name, page), plumex.read_image(labels / label_name, page),
                               features=SET)
        frames.append(frame.assign(image=str(images / name), page=page))
    return pd.concat(frames, ignore_index=True)


def assert_rows_equal(table, reference):
    assert list(zip(table["image"], table["page"], table["label"])) == \
        list(zip(reference["image"], reference["page"], reference["label"]))
    for column in GEOMETRY_COLUMNS + ["error"]:
        assert list(table[column]) == list(reference[column]), column
    np.testing.assert_array_equal(table[SET.names].to_numpy(dtype=float).view(np.uint64),
                                  reference[SET.names].to_numpy(dtype=float).view(np.uint64))


def test_each_object_of_each_page_is_a_row_as_plumex_objects_computes_it(scene, tmp_path):
    images, labels = scene
    output = tmp_path / "objects.csv"
    table = plumex.batch([images], output=output, workers=2, feature_set=SET, progress=False, labels=labels)
    assert list(table.columns[:11]) == ["image", "page"] + GEOMETRY_COLUMNS + ["error"]
    reference = pd.concat([expected(images, labels, "a.png", "a.png"), expected(images, labels, "b.jpg", "b.tif"),
                           expected(images, labels, "c.tif", "c.tif")], ignore_index=True)
    assert_rows_equal(table, reference)
    assert_rows_equal(plumex.read_table(output), reference)
    assert json.loads((tmp_path / "objects.csv.json").read_text())["labels"] == str(labels)
    assert table["label"].dtype == "Int64" and set(table["page"]) == {0, 1}


def test_one_image_spread_over_workers_gives_the_same_rows_in_order(tmp_path):
    images, labels = tmp_path / "images", tmp_path / "labels"
    images.mkdir()
    labels.mkdir()
    Image.fromarray(coloured(96, 96)).save(images / "one.png")
    Image.fromarray(cells((96, 96), 9, count=24)).save(labels / "one.png")
    alone = plumex.batch([images], workers=1, feature_set=SET, progress=False, labels=labels)
    output = tmp_path / "spread.csv"
    spread = plumex.batch([images], output=output, workers=4, feature_set=SET, progress=False, labels=labels)
    assert_rows_equal(spread, alone)
    on_disk = pd.read_csv(output, usecols=["label"])["label"].tolist()
    assert on_disk == sorted(on_disk)  # the image's rows written together, in order


def test_float_images_are_converted_as_the_image_batch_converts_them(tmp_path):
    images, labels = tmp_path / "images", tmp_path / "labels"
    images.mkdir()
    labels.mkdir()
    tifffile.imwrite(images / "f.tif", textured(40, 40).astype(np.float32) / 64)  # 0 ... 4
    Image.fromarray(cells((40, 40), 6)).save(labels / "f.tif")
    table = plumex.batch([images], feature_set=SET, progress=False, labels=labels, float_range=(0, 4))
    whole = plumex.batch([images], feature_set=SET, progress=False, float_range=(0, 4))
    assert whole["conversions"].iloc[0] != "" and set(table["conversions"]) == {whole["conversions"].iloc[0]}
    reference = plumex.objects(images / "f.tif", labels / "f.tif", features=SET, float_range=(0, 4))
    np.testing.assert_array_equal(table[SET.names].to_numpy(dtype=float), reference[SET.names].to_numpy())


def test_a_naming_pattern_pairs_images_with_label_files(tmp_path):
    images = tmp_path / "images"
    images.mkdir()
    Image.fromarray(textured(30, 30)).save(images / "x.png")
    Image.fromarray(cells((30, 30), 5)).save(images / "x_labels.png")
    table = plumex.batch([str(images / "x.png")], feature_set=SET, progress=False,
                         labels=str(tmp_path / "images" / "{stem}_labels{suffix}"))
    assert len(table) == len(np.unique(cells((30, 30), 5))) - 1 and (table["error"] == "").all()


@pytest.mark.parametrize("labels", ["{dir}/{nme}.png", "{dir}/{stem.__class__}.png", "no/such/directory"])
def test_a_label_source_that_is_neither_directory_nor_pattern_is_refused(tmp_path, labels):
    with pytest.raises(ValueError, match="--labels"):
        plumex.batch([tmp_path], feature_set=SET, progress=False, labels=labels)


def test_files_without_objects_get_one_row_that_says_why_and_the_batch_goes_on(tmp_path):
    images, labels = tmp_path / "images", tmp_path / "labels"
    images.mkdir()
    labels.mkdir()
    for name in ("alone", "empty", "other_size", "twice", "fine"):
        Image.fromarray(textured(24, 24)).save(images / f"{name}.png")
    Image.fromarray(np.zeros((24, 24), np.uint8)).save(labels / "empty.png")
    Image.fromarray(np.ones((24, 20), np.uint8)).save(labels / "other_size.png")
    Image.fromarray(np.ones((24, 24), np.uint8)).save(labels / "twice.tif")
    Image.fromarray(np.ones((24, 24), np.uint8)).save(labels / "twice.jpg")
    Image.fromarray(np.ones((24, 24), np.uint8)).save(labels / "fine.png")
    output = tmp_path / "out.csv"
    (tmp_path / "set.yaml").write_text("families: [Pixel Intensity Statistics]\n")
    result = subprocess.run([sys.executable, "-m", "plumex", "batch", str(images), "-o", str(output), "--labels",
                             str(labels), "--features", str(tmp_path / "set.yaml"), "--no-progress", "--workers", "2"],
                            capture_output=True, text=True)
    table = plumex.read_table(output)
    errors = dict(zip((p.rsplit("/", 1)[1] for p in table["image"]), table["error"]))
    assert errors["alone.png"] == f"no such file: {labels / 'alone.png'}"
    assert errors["empty.png"] == f"the label image {labels / 'empty.png'} has no objects"
    assert errors["other_size.png"] == (f"{labels / 'other_size.png'}: the label image is 24 x 20 pixels, the image "
                                        "24 x 24: they must be the same size")
    assert errors["twice.png"].startswith(f"two label images for {images / 'twice.png'} in {labels}: twice.jpg")
    assert errors["fine.png"] == "" and table.loc[table["error"] != "", "label"].isna().all()
    assert result.returncode == 1, result.stderr  # files that could not be read, as for images


def test_a_resumed_batch_computes_only_what_is_missing(scene, tmp_path):
    images, labels = scene
    output = tmp_path / "out.csv"
    (labels / "c.tif").rename(tmp_path / "c.tif")
    first = plumex.batch([images], output=output, workers=2, feature_set=SET, progress=False, labels=labels)
    assert first.loc[first["image"].str.endswith("c.tif"), "error"].str.startswith("no such file").all()
    summaries = []
    BATCH_MODULE.run_batch([images], output=output, workers=2, feature_set=SET, progress=False, labels=labels,
                           on_summary=summaries.append)
    assert summaries[0].computed == 0
    (tmp_path / "c.tif").rename(labels / "c.tif")
    again = plumex.batch([images], output=output, workers=2, feature_set=SET, progress=False, labels=labels,
                         retry_errors=True)
    reference = plumex.batch([images], workers=1, feature_set=SET, progress=False, labels=labels)
    assert_rows_equal(again, reference)
    assert len(pd.read_csv(output, usecols=["image"])) == len(reference)  # the error row was dropped
    with pytest.raises(ValueError, match="another feature set"):
        plumex.batch([images], output=output, feature_set=SET, progress=False, labels=labels, keep_surroundings=True)


# A fresh interpreter (one thread, so the workers are forked with the
# stand-in in them) whose workers end on the second part of every image.
_ENDING_SECOND_PARTS = """
import os, sys
import plumex
from plumex._objects_batch import ObjectRows
real = ObjectRows.rows
def rows(self, task, extractor):
    if task.part == 1:
        os._exit(3)
    return real(self, task, extractor)
ObjectRows.rows = rows
plumex.batch([sys.argv[1]], output=sys.argv[2], workers=3, feature_set=sys.argv[3], labels=sys.argv[4],
             progress=False)
"""


def test_a_part_that_ends_its_worker_leaves_an_error_row_and_the_next_run_completes_the_image(tmp_path):
    images, labels = tmp_path / "images", tmp_path / "labels"
    images.mkdir()
    labels.mkdir()
    Image.fromarray(coloured(64, 64)).save(images / "one.png")
    Image.fromarray(cells((64, 64), 3, count=12)).save(labels / "one.png")
    output, set_file = tmp_path / "out.csv", tmp_path / "set.json"
    set_file.write_text(json.dumps({"families": [{"family": "Pixel Intensity Statistics", "chains": [[], ["Fourier"]]},
                                                 "Haralick Texture"], "descriptors": ["extractEHD"]}))
    subprocess.run([sys.executable, "-c", _ENDING_SECOND_PARTS, str(images), str(output), str(set_file), str(labels)],
                   check=True, timeout=120)
    table = plumex.read_table(output)
    assert table["error"].iloc[0] == "the worker process ended while computing this file (exit status 3)"
    assert pd.isna(table["label"].iloc[0]) and (table["error"].iloc[1:] == "").all()
    again = plumex.batch([images], output=output, workers=3, feature_set=SET, progress=False, labels=labels)
    assert_rows_equal(again, plumex.batch([images], workers=1, feature_set=SET, progress=False, labels=labels))
    assert len(pd.read_csv(output, usecols=["image"])) == len(again)


def test_a_cluster_gives_the_local_table_of_objects(scene, tmp_path):
    pytest.importorskip("distributed")
    from test_batch_cluster import Cluster

    images, labels = scene
    cluster = Cluster(tmp_path)
    try:
        table = plumex.batch([images], output=tmp_path / "out.csv", scheduler=cluster.address, feature_set=SET,
                             progress=False, labels=labels)
    finally:
        cluster.close()
    assert_rows_equal(table, plumex.batch([images], workers=2, feature_set=SET, progress=False, labels=labels))
