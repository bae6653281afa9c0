"""Batch tables: rows per image and page, an error column, the table on disk
(appended rows, the sidecar, half rows, the lock, a full disk), resumed
runs, files of every kind and name, and the command line."""

import importlib
import json
import os
import resource
import subprocess
import sys
import time
import zlib
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
import tifffile
from PIL import Image

from conftest import REPOSITORY, coloured, textured

import plumex
from plumex import _table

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

ROWS_MODULE = importlib.import_module("plumex._rows")  # what the workers compute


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


def assert_same_rows(table, reference):
    """Equal keys, errors and every value bit for bit, whatever the order."""
    a, b = (t.sort_values(["image", "page"]).reset_index(drop=True) for t in (table, reference))
    assert list(zip(a["image"], a["page"])) == list(zip(b["image"], b["page"]))
    assert list(a["error"]) == list(b["error"])
    assert list(a["conversions"]) == list(b["conversions"])
    names = [c for c in b.columns if c not in ("image", "page", "error", "conversions")]
    np.testing.assert_array_equal(a[names].to_numpy(dtype=float).view(np.uint64),
                                  b[names].to_numpy(dtype=float).view(np.uint64))


def raw_rows(output):
    """Every row in the file as written, duplicates included."""
    return pd.read_csv(output, dtype=str, keep_default_na=False, usecols=[0, 1, 2],
                       encoding_errors="surrogateescape")


def test_batch_gives_one_named_row_per_image_and_page(folder, tmp_path):
    output = tmp_path / "out.csv"
    table = plumex.batch([folder], output=output, workers=2, feature_set=SET, progress=False)
    assert list(zip(table["image"], table["page"])) == _expected_rows(folder)
    assert list(table.columns) == ["image", "page", "error", "conversions"] + SET.names
    errors = dict(zip(table["image"] + "#" + table["page"].astype(str), table["error"]))
    assert errors[str(folder / "e_broken.png") + "#0"] == "not a TIFF, PNG or JPEG file"  # as featurize says it
    assert all(e == "" for k, e in errors.items() if "e_broken" not in k)
    assert table.loc[5, SET.names].isna().all()
    # Each row is what the single-image API gives for that page.
    second_page = plumex.features(plumex.read_image(folder / "d_stack.tif", 1), SET, output="numpy")
    np.testing.assert_array_equal(table.loc[4, SET.names].to_numpy(dtype=float), second_page)
    # The file holds the same rows (in the order they finished), and the
    # table without an output is the same table.
    assert_same_rows(plumex.read_table(output), table)
    assert_same_rows(plumex.batch([folder], workers=1, feature_set=SET, progress=False), table)
    assert len(raw_rows(output)) == 6


def test_the_sidecar_records_version_feature_set_catalogue_and_libraries(folder, tmp_path):
    output = tmp_path / "out.csv"
    plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False)
    sidecar = json.loads((tmp_path / "out.csv.json").read_text())
    assert sidecar["version"] == plumex.__version__
    assert [f["family"] for f in sidecar["feature_set"]["families"]] == [r.family.key for r in SET.families]
    assert sidecar["feature_set"]["descriptors"] == [d.key for d in SET.descriptors]
    assert sidecar["catalogue"]["digest"] == _table.file_digest(plumex.load_catalogue().path)
    for name, library in sidecar["libraries"].items():
        assert library["digest"] == _table.file_digest(library["path"]), name
    run = sidecar["runs"][-1]
    assert run["status"] == "complete" and run["rows"] == 6 and run["started"] <= run["finished"]
    assert not (tmp_path / "out.csv.lock").exists()


def test_the_version_is_the_suites(tmp_path):
    cmake = (REPOSITORY / "CMakeLists.txt").read_text()
    assert f"VERSION {plumex.__version__}\n" in cmake
    result = subprocess.run([sys.executable, "-m", "plumex", "--version"], capture_output=True, text=True)
    assert (result.returncode, result.stdout) == (0, f"plumex {plumex.__version__}\n")


def test_a_resume_skips_done_images_and_final_errors_unless_asked(folder, tmp_path):
    output = tmp_path / "out.csv"
    plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False)
    # A value only a skipped image keeps, in a row appended by hand.
    marked = plumex.read_table(output)
    first = marked.index[marked["image"].str.endswith("a_grey.png")][0]
    marked.loc[first, "gini.gini_coefficient"] = 42.0
    _rewrite(output, marked)
    Image.fromarray(textured(12, 12)).save(folder / "e_broken.png")  # mended since the first run
    table = plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False)
    assert table.loc[0, "gini.gini_coefficient"] == 42.0
    assert table.loc[5, "error"] == "not a TIFF, PNG or JPEG file"  # refusals are final
    table = plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False, retry_errors=True)
    assert (table["error"] == "").all()
    assert list(zip(table["image"], table["page"])) == _expected_rows(folder)
    assert len(raw_rows(output)) == 6  # the mended file's old row is gone from the file too


def _rewrite(output, table):
    lines = _table.header_line(list(table.columns))
    rows = [(r["image"], r["page"], r["error"], r["conversions"], r[table.columns[4:]].to_numpy(dtype=float))
            for _, r in table.iterrows()]
    output.write_bytes(lines + _table.row_lines(rows))


def test_relative_absolute_and_linked_names_of_a_file_are_one_image(folder, tmp_path, monkeypatch):
    output = tmp_path / "out.csv"
    (tmp_path / "linked").symlink_to(folder)
    monkeypatch.chdir(tmp_path)
    plumex.batch(["images/a_grey.png", folder / "a_grey.png"], output=output, workers=1, feature_set=SET,
                 progress=False)
    assert list(raw_rows(output)["image"]) == [str(folder / "a_grey.png")]
    table = plumex.batch(["linked/a_grey.png", "linked/c_rgb.tif"], output=output, workers=1, feature_set=SET,
                         progress=False)
    assert list(raw_rows(output)["image"]) == [str(folder / "a_grey.png"), str(tmp_path / "linked" / "c_rgb.tif")]
    assert len(table) == 2


def test_every_file_gets_a_row_whatever_it_holds_or_is_named(tmp_path):
    images = tmp_path / "odd"
    images.mkdir()
    Image.fromarray(textured(20, 20)).save(images / "NA.png")
    Image.fromarray(textured(20, 20, seed=3)).save(images / "null.png")
    Image.fromarray(textured(20, 20, seed=4)).save(images / 'comma, "quote"\nline.png')
    undecodable = os.fsdecode(os.fsencode(str(images)) + b"/caf\xe9.png")
    Image.fromarray(textured(20, 20, seed=5)).save(undecodable, format="PNG")
    (images / "bomb.png").write_bytes(_png_header_only(20000, 20000))
    output = tmp_path / "out.csv"
    first = plumex.batch([images], output=output, workers=2, feature_set=SET, progress=False)
    assert sorted(os.path.basename(p) for p in first["image"]) == sorted(
        ["NA.png", "null.png", 'comma, "quote"\nline.png', os.path.basename(undecodable), "bomb.png"])
    errors = dict(zip(first["image"].map(os.path.basename), first["error"]))
    assert errors.pop("bomb.png") == ("image of 20000 x 20000 pixels is over the limit of 100000000 pixels: raise it "
                                      "with --max-pixels N")  # refused from its header, as featurize does
    assert set(errors.values()) == {""}
    assert os.path.basename(undecodable).encode("utf-8", "surrogateescape") in output.read_bytes()
    np.testing.assert_array_equal(first.loc[first["image"] == undecodable, SET.names].to_numpy(dtype=float)[0],
                                  plumex.features(plumex.read_image(undecodable), SET, output="numpy"))
    again = plumex.batch([images], output=output, workers=2, feature_set=SET, progress=False)
    assert_same_rows(again, first)
    assert len(raw_rows(output)) == 5


def _png_header_only(width, height):
    """A PNG that declares a huge grey image and holds one row of it."""
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + zlib.crc32(kind + data).to_bytes(4, "big"))

    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 0, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\0" * (width + 1)))
            + chunk(b"IEND", b""))


def test_a_feature_set_naming_a_run_twice_is_refused(tmp_path):
    for document in ({"families": ["gini", "Gini Coefficient"]},
                     {"families": [{"family": "gini", "chains": [["Fourier"], ["fourier"]]}]}):
        with pytest.raises(ValueError, match="names gini.* twice"):
            plumex.FeatureSet.from_mapping(document)


def test_a_table_another_version_or_feature_set_made_is_refused(folder, tmp_path):
    output = tmp_path / "out.csv"
    plumex.batch([folder / "a_grey.png"], output=output, workers=1, feature_set=SET, progress=False)
    before = output.read_bytes()
    other = plumex.FeatureSet.from_mapping({"families": ["Gini Coefficient"]})
    with pytest.raises(ValueError, match="made with another feature set"):
        plumex.batch([folder], output=output, workers=1, feature_set=other, progress=False)
    sidecar = tmp_path / "out.csv.json"
    document = json.loads(sidecar.read_text())
    sidecar.write_text(json.dumps(dict(document, version="0.0.1")))
    with pytest.raises(ValueError, match="made by plumex 0.0.1"):
        plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False)
    sidecar.unlink()
    with pytest.raises(ValueError, match="no out.csv.json"):
        plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False)
    assert output.read_bytes() == before


def test_a_row_cut_short_is_cut_off_and_computed_again(folder, tmp_path):
    output = tmp_path / "out.csv"
    reference = plumex.batch([folder], output=output, workers=2, feature_set=SET, progress=False)
    whole = output.read_bytes()
    last = whole.rstrip(b"\n").rsplit(b"\n", 1)[1]
    image_page_error = last.split(b",")[:3]
    for cut in (b",".join(image_page_error) + b",", last[:-3], b'"half a quoted na'):
        output.write_bytes(whole[:len(whole) - len(last) - 1] + cut)
        table = plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False)
        assert_same_rows(table, reference)
        assert output.read_bytes().count(b"\n") == whole.count(b"\n")


def test_a_table_killed_before_its_header_was_whole_is_empty_and_the_resume_completes_it(folder, tmp_path):
    output = tmp_path / "out.csv"
    reference = plumex.batch([folder], output=output, workers=2, feature_set=SET, progress=False)
    header = output.read_bytes().split(b"\n", 1)[0] + b"\n"
    for kept in (b"", header[:7], header[:-1]):
        output.write_bytes(kept)
        for columns in (None, SET.names):
            empty = plumex.read_table(output, columns)
            assert empty.empty and list(empty.columns) == ["image", "page", "error", "conversions", *(columns or [])]
        assert_same_rows(plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False), reference)
        assert output.read_bytes().startswith(header) and len(raw_rows(output)) == len(reference)
    # Something else than the beginning of a table is refused, not read as one.
    for other in (b"name,size\n", b"PK\x03\x04", header[:5] + b"x"):
        output.write_bytes(other)
        with pytest.raises(plumex.TableMismatchError, match="is not a batch table"):
            plumex.read_table(output, SET.names if other.endswith(b"x") else None)


def test_a_second_batch_on_the_same_output_is_refused(folder, tmp_path):
    output = tmp_path / "out.csv"
    lock = _table.OutputLock(output).acquire()
    try:
        with pytest.raises(OSError, match=f"another batch is writing {output} \\(process {os.getpid()}\\)"):
            plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False)
        result = _cli(folder, output, tmp_path)
        assert result.returncode == 2 and "another batch is writing" in result.stderr
        # Another name of the same table shares its lock.
        (tmp_path / "link.csv").symlink_to(output)
        with pytest.raises(OSError, match="another batch is writing"):
            plumex.batch([folder], output=tmp_path / "link.csv", workers=1, feature_set=SET, progress=False)
    finally:
        lock.release()
    assert not output.exists()
    plumex.batch([folder], output=output, workers=1, feature_set=SET, progress=False)


def _limit_file_size(limit):
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


def test_a_full_disk_keeps_every_row_written_and_the_batch_resumes(folder, tmp_path):
    output = tmp_path / "out.csv"
    reference = plumex.batch([folder], output=tmp_path / "whole.csv", workers=1, feature_set=SET, progress=False)
    lines = (tmp_path / "whole.csv").read_bytes().split(b"\n")
    # Room for the header and two rows and most of a third; writing more
    # fails as a full disk does (Python ignores SIGXFSZ: the write reports EFBIG).
    room = sum(len(line) + 1 for line in lines[:3]) + len(lines[3]) // 2
    result = _cli(folder, output, tmp_path, "--workers", "1", preexec_fn=_limit_file_size(room))
    assert result.returncode == 5, result.stderr
    assert "the disk is full" in result.stderr and "resume" in result.stderr
    kept = plumex.read_table(output)
    assert len(kept) == 2
    assert_same_rows(kept, reference[reference["image"].isin(kept["image"])])
    result = _cli(folder, output, tmp_path, "--workers", "1")
    assert result.returncode == 1, result.stderr  # e_broken.png, among the rows of this run, could not be read
    assert_same_rows(plumex.read_table(output), reference)


def test_an_image_one_entry_refuses_keeps_the_other_values(tmp_path):
    Image.fromarray(coloured(20, 20)).save(tmp_path / "small.png")
    feature_set = plumex.FeatureSet.from_mapping({"families": ["Gini Coefficient"],
                                                  "descriptors": ["computeHTD_fullLayer0"]})
    table = plumex.batch([tmp_path / "*.png"], workers=1, feature_set=feature_set, progress=False)
    assert table.loc[0, "error"].startswith("kestrel_htd: ")
    assert not np.isnan(table.loc[0, "gini.gini_coefficient"])
    assert np.isnan(table.loc[0, "kestrel_htd.htd_mean"])


def _dies_on_crash_files(path, feature_set=None, conversion=None):
    """process_file, except that a file named crash* ends its process as a
    library's fatal failure would."""
    if "crash" in os.path.basename(path):
        os._exit(3)
    return _REAL_PROCESS_FILE(path, feature_set, conversion)


_REAL_PROCESS_FILE = ROWS_MODULE.process_file


def test_a_file_that_ends_its_worker_process_is_an_error_row_and_the_batch_goes_on(folder, tmp_path, monkeypatch):
    Image.fromarray(textured(10, 10)).save(folder / "crash.png")
    for k in range(6):
        Image.fromarray(textured(16, 16, seed=k)).save(folder / f"f{k}.png")
    monkeypatch.setattr(ROWS_MODULE, "process_file", _dies_on_crash_files)
    # Forked workers see the replaced function, even after other tests left threads behind.
    monkeypatch.setattr(importlib.import_module("plumex._local"), "start_method", lambda: "fork")
    output = tmp_path / "out.csv"
    table = plumex.batch([folder], output=output, workers=2, feature_set=SET, progress=False)
    errors = dict(zip(table["image"].map(os.path.basename), table["error"]))
    assert errors.pop("crash.png") == "the worker process ended while computing this file (exit status 3)"
    assert errors.pop("e_broken.png") == "not a TIFF, PNG or JPEG file"
    assert set(errors.values()) == {""} and len(table) == 13
    # Unlike a refusal, a worker that ended says nothing about the image:
    # the next run computes it again.
    monkeypatch.undo()
    table = plumex.batch([folder], output=output, workers=2, feature_set=SET, progress=False)
    assert table.loc[table["image"].str.endswith("crash.png"), "error"].tolist() == [""]
    assert len(raw_rows(output)) == 13


class _SlowTasks:
    """Tasks of a tenth of a second that say which process ran them."""

    def prepare(self, feature_set):
        return None

    def rows(self, reference, prepared):
        time.sleep(0.1)
        return os.getpid()


def test_as_many_long_tasks_as_workers_run_on_every_worker_at_once(monkeypatch):
    local = importlib.import_module("plumex._local")
    monkeypatch.setattr(local, "start_method", lambda: "fork")
    workers = local.LocalWorkers(4, None, _SlowTasks())
    try:
        pids = [pid for _, pid in workers.results([(k, k) for k in range(4)], stop=lambda: False)]
    finally:
        workers.close()
    assert len(set(pids)) == 4, f"four tasks went to {len(set(pids))} of four workers"


def _cli(folder, output, cwd, *extra, **popen):
    return subprocess.run([sys.executable, "-m", "plumex", "batch", str(folder), "-o", str(output),
                           "--features", str(_set_file(cwd)), "--no-progress", *extra],
                          capture_output=True, text=True, cwd=cwd, timeout=120, **popen)


def _set_file(directory):
    path = Path(directory) / "set.yaml"
    if not path.exists():
        path.write_text(SET_YAML)
    return path


def test_command_line_batch_with_progress(folder, tmp_path):
    output = tmp_path / "table.csv"
    result = subprocess.run(
        [sys.executable, "-m", "plumex", "batch", str(folder), str(tmp_path / "missing.png"), "-o", str(output),
         "--workers", "2", "--features", str(_set_file(tmp_path))],
        capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 1, result.stderr  # missing.png could not be read
    assert result.stdout == ""
    assert "image/s" in result.stderr or "s/image" in result.stderr
    assert result.stderr.rstrip().endswith(f"7 rows, 2 with errors, written to {output}")
    table = plumex.read_table(output)
    assert len(table) == 7
    assert table["error"].iloc[-1] == "no such file"  # as featurize says it


def test_command_line_reports_bad_feature_sets_and_outputs(tmp_path):
    for text, message in (("families: [Nope]\n", "unknown family 'Nope'"),
                          ("families: [gini, Gini Coefficient]\n", "names gini twice")):
        (tmp_path / "set.yaml").write_text(text)
        result = subprocess.run([sys.executable, "-m", "plumex", "batch", str(tmp_path), "-o", "x.csv",
                                 "--features", str(tmp_path / "set.yaml")], capture_output=True, text=True,
                                cwd=tmp_path)
        assert result.returncode == 2 and message in result.stderr and "Traceback" not in result.stderr
    for output in ("table.xlsx", "table.parquet"):
        result = subprocess.run([sys.executable, "-m", "plumex", "batch", str(tmp_path), "-o", output],
                                capture_output=True, text=True, cwd=tmp_path)
        assert result.returncode == 2 and "the output is a .csv file" in result.stderr
    assert not list(tmp_path.glob("table*"))


def test_command_line_says_when_it_finds_no_images(tmp_path):
    result = subprocess.run([sys.executable, "-m", "plumex", "batch", str(tmp_path / "*.png"), "-o", "x.csv"],
                            capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 1
    assert "no images found" in result.stderr


def test_dask_cluster_gives_the_local_table(folder):
    distributed = pytest.importorskip("distributed")
    local = plumex.batch([folder], workers=2, feature_set=SET, progress=False)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        remote = plumex.batch([folder], client=client, feature_set=SET, progress=False)
        by_address = plumex.batch([folder], scheduler=cluster.scheduler_address, feature_set=SET, progress=False)
    pd.testing.assert_frame_equal(remote, local)
    pd.testing.assert_frame_equal(by_address, local)


def test_what_the_libraries_print_stays_off_the_progress_bar(tmp_path):
    # Below the homogeneous textures' 128 x 128, which _KestrelLib says on
    # standard error of every worker; the 32-bin colour structure lists its
    # table on standard output.
    Image.fromarray(coloured(40, 40)).save(tmp_path / "small.png")
    (tmp_path / "set.yaml").write_text("descriptors: [computeHTD_fullLayer0, computeCSD_32]\n")
    result = subprocess.run([sys.executable, "-m", "plumex", "batch", str(tmp_path / "small.png"), "-o",
                             str(tmp_path / "out.csv"), "--features", str(tmp_path / "set.yaml"), "--workers", "1"],
                            capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "Image size" not in result.stderr and "Color Space Transform" not in result.stderr, result.stderr
    assert result.stdout == ""
    assert plumex.read_table(tmp_path / "out.csv")["error"].iloc[0].startswith("kestrel_htd: ")
