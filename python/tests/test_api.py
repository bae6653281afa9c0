"""Named values from arrays, the documented conversions, and the errors a
caller meets: unknown keys, undersized buffers, refused images."""

import subprocess
import sys
import threading
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from conftest import PYTHON_DIR, coloured, textured

import plumex
from plumex import _libraries
from plumex.images import host_image

TWO_BY_TWO = np.array([[1, 2], [3, 4]], dtype=np.int32)
SMALL_SET = plumex.FeatureSet.from_mapping({"families": [{"family": "gini", "chains": [[], ["hue"]]}],
                                            "descriptors": ["extractEHD"]})


def test_family_names_its_values():
    stats = plumex.family(TWO_BY_TWO, "Pixel Intensity Statistics")
    assert isinstance(stats, pd.Series)
    assert stats.to_dict() == {"mean": 2.5, "median": 2.5, "standard_deviation": 1.2909944487358056,
                               "minimum": 1.0, "maximum": 4.0}
    assert plumex.family(TWO_BY_TWO, "pixel_statistics", output="dict")["median"] == 2.5
    vector = plumex.family(TWO_BY_TWO, "Pixel Intensity Statistics", output="numpy")
    assert vector.dtype == np.float64 and vector.shape == (5,)


def test_transforms_by_key_label_or_first_word_agree():
    image = textured(24, 20)
    by_key = plumex.family(image, "Multi Scale Histogram", "Fourier Transform", "Wavelet Transform", "numpy")
    by_label = plumex.family(image, "multiscale_histogram", "fourier", "wavelet", "numpy")
    by_word = plumex.family(image, "Multi Scale Histogram", "Fourier", "Wavelet", "numpy")
    direct = _libraries.varrow().features(host_image(image).grey, 24, 20, "Multi Scale Histogram",
                                          "Fourier Transform", "Wavelet Transform")
    np.testing.assert_array_equal(by_key, direct)
    np.testing.assert_array_equal(by_label, direct)
    np.testing.assert_array_equal(by_word, direct)


def test_features_of_a_small_set_carry_chain_prefixes():
    feature_set = plumex.FeatureSet.from_mapping({
        "families": [{"family": "Gini Coefficient", "chains": [[], ["Fourier"], ["Fourier", "Wavelet"]]}],
        "descriptors": ["extractEHD"]})
    values = plumex.features(textured(30, 30), feature_set)
    assert list(values.index[:3]) == ["gini.gini_coefficient", "gini(fourier).gini_coefficient",
                                      "gini(wavelet(fourier)).gini_coefficient"]
    assert values.index[3] == "dunlin_ehd.ehd_subimage00_vertical"
    assert len(values) == 3 + 80


def test_default_set_on_the_photograph_is_named_and_complete(photograph):
    values = plumex.features(photograph[:130, :140])
    assert len(values) == plumex.FeatureSet.default().count
    assert values["pixel_statistics.maximum"] <= 255
    assert 1 <= values["dcd.dcd_colour_count"] <= 8
    assert not np.isnan(values["kestrel_htd_full.htd_energy_deviation_radial4_angle5"])


@pytest.mark.parametrize("call, message", [
    (lambda: plumex.family(TWO_BY_TWO, "Haralick Textures"),  # the family's own name is not a key
     "unknown family 'Haralick Textures'; valid keys: 'Chebyshev Coefficients', "),
    (lambda: plumex.family(TWO_BY_TWO, "Gini Coefficient", "Nope Transform"),
     "unknown transform 'Nope Transform'; valid transforms: 'Empty Transform', "),
    (lambda: plumex.descriptor(TWO_BY_TWO, "computeXYZ"), "unknown family or descriptor 'computeXYZ'; valid keys: "),
    (lambda: plumex.descriptor(TWO_BY_TWO, "gini"), "'gini' is a _VarrowLib family, not a descriptor"),
])
def test_unknown_keys_raise_key_error_with_a_message_that_reads_as_written(call, message):
    with pytest.raises(plumex.UnknownKeyError) as caught:
        call()
    assert isinstance(caught.value, KeyError)
    assert str(caught.value).startswith(message), str(caught.value)  # not wrapped in quotes as KeyError's


def test_the_package_modules_import_one_another_without_a_cycle():
    # Function-level imports count: they were how catalogue and _libraries,
    # and later the batch and its Dask side, came to import each other.
    import ast

    modules = {path.stem: path for path in (PYTHON_DIR / "plumex").glob("*.py") if path.stem != "__init__"}
    assert {"batch", "_cluster", "_local", "_rows", "_signals", "_table", "_objects_batch", "__main__"} <= set(modules)
    imports = {}
    for name, path in modules.items():
        tree = ast.parse(path.read_text())
        found = set()
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.level == 1:
                found |= {node.module} if node.module else {a.name for a in node.names}
        imports[name] = {m for m in found if m in modules and m != "__init__"}

    def visit(name, path):
        assert name not in path, f"import cycle: {' -> '.join(path + [name])}"
        for other in imports[name]:
            visit(other, path + [name])

    for name in imports:
        visit(name, [])


def test_unknown_keys_reaching_the_library_raise_its_message():
    lib = _libraries.varrow()
    with pytest.raises(KeyError, match="unknown feature key 'Haralick Textures'|unknown feature key \"Haralick"):
        lib.features(TWO_BY_TWO, 2, 2, "Haralick Textures")
    with pytest.raises(KeyError, match="VarrowFeaturesChecked: unknown transform key \"empty transform\"; "
                                       "valid keys: .*'Empty Transform'"):
        lib.features(TWO_BY_TWO, 2, 2, "Gini Coefficient", "empty transform")
    with pytest.raises(KeyError, match="unknown export"):
        _libraries.kestrel().descriptor_length("computeCSDChecked", 32)


def test_undersized_or_unsuitable_buffers_are_refused_before_the_call():
    lib = _libraries.varrow()
    short = np.full(27, -1.0)
    with pytest.raises(ValueError, match="holds 27 doubles, the call writes 28"):
        lib.features(textured(8, 8), 8, 8, "Haralick Texture", out=short)
    assert np.all(short == -1.0)
    for bad in (np.zeros(28, dtype=np.float32), np.zeros((4, 7)), np.zeros(56)[::2], [0.0] * 28):
        with pytest.raises(ValueError):
            lib.features(textured(8, 8), 8, 8, "Haralick Texture", out=bad)
    with pytest.raises(ValueError, match="holds 10 doubles"):
        _libraries.kestrel().ehd(coloured(4, 4), 4, 4, out=np.zeros(10))
    with pytest.raises(ValueError, match="pixel buffer holds 4 values"):
        lib.features(TWO_BY_TWO, 3, 3, "Gini Coefficient")
    with pytest.raises(ValueError, match="holds integers, not float64"):
        lib.features(np.zeros((2, 2)), 2, 2, "Gini Coefficient")
    with pytest.raises(ValueError, match="fit in 32-bit"):
        lib.features(np.full((2, 2), 2**31, np.int64), 2, 2, "Gini Coefficient")


def test_a_larger_buffer_keeps_what_lies_beyond_the_values():
    out = np.full(30, -5.0)
    values = _libraries.varrow().features(textured(9, 9), 9, 9, "Haralick Texture", out=out)
    assert values.shape == (28,)
    assert np.all(out[28:] == -5.0)


def test_parameters_the_library_rejects_raise_value_error():
    k = _libraries.kestrel()
    with pytest.raises(ValueError, match="descriptorSize must be 32, 64, 128 or 256"):
        k.csd(coloured(8, 8), 8, 8, descriptor_size=100)
    with pytest.raises(ValueError, match="numberOfCoefficients must not be negative"):
        k.scd(coloured(8, 8), 8, 8, coefficients=-1)


def test_an_entry_that_refuses_an_image_leaves_nan_and_a_warning_unless_asked_to_raise():
    crop = coloured(64, 64)  # the homogeneous textures take 128 x 128 at least
    with pytest.warns(plumex.ComputationWarning) as caught:
        values = plumex.features(crop)
    refused = sorted(str(w.message).split(":")[0] for w in caught)
    assert refused == ["kestrel_htd", "kestrel_htd_full"], [str(w.message) for w in caught]
    assert "bigger than 128 x 128" in str(caught[0].message)
    assert values.filter(like="kestrel_htd.").isna().all() and values.filter(like="kestrel_htd_full.").isna().all()
    assert not values.filter(like="haralick").isna().any() and not values.filter(like="dunlin_htd.").isna().any()
    np.testing.assert_array_equal(values["csd32.csd_bin000":"csd32.csd_bin031"].to_numpy(),
                                  plumex.descriptor(crop, "csd32", output="numpy"))
    with pytest.raises(plumex.UnsupportedImageError, match="bigger than 128 x 128"):
        plumex.descriptor(crop, "computeHTD_fullLayer0", errors="raise")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert np.isnan(plumex.descriptor(crop, "kestrel_htd", output="numpy", errors="ignore")).all()
    assert issubclass(plumex.UnsupportedImageError, ValueError)


@pytest.mark.parametrize("shape", [(0, 0), (0, 7), (7, 0), (0, 0, 3), (3, 0, 4)])
def test_an_image_without_pixels_is_refused(shape):
    with pytest.raises(plumex.ImageError, match=r"has no pixels"):
        plumex.features(np.zeros(shape, np.uint8))


def test_every_function_that_takes_an_image_takes_a_file(tmp_path):
    from PIL import Image

    rgb = coloured(20, 24)
    Image.fromarray(rgb).save(tmp_path / "small.png")
    path = tmp_path / "small.png"
    for call in (lambda image: plumex.family(image, "haralick", "fourier", output="numpy"),
                 lambda image: plumex.descriptor(image, "csd32", output="numpy"),
                 lambda image: plumex.features(image, SMALL_SET, output="numpy"),
                 lambda image: host_image(image).rgb8):
        np.testing.assert_array_equal(call(path), call(rgb))
        np.testing.assert_array_equal(call(str(path)), call(rgb))


def _memory_beyond(gigabytes: int) -> bool:
    with open("/proc/meminfo") as f:
        fields = {line.split(":")[0]: int(line.split()[1]) for line in f}
    return (fields["MemTotal"] + fields.get("SwapTotal", 0)) * 1024 >= gigabytes * 2**30


@pytest.mark.skipif(_memory_beyond(40), reason="this machine might grant the 34 GB plane")
def test_exhausted_memory_raises_memory_error():
    # The plane of 65535 x 65535 doubles cannot be allocated; the library
    # fails before it reads a pixel, so a small buffer suffices.
    lib = _libraries.varrow()
    out = np.zeros(5)
    with pytest.raises(MemoryError, match="bad allocation"):
        lib.call(lib._features, _libraries._as_int32(TWO_BY_TWO), 65535, 65535, b"Gini Coefficient",
                 b"Empty Transform", b"Empty Transform", _libraries._as_double(out), 0)


@pytest.mark.parametrize("logging_setup, logged", [("", False), (
    "import logging; logging.basicConfig(level=logging.INFO, format='%(name)s %(message)s')\n", True)],
    ids=["quiet by default", "logged when asked"])
def test_what_the_libraries_print_reaches_the_terminal_only_through_logging(tmp_path, logging_setup, logged):
    # The first 32-bin colour structure of a process lists its table on
    # standard output, a homogeneous texture of a small image complains on
    # standard error; a fresh interpreter shows whether any of it escapes.
    script = (logging_setup + "import warnings, numpy as np, plumex\n"
              "warnings.simplefilter('ignore')\n"
              "v = plumex.descriptor(np.zeros((16, 16, 3), np.uint8), 'computeCSD_32', output='numpy')\n"
              "plumex.descriptor(np.zeros((16, 16, 3), np.uint8), 'kestrel_htd', output='numpy')\n"
              "print('values', len(v))\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "values 32\n"
    if not logged:
        assert result.stderr == ""
    else:
        lines = result.stderr.splitlines()
        assert "plumex.libraries Image size should be bigger than 128 x 128." in lines, lines
        assert any(line.startswith("plumex.libraries Color Space Transform") for line in lines), lines
        assert all(line.startswith("plumex.libraries ") for line in lines), lines


def test_dominant_colour_handle_is_released_even_when_reading_fails(monkeypatch):
    k = _libraries.kestrel()
    released = []
    real_release = k._release_dcd
    monkeypatch.setattr(k, "_release_dcd", lambda handle: released.append(handle.value) or real_release(handle))
    monkeypatch.setattr(k, "_read_dcd", lambda *args: _libraries._INVALID_ARGUMENT)
    with pytest.raises(ValueError):
        k.dcd(coloured(12, 12), 12, 12)
    assert len(released) == 1
    monkeypatch.undo()
    # A released handle is dead: releasing it again is refused by the library.
    with pytest.raises(ValueError, match="unknown or already released"):
        k.call(k._release_dcd, __import__("ctypes").c_void_p(released[0]))


def test_conversions_of_grey_arrays():
    uint16 = (textured(10, 12).astype(np.uint16) * 257)
    host = host_image(uint16)
    np.testing.assert_array_equal(host.grey, uint16)
    np.testing.assert_array_equal(host.grey8, uint16 >> 8)
    unit = textured(10, 12) / 255.0
    np.testing.assert_array_equal(host_image(unit).grey, textured(10, 12))
    wide = np.array([[0.5, 1.5], [2.5, -2.5]])  # not within 0 ... 1: as they are, rounded halves away from zero
    with pytest.raises(ValueError, match=r"range from -2.5 to 2.5, outside \[0, 1\]"):
        host_image(wide)
    np.testing.assert_array_equal(host_image(wide, float_as_is=True).grey, [[1, 2], [3, -3]])
    np.testing.assert_array_equal(host_image(wide, float_as_is=True).grey8, [[1, 2], [3, 0]])
    for bad in (np.array([[np.nan, 1.0]]), np.zeros((2, 2), bool), np.array([[2**40]]), np.zeros((2, 2, 2)),
                np.zeros((2, 2, 3), np.int32), np.zeros(5)):
        with pytest.raises(ValueError):
            host_image(bad)


def test_conversions_of_colour_arrays():
    rgb = coloured(9, 7)
    rgba = np.concatenate([rgb, np.full((9, 7, 1), 17, np.uint8)], axis=2)
    np.testing.assert_array_equal(host_image(rgba).rgb8, host_image(rgb).rgb8)
    luma = np.floor(0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2] + 0.5)
    np.testing.assert_array_equal(host_image(rgb).grey, luma)
    deep = rgb.astype(np.uint16) * 256 + 255
    np.testing.assert_array_equal(host_image(deep).rgb8, rgb)
    a = plumex.features(rgb, plumex.FeatureSet.from_mapping({"families": ["Color Histogram"]}), output="numpy")
    b = plumex.features(rgba, plumex.FeatureSet.from_mapping({"families": ["Color Histogram"]}), output="numpy")
    np.testing.assert_array_equal(a, b)


THREADS_SCRIPT = """
import sys, threading
import numpy as np
sys.path.insert(0, {conftest_dir!r})
from conftest import coloured, textured
import plumex

SET = plumex.FeatureSet.from_mapping({{
    "families": [{{"family": "Haralick Texture", "chains": [[], ["Fourier"], ["Wavelet", "Fourier"]]}},
                 "Color Histogram", {{"family": "Zernike Coefficients", "chains": [["Chebyshev"]]}}],
    "descriptors": ["all"]}})
IMAGES = [coloured(130, 140, seed=s) for s in range(3)] + [np.repeat(textured(131, 129)[:, :, None], 3, axis=2)]

# Eight threads at once from the first call on, while the libraries fill
# their tables and _KestrelLib lists its bin tables on standard output.
results = {{}}
def work(k):
    results[k] = [plumex.features(IMAGES[(k + i) % len(IMAGES)], SET, output="numpy") for i in range(len(IMAGES))]
threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
alone = [plumex.features(image, SET, output="numpy") for image in IMAGES]
for k, values in results.items():
    for i, v in enumerate(values):
        assert v.tobytes() == alone[(k + i) % len(IMAGES)].tobytes(), (k, i)
print("the same bits on 8 threads")
"""


def test_eight_threads_at_once_give_one_threads_bits_and_print_nothing(tmp_path):
    # A fresh interpreter, so that the first calls (lazily built tables, the
    # listing _KestrelLib prints) overlap too; standard output must hold
    # the script's own line only, so descriptor 1 came back after the calls.
    script = THREADS_SCRIPT.format(conftest_dir=str(Path(__file__).resolve().parent))
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path,
                            timeout=240)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "the same bits on 8 threads\n"


def test_the_environment_variable_comes_first_in_the_search(tmp_path):
    import os

    script = "import plumex._libraries as l; print(l.varrow().path)"
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), PLUMEX_LIBRARY_DIR=str(tmp_path))
    (tmp_path / "_VarrowLib.so").symlink_to(Path(_libraries.varrow().path))
    found = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert found.stdout.strip() == str(tmp_path / "_VarrowLib.so"), found.stderr


def test_a_library_nowhere_to_be_found_says_where_it_was_looked_for(monkeypatch, tmp_path):
    monkeypatch.setenv("PLUMEX_LIBRARY_DIR", str(tmp_path))
    with pytest.raises(plumex.LibraryNotFoundError, match=f"_NoSuchLib.so not found; searched {tmp_path}"):
        _libraries.find_library("_NoSuchLib.so")


def test_an_installed_package_finds_the_libraries_and_catalogue_of_its_prefix(tmp_path):
    import os
    import shutil

    from conftest import REPOSITORY

    site = tmp_path / "lib" / "python3.11" / "dist-packages"
    shutil.copytree(PYTHON_DIR / "plumex", site / "plumex", ignore=shutil.ignore_patterns("__pycache__"))
    (tmp_path / "lib" / "_VarrowLib.so").symlink_to(Path(_libraries.varrow().path))
    (tmp_path / "share" / "plumex").mkdir(parents=True)
    shutil.copy(REPOSITORY / "catalogue" / "catalogue.json", tmp_path / "share" / "plumex")
    script = "import plumex, plumex._libraries as l; print(l.varrow().path); print(plumex.load_catalogue().path)"
    env = {k: v for k, v in os.environ.items() if k not in ("PLUMEX_LIBRARY_DIR", "PYTHONPATH")}
    env["PYTHONPATH"] = str(site)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert result.stdout.split() == [str(tmp_path / "lib" / "_VarrowLib.so"),
                                     str(tmp_path / "share" / "plumex" / "catalogue.json")], result.stderr
