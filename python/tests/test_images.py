"""Image files in their common variants, read back pixel for pixel, and
files that are not images reported by what is wrong with them."""

import math
import os
import threading
from fractions import Fraction

import numpy as np
import pytest
import tifffile
from PIL import Image

from conftest import PHOTOGRAPH, coloured, textured

import plumex
from plumex.images import refusal_reason

GREY = textured(37, 45)
RGB = coloured(37, 45)
GREY16 = (GREY.astype(np.uint16) * 251 + 7)


def _pillow(path, array, **options):
    Image.fromarray(array).save(path, **options)


# (file name, writer, array written)
VARIANTS = [
    ("striped.tif", lambda p: tifffile.imwrite(p, RGB, photometric="rgb"), RGB),
    ("tiled.tif", lambda p: tifffile.imwrite(p, GREY, tile=(16, 16)), GREY),
    ("planar.tif", lambda p: tifffile.imwrite(p, np.moveaxis(RGB, -1, 0), photometric="rgb",
                                             planarconfig="separate"), RGB),
    ("deflate.tif", lambda p: tifffile.imwrite(p, RGB, photometric="rgb", compression="zlib"), RGB),
    ("lzw.tif", lambda p: _pillow(p, RGB, compression="tiff_lzw"), RGB),
    ("lzw_grey.tif", lambda p: _pillow(p, GREY, compression="tiff_lzw"), GREY),
    ("packbits.tif", lambda p: _pillow(p, GREY, compression="packbits"), GREY),
    ("grey16.tif", lambda p: tifffile.imwrite(p, GREY16), GREY16),
    ("float.tif", lambda p: tifffile.imwrite(p, GREY.astype(np.float32) / 255), GREY.astype(np.float32) / 255),
    ("rgba.tif", lambda p: tifffile.imwrite(p, np.dstack([RGB, GREY]), photometric="rgb", extrasamples=[2]),
     RGB),  # alpha dropped
    ("grey.png", lambda p: _pillow(p, GREY), GREY),
    ("grey16.png", lambda p: Image.fromarray(GREY16).save(p), GREY16),
    ("rgb.png", lambda p: _pillow(p, RGB), RGB),
    ("palette.png", lambda p: Image.fromarray(RGB).quantize(8).save(p), None),
]


@pytest.mark.parametrize("name, write, expected", VARIANTS, ids=[v[0] for v in VARIANTS])
def test_variants_read_back_unchanged(tmp_path, name, write, expected):
    path = tmp_path / name
    write(path)
    array = plumex.read_image(path)
    if expected is None:  # a palette image arrives as its RGB colours
        assert array.shape == (37, 45, 3) and array.dtype == np.uint8
        np.testing.assert_array_equal(array, np.array(Image.open(path).convert("RGB")))
    else:
        assert array.dtype == expected.dtype
        np.testing.assert_array_equal(array, expected)
    assert plumex.page_count(path) == 1


def test_jpeg_reads_as_what_pillow_decodes(tmp_path):
    path = tmp_path / "photo.jpg"
    _pillow(path, RGB, quality=90)
    array = plumex.read_image(path)
    assert array.shape == (37, 45, 3)
    np.testing.assert_array_equal(array, np.array(Image.open(path)))


def test_pages_of_a_multi_page_tiff(tmp_path):
    path = tmp_path / "stack.tif"
    with tifffile.TiffWriter(path) as tif:
        for k in range(3):
            tif.write(GREY + k)
    assert plumex.page_count(path) == 3
    for k in range(3):
        np.testing.assert_array_equal(plumex.read_image(path, page=k), GREY + k)
    with pytest.raises(plumex.ImageFileError, match="page 3 does not exist, the file has 3"):
        plumex.read_image(path, page=3)


def test_the_bundled_photograph():
    array = plumex.read_image(PHOTOGRAPH)
    assert array.shape == (512, 512, 3) and array.dtype == np.uint8


def test_bad_files_say_what_is_wrong(tmp_path):
    (tmp_path / "notes.png").write_text("not pixels at all")
    (tmp_path / "empty.tif").write_bytes(b"")
    (tmp_path / "broken.tif").write_bytes(b"II*\x00" + b"\xff" * 20)
    Image.fromarray(GREY > 100).save(tmp_path / "bilevel.tif")
    Image.fromarray(GREY > 100).save(tmp_path / "bilevel.png")
    (tmp_path / "folder.tif").mkdir()
    os.mkfifo(tmp_path / "pipe.tif")  # a reader that opened it would wait for a writer for ever
    tifffile.imwrite(tmp_path / "whole.tif", GREY, rowsperstrip=4)
    whole = (tmp_path / "whole.tif").read_bytes()
    (tmp_path / "cut.tif").write_bytes(whole[:len(whole) // 2])
    _pillow(tmp_path / "whole.png", RGB)
    (tmp_path / "cut.png").write_bytes((tmp_path / "whole.png").read_bytes()[:-200])
    _pillow(tmp_path / "picture.gif", RGB)
    cases = [
        ("missing.tif", FileNotFoundError, "no such file"),
        ("folder.tif", IsADirectoryError, "is a directory"),
        ("pipe.tif", plumex.ImageFileError, "not a regular file"),
        ("notes.png", plumex.ImageFileError, "not a TIFF, PNG or JPEG file"),
        ("empty.tif", plumex.ImageFileError, "not a TIFF, PNG or JPEG file"),
        ("picture.gif", plumex.ImageFileError, "not a TIFF, PNG or JPEG file"),
        ("broken.tif", plumex.ImageFileError, "cannot be opened as TIFF"),
        ("cut.tif", plumex.ImageFileError, "the pixel data is missing or truncated"),
        ("cut.png", plumex.ImageFileError, "the pixel data is missing or truncated"),
        ("bilevel.tif", plumex.ImageFileError, "1-bit images are not supported: convert to 8-bit"),
        ("bilevel.png", plumex.ImageFileError, "1-bit images are not supported: convert to 8-bit"),
    ]
    for name, error, text in cases:
        with pytest.raises(error, match=text) as caught:
            plumex.read_image(tmp_path / name)
        assert refusal_reason(caught.value).startswith(text)  # the path is not part of a table's message
    assert issubclass(plumex.ImageFileError, ValueError)


def test_images_over_the_pixel_limit_are_refused_before_they_are_read(tmp_path):
    tifffile.imwrite(tmp_path / "grey.tif", GREY)
    with pytest.raises(plumex.ImageFileError, match="image of 45 x 37 pixels is over the limit of 1000 pixels: raise "
                                                    "it with max_pixels=N"):
        plumex.host_image(tmp_path / "grey.tif", max_pixels=1000)
    assert plumex.host_image(tmp_path / "grey.tif", max_pixels=45 * 37).rows == 37
    # Headers that promise more than the file holds: refused by the limit
    # before Pillow would call them decompression bombs.
    png = bytearray((lambda p: (_pillow(p, GREY), p.read_bytes())[1])(tmp_path / "small.png"))
    png[16:24] = (30000).to_bytes(4, "big") * 2
    (tmp_path / "bomb.png").write_bytes(bytes(png))
    with pytest.raises(plumex.ImageFileError, match="image of 30000 x 30000 pixels is over the limit of 100000000"):
        plumex.read_image(tmp_path / "bomb.png")


def _array_cases():
    ramp = np.arange(-3, 297, dtype=np.int64).reshape(12, 25)
    unit = (np.arange(300) / 299.0).reshape(12, 25)
    wide = unit * 3 - 1  # -1 ... 2
    rgb16 = (coloured(12, 25).astype(np.uint16) * 257 + np.arange(25, dtype=np.uint16)[None, :, None])
    eight = np.clip(ramp, 0, 255)
    pixels = " of 300 pixels"
    return [
        # (name, array, keyword arguments, grey, grey8, notes)
        ("uint8", eight.astype(np.uint8), {}, eight, eight, []),
        ("uint16", (eight * 257).astype(np.uint16), {}, eight * 257, eight,
         ["16-bit samples: the 8-bit buffers receive the top 8 bits (v >> 8), the grey buffer the full value"]),
        ("int8", (eight - 128).astype(np.int8), {}, eight, eight, ["signed samples shifted by +128 to start at 0"]),
        ("int16", (eight * 257 - 32768).astype(np.int16), {}, eight * 257, eight,
         ["signed samples shifted by +32768 to start at 0",
          "16-bit samples: the 8-bit buffers receive the top 8 bits (v >> 8), the grey buffer the full value"]),
        ("int32", ramp.astype(np.int32), {}, ramp, eight,
         ["the 8-bit buffers receive the values clamped to 0-255: 44" + pixels]),
        ("float in [0, 1]", unit.astype(np.float32), {}, np.round(unit.astype(np.float32) * 255.0),
         np.round(unit.astype(np.float32) * 255.0), ["floating-point samples scaled from [0, 1] to 0-255 and rounded"]),
        ("float range", wide, {"float_range": (-1, 1)}, np.clip(np.floor((wide + 1) / 2 * 255 + 0.5), 0, 255),
         np.clip(np.floor((wide + 1) / 2 * 255 + 0.5), 0, 255),
         ["floating-point samples mapped from [-1, 1] to 0-255 and rounded: 100" + pixels + " clamped"]),
        ("float as is", ramp + 0.25, {"float_as_is": True}, ramp, eight,
         ["floating-point samples rounded to integers as they are",
          "the 8-bit buffers receive the values clamped to 0-255: 44" + pixels]),
        ("16-bit colour", rgb16, {}, None, None,
         ["16-bit samples: the 8-bit buffers receive the top 8 bits (v >> 8), the grey buffer the full value",
          "the grey buffers receive the luma round(0.299 R + 0.587 G + 0.114 B)"]),
    ]


@pytest.mark.parametrize("name, array, options, grey, grey8, notes", _array_cases(), ids=[c[0] for c in _array_cases()])
def test_arrays_follow_the_conversion_table(name, array, options, grey, grey8, notes):
    host = plumex.host_image(array, **options)
    assert list(host.conversions) == notes
    if array.ndim == 3:  # the luma of the full samples; the 8-bit grey its top 8 bits
        grey = _literal_luma(array)
        grey8 = grey >> 8
        np.testing.assert_array_equal(host.rgb8, array >> 8)
    else:
        np.testing.assert_array_equal(host.rgb8, np.repeat(np.asarray(grey8)[:, :, None], 3, axis=2))
    np.testing.assert_array_equal(host.grey, grey)
    np.testing.assert_array_equal(host.grey8, grey8)
    assert host.grey.dtype == host.grey8.dtype == host.rgb8.dtype == np.int32


def _literal_luma(rgb: np.ndarray) -> np.ndarray:
    """round(0.299 R + 0.587 G + 0.114 B) of each pixel, the sum in double
    precision and rounded exactly, halves away from zero, one pixel at a time."""
    out = np.empty(rgb.shape[:2], dtype=np.int64)
    for (y, x), _ in np.ndenumerate(out):
        r, g, b = (float(v) for v in rgb[y, x, :3])
        out[y, x] = math.floor(Fraction(0.299 * r + 0.587 * g + 0.114 * b) + Fraction(1, 2))
    return out


def test_luma_of_deep_colour_is_the_exactly_rounded_sum():
    rng = np.random.default_rng(5)
    rgb = rng.integers(0, 65536, size=(60, 70, 3)).astype(np.uint16)
    np.testing.assert_array_equal(plumex.host_image(rgb).grey, _literal_luma(rgb))


def test_arrays_no_rule_reduces_are_refused_with_what_to_do():
    cases = [
        (np.array([[0.0, 1.5], [-1.0, 0.5]]), "floating-point samples range from -1 to 1.5, outside \\[0, 1\\]: map a "
         "range to 0-255 with plumex.host_image\\(image, float_range=\\(LO, HI\\)\\) or keep the values with "
         "plumex.host_image\\(image, float_as_is=True\\)"),
        (np.array([[0.5, np.nan]]), "include NaN or infinite values"),
        (np.array([[0.5, np.inf]]), "include NaN or infinite values"),
        (np.array([[2.0**40, 1.0]]).astype(np.int64), "integer samples range from 1 to 1.09951e\\+12: the libraries take "
         "32-bit integers"),
        (np.zeros((3, 3, 3), np.int32), "colour samples of more than 16 bits are not supported"),
        (np.zeros((3, 3), bool), "1-bit"),
    ]
    for array, message in cases:
        with pytest.raises(ValueError, match=message):
            plumex.host_image(array)
    # Halves away from zero, as featurize rounds: 2147483647.5 is 2^31, beyond int32.
    with pytest.raises(ValueError, match="the libraries take 32-bit integers"):
        plumex.host_image(np.array([[2147483647.5, 0.0]]), float_as_is=True)
    assert plumex.host_image(np.array([[2147483647.4, 0.0]]), float_as_is=True).grey[0, 0] == 2**31 - 1
    with pytest.raises(ValueError, match="LO below HI"):
        plumex.host_image(np.zeros((3, 3)), float_range=(1, 0))
    with pytest.raises(ValueError, match="not both"):
        plumex.host_image(np.zeros((3, 3)), float_range=(0, 1), float_as_is=True)


def test_files_and_their_arrays_give_the_same_buffers_the_file_with_its_notes(tmp_path):
    white = tmp_path / "white.tif"
    tifffile.imwrite(white, (255 - GREY).astype(np.uint8), photometric="miniswhite")
    host = plumex.host_image(white)
    np.testing.assert_array_equal(host.grey, GREY)
    assert host.conversions == ("MinIsWhite inverted (max - v) so that 0 is black",)
    np.testing.assert_array_equal(plumex.read_image(white), GREY)
    family = plumex.family(white, "Pixel Intensity Statistics", output="numpy")
    np.testing.assert_array_equal(family, plumex.family(GREY, "Pixel Intensity Statistics", output="numpy"))


def test_tiff_pages_are_read_from_several_threads_at_once(tmp_path):
    files = []
    for k, (array, options) in enumerate([(GREY16, {}), (RGB, {"photometric": "rgb", "tile": (16, 16)}),
                                          (GREY, {"compression": "zlib"})]):
        files.append((tmp_path / f"{k}.tif", array))
        tifffile.imwrite(files[-1][0], array, **options)
    failures = []

    def read_all():
        for path, expected in files * 5:
            if not np.array_equal(plumex.read_image(path), expected):
                failures.append(path)

    threads = [threading.Thread(target=read_all) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
