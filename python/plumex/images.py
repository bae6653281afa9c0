"""Images in: numpy arrays and image files, turned into the host buffers.

Conversions (the same for arrays and files):

* 2-D grey arrays of any integer dtype reach _VarrowLib and _DunlinLib at
  their full value (they must fit in 32 bits).  Float arrays whose values
  all lie in 0 ... 1 are taken as intensities of an 8-bit scale and
  multiplied by 255; other float arrays are used as they are.  Either way
  they are rounded to the nearest integer (halves away from zero).  NaN and
  infinities are refused.
* _KestrelLib and the colour buffers use 8-bit samples: uint16 values are
  shifted right by 8 bits, every other grey is clipped to 0 ... 255.
* 3-D arrays are (rows, cols, 3) RGB or (rows, cols, 4) RGBA, uint8 or
  uint16; alpha is ignored and uint16 channels are shifted right by 8 bits
  for the colour buffer.  Their grey image is the luma
  round(0.299 R + 0.587 G + 0.114 B) of the channels at their own depth.
  A grey image's colour buffer repeats its 8-bit grey in all three channels.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from .errors import ImageError, ImageFileError

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1


@dataclass(frozen=True)
class HostImage:
    """The buffers the libraries take, all row after row, int32."""

    rows: int
    cols: int
    grey: np.ndarray  # rows x cols, full value
    grey8: np.ndarray  # rows x cols, 0 ... 255
    rgb8: np.ndarray  # rows x cols x 3, 0 ... 255
    is_colour: bool


def _rounded(values: np.ndarray) -> np.ndarray:
    """Rounds halves away from zero, as C's lround does."""
    return np.sign(values) * np.floor(np.abs(values) + 0.5)


def _grey_from_float(array: np.ndarray) -> np.ndarray:
    if not np.all(np.isfinite(array)):
        raise ImageError("the image holds NaN or infinite values")
    values = array.astype(np.float64)
    if values.size and values.min() >= 0.0 and values.max() <= 1.0:
        values = values * 255.0
    values = _rounded(values)
    if values.size and (values.min() < _INT32_MIN or values.max() > _INT32_MAX):
        raise ImageError("grey values must fit in 32-bit integers")
    return values.astype(np.int32)


def _grey_from_integers(array: np.ndarray) -> np.ndarray:
    if array.size and (int(array.min()) < _INT32_MIN or int(array.max()) > _INT32_MAX):
        raise ImageError("grey values must fit in 32-bit integers")
    return array.astype(np.int32)


def _eight_bit(grey: np.ndarray, dtype: np.dtype) -> np.ndarray:
    if dtype == np.uint16:
        return (grey >> 8).astype(np.int32)
    return np.clip(grey, 0, 255).astype(np.int32)


def _luma(rgb: np.ndarray) -> np.ndarray:
    r, g, b = (rgb[..., k].astype(np.float64) for k in range(3))
    return np.floor(0.299 * r + 0.587 * g + 0.114 * b + 0.5).astype(np.int32)


def host_image(array) -> HostImage:
    """The host buffers of an image (conversions above).

    Parameters
    ----------
    array : numpy.ndarray, str, os.PathLike or HostImage
        A 2-D grey or (rows, cols, 3 or 4) colour array, or an image file
        (its first page, read with `read_image`).

    Returns
    -------
    HostImage

    Raises
    ------
    plumex.errors.ImageError
        The array is of an unsupported kind or has no pixels.
    plumex.errors.ImageFileError
        The file cannot be read as an image.
    OSError
        The file does not exist or cannot be opened.
    """
    if isinstance(array, HostImage):
        return array
    if isinstance(array, (str, os.PathLike)):
        array = read_image(array)
    array = np.asarray(array)
    if array.dtype == np.bool_:
        raise ImageError("unsupported: 1-bit (boolean) image; convert it to uint8 first")
    if array.ndim == 2:
        return _grey_image(array)
    if array.ndim == 3 and array.shape[2] in (3, 4):
        return _colour_image(array)
    raise ImageError(f"an image is a 2-D grey array or a (rows, cols, 3 or 4) colour array, not shape {array.shape}")


def _check_size(rows: int, cols: int) -> None:
    if rows == 0 or cols == 0:
        raise ImageError(f"an image of {rows} x {cols} pixels has no pixels to compute features of")
    if rows * cols >= 2**32 or rows > _INT32_MAX or cols > _INT32_MAX:
        raise ImageError(f"an image of {rows} x {cols} pixels is too large")


def _grey_image(array: np.ndarray) -> HostImage:
    rows, cols = array.shape
    _check_size(rows, cols)
    if np.issubdtype(array.dtype, np.integer):
        grey = _grey_from_integers(array)
        grey8 = _eight_bit(grey, array.dtype)
    elif np.issubdtype(array.dtype, np.floating):
        grey = _grey_from_float(array)
        grey8 = _eight_bit(grey, np.dtype(np.float64))
    else:
        raise ImageError(f"unsupported pixel type {array.dtype}")
    rgb8 = np.repeat(grey8[:, :, None], 3, axis=2)
    return HostImage(rows, cols, np.ascontiguousarray(grey), np.ascontiguousarray(grey8),
                     np.ascontiguousarray(rgb8), False)


def _colour_image(array: np.ndarray) -> HostImage:
    if array.dtype not in (np.uint8, np.uint16):
        raise ImageError(f"colour images must be uint8 or uint16, not {array.dtype}")
    rows, cols = array.shape[:2]
    _check_size(rows, cols)
    rgb = array[:, :, :3].astype(np.int32)
    rgb8 = rgb >> 8 if array.dtype == np.uint16 else rgb
    return HostImage(rows, cols, np.ascontiguousarray(_luma(rgb)), np.ascontiguousarray(_luma(rgb8)),
                     np.ascontiguousarray(rgb8), True)


# ---------------------------------------------------------------- files

_TIFF_MAGIC = (b"II*\x00", b"MM\x00*", b"II+\x00", b"MM\x00+")


def _check_path(path: Path) -> None:
    if not path.exists():
        raise FileNotFoundError(f"no such file: {path}")
    if path.is_dir():
        raise IsADirectoryError(f"is a directory: {path}")
    if not os.access(path, os.R_OK):
        raise PermissionError(f"not readable: {path}")
    if path.stat().st_size == 0:
        raise ImageFileError(f"not an image (empty file): {path}")


def _is_tiff(path: Path) -> bool:
    with open(path, "rb") as f:
        return f.read(4) in _TIFF_MAGIC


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
    if not _is_tiff(path):
        return 1
    import tifffile

    try:
        with tifffile.TiffFile(path) as tif:
            return len(tif.pages)
    except Exception as e:  # tifffile raises a variety of errors for broken files
        raise ImageFileError(f"not a readable TIFF ({e}): {path}") from e


def read_image(path, page: int = 0) -> np.ndarray:
    """The pixels of an image file as a numpy array: 2-D grey, or
    (rows, cols, 3 or 4) colour.  TIFF (tiled or striped, planar or
    interleaved, uncompressed, LZW, deflate or packbits, 8 or 16 bits, float,
    one page of several by `page`), PNG and JPEG.

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    page : int, default 0
        The page of a multi-page TIFF file; 0 for any other file.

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
    path = Path(path)
    _check_path(path)
    if _is_tiff(path):
        return _read_tiff(path, page)
    if page != 0:
        raise ImageFileError(f"page {page} does not exist, the file holds one image: {path}")
    return _read_with_pillow(path, 0)


def _read_tiff(path: Path, page: int) -> np.ndarray:
    import tifffile

    try:
        with tifffile.TiffFile(path) as tif:
            if not tif.pages:
                raise ImageFileError(f"not a readable TIFF (no image in it): {path}")
            if not 0 <= page < len(tif.pages):
                raise ImageFileError(f"page {page} does not exist, the file has {len(tif.pages)}: {path}")
            p = tif.pages[page]
            if p.bitspersample == 1:
                raise ImageFileError(f"unsupported: 1-bit (bilevel) image: {path}")
            if p.photometric == tifffile.PHOTOMETRIC.PALETTE:
                return _read_with_pillow(path, page)
            try:
                array = p.asarray()
            except (ValueError, NotImplementedError, KeyError, RuntimeError):
                # Codecs tifffile lacks without its optional helpers (LZW
                # among them) are within Pillow's reach.
                return _read_with_pillow(path, page)
            if p.planarconfig == tifffile.PLANARCONFIG.SEPARATE and array.ndim == 3:
                array = np.moveaxis(array, 0, -1)
            return _as_image_array(array, path)
    except ImageFileError:
        raise
    except Exception as e:
        raise ImageFileError(f"not a readable TIFF ({e}): {path}") from e


def _read_with_pillow(path: Path, page: int) -> np.ndarray:
    from PIL import Image, UnidentifiedImageError

    try:
        with Image.open(path) as im:
            if page:
                im.seek(page)
            if im.mode == "1":
                raise ImageFileError(f"unsupported: 1-bit (bilevel) image: {path}")
            if im.mode in ("P", "PA", "CMYK", "YCbCr", "LAB", "HSV"):
                im = im.convert("RGBA" if "A" in im.mode or "transparency" in im.info else "RGB")
            elif im.mode == "LA":
                im = im.convert("L")
            array = np.array(im)
            if im.format == "PNG" and im.mode.startswith("I"):
                # Pillow widens 16-bit PNG samples to 32 bits; PNG has no deeper grey.
                array = array.astype(np.uint16)
    except UnidentifiedImageError as e:
        raise ImageFileError(f"not an image: {path}") from e
    except EOFError as e:
        raise ImageFileError(f"page {page} does not exist: {path}") from e
    except (OSError, SyntaxError) as e:
        if isinstance(e, (FileNotFoundError, IsADirectoryError, PermissionError)):
            raise
        raise ImageFileError(f"not a readable image ({e}): {path}") from e
    return _as_image_array(array, path)


def _as_image_array(array: np.ndarray, path: Path) -> np.ndarray:
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[:, :, 0]
    if array.ndim == 3 and array.shape[2] == 2:  # grey with alpha
        array = array[:, :, 0]
    if array.ndim == 2 or (array.ndim == 3 and array.shape[2] in (3, 4)):
        if array.ndim == 3 and array.dtype not in (np.uint8, np.uint16):
            raise ImageFileError(f"unsupported: colour samples of type {array.dtype}: {path}")
        return array
    raise ImageFileError(f"unsupported: an image of shape {array.shape}: {path}")
