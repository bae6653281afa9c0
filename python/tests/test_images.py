"""Image files in their common variants, read back pixel for pixel, and
files that are not images reported by what is wrong with them."""

import numpy as np
import pytest
import tifffile
from PIL import Image

from conftest import PHOTOGRAPH, coloured, textured

import plumex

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
     np.dstack([RGB, GREY])),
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
    cases = [
        ("missing.tif", FileNotFoundError, "no such file"),
        ("folder.tif", IsADirectoryError, "is a directory"),
        ("notes.png", plumex.ImageFileError, "not an image"),
        ("empty.tif", plumex.ImageFileError, "not an image"),
        ("broken.tif", plumex.ImageFileError, "not a readable TIFF"),
        ("bilevel.tif", plumex.ImageFileError, "unsupported: 1-bit"),
        ("bilevel.png", plumex.ImageFileError, "unsupported: 1-bit"),
    ]
    for name, error, text in cases:
        with pytest.raises(error, match=text):
            plumex.read_image(tmp_path / name)
    assert issubclass(plumex.ImageFileError, ValueError)
