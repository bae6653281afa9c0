"""Images in: numpy arrays and image files, turned into the host buffers.

The conversions are the suite's one set of rules, written in
docs/image-conversions.md and followed by ``featurize`` as well, so that
both hosts give the same values and the same notes for the same file:

* 2-D arrays are grey, (rows, cols, 3) arrays RGB and (rows, cols, 4) RGBA,
  whose alpha is dropped.  ``uint8`` samples are taken as they are;
  ``uint16`` ones reach the grey computations in full and the 8-bit ones
  (``_KestrelLib``, the colour computations of ``_VarrowLib``) as their top
  8 bits; ``int8`` and ``int16`` samples are shifted by +128 and +32768
  first.  Wider integers (grey only) are taken in full where they fit in 32
  bits and clamped to 0-255 for the 8-bit computations.
* Floating-point arrays whose values all lie in [0, 1] are scaled to
  0-255 and rounded.  Other floating-point arrays are refused, unless
  ``float_range=(LO, HI)`` maps LO ... HI to 0-255 (clamping the rest) or
  ``float_as_is=True`` takes the values as they are, rounded.  NaN and
  infinities are refused.
* A colour image's grey computations receive its luma
  round(0.299 R + 0.587 G + 0.114 B) of the full samples.
* Files (TIFF, PNG, JPEG) are read as featurize reads them: MinIsWhite is
  inverted, palettes and CMYK become 8-bit RGB, 2- and 4-bit samples are
  scaled to 8 bits, alpha is dropped; images over ``max_pixels`` pixels
  (100,000,000 unless given) are refused from their header.

Every rule applied is in ``HostImage.conversions``.  ``host_image`` takes an
array or a path; the buffers it makes take no more memory than themselves
(no whole-image float64 temporaries), and ``grey8`` is ``grey`` itself
wherever the two hold the same values.
"""

from __future__ import annotations

import os
import stat
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from . import _notes
from ._notes import DEFAULT_MAX_PIXELS, refusal
from .errors import ImageError, ImageFileError

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1
_BLOCK_SAMPLES = 1 << 20  # floating-point temporaries of at most this many samples


@dataclass(frozen=True)
class HostImage:
    """The buffers the libraries take, all row after row, int32, and the
    conversions that made them."""

    rows: int
    cols: int
    grey: np.ndarray  # rows x cols, full value
    grey8: np.ndarray  # rows x cols, 0 ... 255
    rgb8: np.ndarray  # rows x cols x 3, 0 ... 255
    is_colour: bool
    bits: int = 8  # of the grey values
    conversions: tuple[str, ...] = ()


def _file_error(reason: str, path, text: str | None = None) -> ImageFileError:
    """A refused file: the message names the file, `reason` is featurize's."""
    return ImageFileError(f"{text or reason}: {path}", reason)


def refusal_reason(error: BaseException) -> str:
    """The message of a refused image as both hosts' tables hold it."""
    return getattr(error, "reason", None) or str(error)


# ------------------------------------------------------- rules of samples

def _float_rule(float_range, float_as_is):
    if float_range is not None and float_as_is:
        raise ValueError("give float_range or float_as_is, not both")
    if float_range is None:
        return None
    try:
        low, high = (float(v) for v in float_range)
    except (TypeError, ValueError):
        raise ValueError(f"float_range is (LO, HI), two numbers, not {float_range!r}") from None
    if not (np.isfinite(low) and np.isfinite(high) and low < high):
        raise ValueError(f"float_range is (LO, HI) with LO below HI, both finite, not {float_range!r}")
    return low, high


def _rounded(values: np.ndarray) -> np.ndarray:
    """Halves away from zero, exactly as C's round (floor(|v| + 0.5) is not,
    for the double just below 0.5)."""
    magnitude = np.abs(values)
    whole = np.floor(magnitude)
    whole += (magnitude - whole) >= 0.5
    return np.copysign(whole, values)


def _row_blocks(rows: int, samples_per_row: int):
    step = max(1, _BLOCK_SAMPLES // max(samples_per_row, 1))
    for start in range(0, rows, step):
        yield slice(start, min(rows, start + step))


def _luma_into(grey: np.ndarray, rgb: np.ndarray) -> None:
    """grey = round(0.299 R + 0.587 G + 0.114 B), in double precision and in
    this order, as featurize computes it; a block of rows at a time."""
    for rows in _row_blocks(rgb.shape[0], rgb.shape[1] * 3):
        block = rgb[rows]
        r, g, b = (block[:, :, k].astype(np.float64) for k in range(3))
        grey[rows] = _rounded(0.299 * r + 0.587 * g + 0.114 * b)


class _Buffers:
    """The three buffers of an image being converted, and its notes."""

    def __init__(self, rows: int, cols: int, colour: bool, notes: list[str]):
        self.rows, self.cols, self.colour, self.notes = rows, cols, colour, notes
        self.bits = 8

    def pixels(self) -> int:
        return self.rows * self.cols

    def finish(self, grey: np.ndarray, grey8: np.ndarray, rgb8: np.ndarray) -> HostImage:
        if self.colour:
            self.notes.append(_notes.LUMA)
        if rgb8 is None:  # a grey image's colour buffer repeats its 8-bit grey
            rgb8 = np.repeat(grey8[:, :, None], 3, axis=2)
        return HostImage(self.rows, self.cols, grey, grey8, rgb8, self.colour, self.bits, tuple(self.notes))


def _clamped_count(values: np.ndarray, colour: bool) -> int:
    outside = (values < 0) | (values > 255)
    return int(outside.any(axis=2).sum() if colour else outside.sum())


def _integers(array: np.ndarray, bits: int | None, out: _Buffers) -> HostImage:
    """Integers of up to 16 bits: signed ones shifted to start at 0, the
    8-bit buffers given the top 8 bits."""
    signed = array.dtype.kind == "i"
    bits = bits or array.dtype.itemsize * 8
    out.bits = bits
    if signed:
        out.notes.append(_notes.shifted(1 << (bits - 1)))
        # v + 2^(bits - 1) is v's two's complement with its top bit flipped.
        unsigned = np.uint8 if bits == 8 else np.uint16
        array = array.view(unsigned) ^ unsigned(1 << (bits - 1))
    down = bits - 8
    if down:
        out.notes.append(_notes.top_bits(bits))
    if out.colour:
        rgb8 = np.empty((out.rows, out.cols, 3), dtype=np.int32)
        np.right_shift(array, down, out=rgb8, casting="unsafe")
        grey = np.empty((out.rows, out.cols), dtype=np.int32)
        _luma_into(grey, array)
        return out.finish(grey, grey >> down if down else grey, rgb8)
    grey = array.astype(np.int32)
    return out.finish(grey, grey >> down if down else grey, None)


def _clamped_eight(values: np.ndarray, out: _Buffers) -> np.ndarray:
    eight = np.clip(values, 0, 255).astype(np.int32)
    out.notes.append(_notes.clamped(_clamped_count(values, out.colour), out.pixels(), out.colour))
    return eight


def _wide_integers(array: np.ndarray, out: _Buffers) -> HostImage:
    """32- and 64-bit integers: the grey buffer takes them as they are, the
    8-bit buffers clamped to 0-255."""
    if out.colour:
        raise refusal(_notes.WIDE_COLOUR)
    low, high = (int(array.min()), int(array.max())) if array.size else (0, 0)
    if low < _INT32_MIN or high > _INT32_MAX:
        raise refusal(_notes.beyond_32_bits(low, high, "integer samples"))
    out.bits = 32
    grey = array.astype(np.int32)
    return out.finish(grey, _clamped_eight(grey, out), None)


def _floats(array: np.ndarray, rule, as_is: bool, out: _Buffers, spelling) -> HostImage:
    if array.size and not np.isfinite(array).all():
        raise refusal(_notes.NOT_FINITE)
    low, high = (float(array.min()), float(array.max())) if array.size else (0.0, 0.0)
    shape = (out.rows, out.cols, 3) if out.colour else (out.rows, out.cols)
    if as_is:
        rounded_low, rounded_high = _rounded(np.array([low, high]))
        if not out.colour and (rounded_low < _INT32_MIN or rounded_high > _INT32_MAX):
            raise refusal(_notes.beyond_32_bits(low, high, "floating-point samples"))
        out.notes.append(_notes.FLOAT_AS_IS)
        if out.colour:  # colour samples are 8-bit wherever they go
            rgb8 = _float_blocks(array, out, lambda block: _rounded(block))
            grey = np.empty((out.rows, out.cols), dtype=np.int32)
            _luma_into(grey, rgb8)
            return out.finish(grey, grey, rgb8)
        out.bits = 32
        grey = np.empty(shape, dtype=np.int32)
        for rows in _row_blocks(out.rows, out.cols):
            grey[rows] = _rounded(array[rows].astype(np.float64))
        return out.finish(grey, _clamped_eight(grey, out), None)
    if rule is None and (low < 0.0 or high > 1.0):
        raise refusal(_notes.outside_unit(low, high), _notes.outside_unit(low, high, spelling))
    # [0, 1] is the range 0 to 1: (v - 0) / (1 - 0) * 255 is v * 255 exactly.
    start, stop = rule or (0.0, 1.0)
    eight = _float_blocks(array, out, lambda block: _rounded((block - start) / (stop - start) * 255.0),
                          lambda clamped: _notes.mapped(start, stop, clamped, out.pixels()) if rule else
                          _notes.FLOAT_UNIT)
    if out.colour:
        grey = np.empty((out.rows, out.cols), dtype=np.int32)
        _luma_into(grey, eight)
        return out.finish(grey, grey, eight)
    return out.finish(eight, eight, None)


def _float_blocks(array: np.ndarray, out: _Buffers, value, note=None) -> np.ndarray:
    """int32 values 0-255 of `value` (rounded floats) on blocks of rows,
    clamped, with the note of how many pixels were."""
    eight = np.empty(array.shape, dtype=np.int32)
    clamped = 0
    for rows in _row_blocks(out.rows, array[0].size if out.rows else 1):
        values = value(array[rows].astype(np.float64))
        clamped += _clamped_count(values, out.colour)
        eight[rows] = np.clip(values, 0, 255)
    out.notes.append(note(clamped) if note else _notes.clamped(clamped, out.pixels(), out.colour))
    return eight


def _convert(array: np.ndarray, bits: int | None, notes: list[str], float_range, float_as_is,
             spelling=_notes.KEYWORDS) -> HostImage:
    """The buffers of a grey or colour array by the rules of its samples."""
    rule = _float_rule(float_range, float_as_is)
    if array.dtype == np.bool_:
        raise ImageError("unsupported: 1-bit (boolean) image; convert it to uint8 first")
    if array.ndim == 3 and array.shape[2] == 4:
        notes.append(_notes.ALPHA_DROPPED)
        array = array[:, :, :3]
    if not (array.ndim == 2 or (array.ndim == 3 and array.shape[2] == 3)):
        raise ImageError(f"an image is a 2-D grey array or a (rows, cols, 3 or 4) colour array, not shape {array.shape}")
    rows, cols = array.shape[:2]
    if rows == 0 or cols == 0:
        raise ImageError(f"an image of {rows} x {cols} pixels has no pixels to compute features of")
    if rows * cols >= 2**32 or rows > _INT32_MAX or cols > _INT32_MAX:
        raise ImageError(f"an image of {rows} x {cols} pixels is too large")
    out = _Buffers(rows, cols, array.ndim == 3, list(notes))
    kind, size = array.dtype.kind, array.dtype.itemsize
    if kind == "f":
        return _floats(array, rule, float_as_is, out, spelling)
    if kind in "ui" and size <= 2:
        return _integers(array, bits, out)
    if kind in "ui":
        return _wide_integers(array, out)
    raise ImageError(f"unsupported pixel type {array.dtype}")


def check_conversion(float_range=None, float_as_is: bool = False, max_pixels: int | None = None) -> dict:
    """host_image's keyword arguments, checked before any image is read."""
    _float_rule(float_range, float_as_is)
    if max_pixels is not None and (not isinstance(max_pixels, (int, np.integer)) or max_pixels < 1):
        raise ValueError(f"max_pixels is a whole number above 0, not {max_pixels!r}")
    # Lists, not tuples: the batch's sidecar records this as JSON.
    return {"float_range": None if float_range is None else [float(v) for v in float_range],
            "float_as_is": bool(float_as_is), "max_pixels": max_pixels}


def host_image(image, *, page: int = 0, float_range=None, float_as_is: bool = False,
               max_pixels: int | None = None) -> HostImage:
    """The host buffers of an image (conversions above).

    Parameters
    ----------
    image : numpy.ndarray, str, os.PathLike or HostImage
        A 2-D grey or (rows, cols, 3 or 4) colour array, or an image file
        (TIFF, PNG or JPEG); a HostImage is returned as it is.
    page : int
        The page of a multi-page TIFF file (0 is the first).
    float_range : (float, float), optional
        Map floating-point samples from LO ... HI to 0-255, clamping the
        others.  Without it, or `float_as_is`, only floating-point images
        within [0, 1] are taken (scaled by 255).
    float_as_is : bool
        Take floating-point samples as they are, rounded.
    max_pixels : int, optional
        Refuse files of more pixels (`DEFAULT_MAX_PIXELS`, 100,000,000, unless given) from their
        header, before reading them.

    Returns
    -------
    HostImage
        The buffers, with every conversion applied in ``conversions``.

    Raises
    ------
    plumex.errors.ImageError
        The array is of a kind no rule reduces, or has no pixels.
    plumex.errors.ImageFileError
        The file cannot be read as an image; ``reason`` is featurize's message.
    OSError
        The file does not exist, is a directory or cannot be opened.
    """
    if isinstance(image, HostImage):
        return image
    if isinstance(image, (str, os.PathLike)):
        array, bits, notes = _decode(Path(image), page, max_pixels)
        try:
            return _convert(array, bits, notes, float_range, float_as_is)
        except ImageError as e:
            raise _file_error(e.reason, image, str(e)) from None
    return _convert(np.asarray(image), None, [], float_range, float_as_is)


# ---------------------------------------------------------------- files

_TIFF_MAGIC = (b"II*\x00", b"MM\x00*", b"II+\x00", b"MM\x00+")
_PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
_JPEG_MAGIC = b"\xff\xd8\xff"


def _problem(error_type, reason: str, path: Path):
    error = error_type(f"{reason}: {path}")
    error.reason = reason
    return error


def _check_path(path: Path) -> None:
    """Only regular files: a named pipe or a device would block the reader."""
    try:
        info = path.stat()
    except FileNotFoundError:
        raise _problem(FileNotFoundError, "no such file", path) from None
    except NotADirectoryError:
        raise _problem(FileNotFoundError, "no such file", path) from None
    if stat.S_ISDIR(info.st_mode):
        raise _problem(IsADirectoryError, "is a directory", path)
    if not stat.S_ISREG(info.st_mode):
        raise _file_error(_notes.NOT_REGULAR, path)
    if not os.access(path, os.R_OK):
        raise _problem(PermissionError, "permission denied: the file is not readable by this user", path)


def _format(path: Path) -> str:
    with open(path, "rb") as f:
        head = f.read(8)
    if head[:4] in _TIFF_MAGIC:
        return "tiff"
    if head.startswith(_PNG_MAGIC):
        return "png"
    if head.startswith(_JPEG_MAGIC):
        return "jpeg"
    raise _file_error(_notes.NOT_AN_IMAGE, path)


def _decode(path: Path, page: int, max_pixels: int | None):
    """(array, bits, notes) of a file: the array in its samples' own type,
    after the rules that depend on the file; `bits` the significant bits of
    12-bit samples (None otherwise); the notes of those rules."""
    _check_path(path)
    kind = _format(path)
    if kind != "tiff" and page != 0:
        raise _file_error(f"page {page} does not exist, the file holds one image", path)
    try:
        if kind == "tiff":
            return _read_tiff(path, page, max_pixels)
        return _read_with_pillow(path, kind, max_pixels)
    except ImageFileError:
        raise
    except ImageError as e:
        raise _file_error(e.reason, path, str(e)) from None
    except MemoryError:
        raise _file_error("not enough memory to hold this image", path) from None


def page_count(path) -> int:
    """The number of images in a file: the pages of a TIFF, 1 otherwise.

    Parameters
    ----------
    path : str or os.PathLike
        A TIFF, PNG or JPEG file.

    Returns
    -------
    int

    Raises
    ------
    plumex.errors.ImageFileError
        The file is not a readable image.
    OSError
        The file does not exist, is a directory or cannot be opened.
    """
    path = Path(path)
    _check_path(path)
    if _format(path) != "tiff":
        return 1
    try:
        from . import _tiff

        return _tiff.page_count(os.fspath(path))
    except (OSError, AttributeError):
        import tifffile

        try:
            with tifffile.TiffFile(path) as tif:
                return len(tif.pages)
        except Exception as e:  # tifffile raises a variety of errors for broken files
            raise _file_error(f"not a readable TIFF ({e})", path) from e


def read_image(path, page: int = 0, *, max_pixels: int | None = None) -> np.ndarray:
    """The pixels of an image file as a numpy array: 2-D grey or
    (rows, cols, 3) colour, in the samples' own type, after the rules that
    depend on the file (MinIsWhite inverted, palettes and CMYK as RGB, 2- and
    4-bit samples scaled to 8 bits, alpha dropped; 12-bit samples as uint16).
    TIFF (any layout and compression libtiff reads, one page of several by
    `page`), PNG and JPEG.  ``host_image(path)`` gives the buffers with
    every conversion noted.

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    page : int, default 0
        The page of a multi-page TIFF file; 0 for any other file.
    max_pixels : int, optional
        Refuse images of more pixels, from their header; 100,000,000 unless
        given.

    Returns
    -------
    numpy.ndarray

    Raises
    ------
    plumex.errors.ImageFileError
        The file is not a readable image, or has no such page.
    OSError
        The file does not exist, is a directory or cannot be opened.
    """
    return _decode(Path(path), page, max_pixels)[0]


def _read_tiff(path: Path, page: int, max_pixels: int | None):
    from . import _tiff

    try:
        _tiff.library()
    except (OSError, AttributeError):
        return _read_tiff_without_libtiff(path, page, max_pixels)
    return _tiff.read_page(os.fspath(path), page, max_pixels)


def _read_tiff_without_libtiff(path: Path, page: int, max_pixels: int | None):
    """Where libtiff cannot be loaded: tifffile, for the layouts it decodes
    without helpers, with the same rules for MinIsWhite, palettes and CMYK."""
    import tifffile

    try:
        with tifffile.TiffFile(path) as tif:
            if not 0 <= page < len(tif.pages):
                raise _file_error(f"page {page} does not exist, the file has {len(tif.pages)}", path)
            p = tif.pages[page]
            _notes.check_pixel_count(p.imagewidth, p.imagelength, max_pixels)
            if p.bitspersample == 1:
                raise _file_error(_notes.ONE_BIT, path)
            size = path.stat().st_size
            if any(n == 0 or o + n > size for o, n in zip(p.dataoffsets, p.databytecounts)):
                raise _file_error(_notes.TRUNCATED, path)
            array = p.asarray()
            if p.planarconfig == tifffile.PLANARCONFIG.SEPARATE and array.ndim == 3:
                array = np.moveaxis(array, 0, -1)
            notes: list[str] = []
            if p.photometric == tifffile.PHOTOMETRIC.PALETTE:
                colour_map = p.colormap.T
                notes.append(_notes.PALETTE)
                array = (colour_map[array] >> (0 if (colour_map < 256).all() else 8)).astype(np.uint8)
            elif p.photometric == tifffile.PHOTOMETRIC.SEPARATED:
                notes.append(_notes.CMYK)
                array = _notes.cmyk_to_rgb(array)
            elif p.photometric == tifffile.PHOTOMETRIC.MINISWHITE:
                if array.dtype.kind == "f":
                    raise _file_error("MinIsWhite floating-point samples are not supported: convert to MinIsBlack",
                                         path)
                notes.append(_notes.MINISWHITE)
                array = ~array
            elif p.photometric not in (tifffile.PHOTOMETRIC.MINISBLACK, tifffile.PHOTOMETRIC.RGB):
                raise _file_error(f"photometric interpretation {int(p.photometric)} is not supported: "
                                     "convert to RGB", path)
            if array.ndim == 3 and array.shape[2] > 3 or (array.ndim == 3 and array.shape[2] == 2):
                used = 3 if array.shape[2] > 3 else 1
                notes.append(_notes.ALPHA_DROPPED if array.shape[2] - used == 1 and p.extrasamples
                             else _notes.extra_samples_dropped(array.shape[2] - used))
                array = array[:, :, :used] if used == 3 else array[:, :, 0]
            return np.ascontiguousarray(array), None, notes
    except ImageError:
        raise
    except Exception as e:
        raise _file_error(f"not a readable TIFF ({e})", path) from e


def _header_size(path: Path, kind: str) -> tuple[int, int] | None:
    """(cols, rows) from a PNG's IHDR or a JPEG's frame header, read before
    any pixel is decoded."""
    with open(path, "rb") as f:
        if kind == "png":
            head = f.read(33)
            if len(head) < 24 or head[12:16] != b"IHDR":
                return None
            return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
        f.read(2)
        while True:
            marker = f.read(2)
            if len(marker) < 2 or marker[0] != 0xFF:
                return None
            code = marker[1]
            if code in (0xD8, 0x01) or 0xD0 <= code <= 0xD7:
                continue
            length = int.from_bytes(f.read(2), "big")
            if 0xC0 <= code <= 0xCF and code not in (0xC4, 0xC8, 0xCC):
                frame = f.read(5)
                return (int.from_bytes(frame[3:5], "big"), int.from_bytes(frame[1:3], "big")) if len(frame) == 5 \
                    else None
            if length < 2:
                return None
            f.seek(length - 2, os.SEEK_CUR)


def _png_layout(path: Path) -> tuple[int, int]:
    """(bit depth, colour type) of a PNG."""
    with open(path, "rb") as f:
        head = f.read(26)
    return (head[24], head[25]) if len(head) >= 26 else (8, 0)


def _pillow_image(source, kind: str):
    from PIL import Image

    return Image.open(source, formats=["PNG" if kind == "png" else "JPEG"])


def _pillow_error(e: Exception, kind: str, path: Path):
    text = str(e)
    if isinstance(e, EOFError) or "truncated" in text.lower() or "Truncated" in text:
        return _file_error(_notes.TRUNCATED, path)
    return _file_error(f"cannot decode this {'PNG' if kind == 'png' else 'JPEG'} file ({text})", path)


def _read_with_pillow(path: Path, kind: str, max_pixels: int | None):
    """PNG and JPEG through Pillow, as featurize reads them through libpng
    and libjpeg: 16-bit samples whole, palettes as RGB, alpha dropped, CMYK
    by the rule TIFF files follow."""
    from PIL import Image, UnidentifiedImageError

    size = _header_size(path, kind)
    if size is not None:
        _notes.check_pixel_count(*size, max_pixels)
    notes: list[str] = []
    try:
        if kind == "png":
            array = _png_pixels(path, notes)
        else:
            with _pillow_image(path, kind) as im:
                array = np.array(im)
                if im.mode == "CMYK":
                    notes.append(_notes.CMYK)
                    array = _notes.cmyk_to_rgb(array)
    except ImageFileError:
        raise
    except Image.DecompressionBombError:
        cols, rows = size or (0, 0)
        raise _file_error(_notes.too_many_pixels(cols, rows, Image.MAX_IMAGE_PIXELS * 2), path) from None
    except UnidentifiedImageError as e:
        raise _pillow_error(e, kind, path) from None
    except (OSError, SyntaxError, EOFError, ValueError) as e:
        if isinstance(e, (FileNotFoundError, IsADirectoryError, PermissionError)):
            raise
        raise _pillow_error(e, kind, path) from None
    return np.ascontiguousarray(array), None, notes


def _png_pixels(path: Path, notes: list[str]) -> np.ndarray:
    depth, colour_type = _png_layout(path)
    with _pillow_image(path, "png") as im:
        transparency = "transparency" in im.info
        if im.mode == "1":
            raise _file_error(_notes.ONE_BIT, path)
        if colour_type == 3:
            notes.append(_notes.PALETTE)
            array = np.array(im.convert("RGBA" if transparency else "RGB"))
        elif depth == 16 and colour_type in (2, 6):
            array = _png_sixteen_bit_colour(path, im.tile)
        elif depth == 16 and colour_type == 4:
            array = _png_sixteen_bit_grey_alpha(path)
        else:
            array = np.array(im)
            if depth == 16 and colour_type == 0:
                array = array.astype(np.uint16)  # Pillow widens 16-bit grey to 32 bits
    if colour_type == 0 and depth < 8:
        notes.append(_notes.scaled_to_8_bits(depth))
    if colour_type in (4, 6) or transparency:
        notes.append(_notes.ALPHA_DROPPED)
    if array.ndim == 3 and array.shape[2] in (2, 4):
        array = array[:, :, 0] if array.shape[2] == 2 else array[:, :, :3]
    return array


def _png_sixteen_bit_colour(path: Path, tile) -> np.ndarray:
    """Pillow keeps 8 bits of 16-bit colour: decoded once for the high bytes
    and once, with the little-endian unpacker, for the low ones."""
    halves = []
    for suffix in ("16B", "16L"):
        with _pillow_image(path, "png") as im:
            im.tile = [(t[0], t[1], t[2], _with_raw_mode(t[3], f"{im.mode};{suffix}")) for t in im.tile]
            im.load()
            halves.append(np.array(im).astype(np.uint16))
    return (halves[0] << 8) | halves[1]


def _with_raw_mode(arguments, raw_mode: str):
    if isinstance(arguments, tuple):
        return (raw_mode,) + tuple(arguments[1:])
    return raw_mode


def _png_sixteen_bit_grey_alpha(path: Path) -> np.ndarray:
    """16-bit grey and alpha has as many bytes per pixel as 8-bit RGBA:
    decoded as that (the header's depth and colour type changed, its
    checksum made again), its first two bytes are the grey sample."""
    import io
    import zlib

    data = bytearray(path.read_bytes())
    data[24], data[25] = 8, 6  # IHDR: bit depth, colour type
    data[29:33] = zlib.crc32(bytes(data[12:29])).to_bytes(4, "big")
    with _pillow_image(io.BytesIO(bytes(data)), "png") as im:
        raw = np.array(im)
    return (raw[:, :, 0].astype(np.uint16) << 8) | raw[:, :, 1]
