"""TIFF pages through libtiff, the library featurize reads them with, so that
both hosts decode every compression, predictor and layout alike.

libtiff (``libtiff.so.6``, Debian's libtiff6, which Pillow needs too) is
loaded with ctypes; its messages are kept per call through the handlers of
``TIFFOpenExt``, so that pages may be read from several threads at once.
The rules of docs/image-conversions.md that depend on the file (MinIsWhite,
2- and 4-bit scaling, palette, CMYK, YCbCr, dropped samples) are applied
here, in featurize's order, and noted in the same words.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import threading
from pathlib import Path

import numpy as np

from . import _notes

# Tags and values, as tiff.h names them.
IMAGEWIDTH, IMAGELENGTH, BITSPERSAMPLE, COMPRESSION, PHOTOMETRIC = 256, 257, 258, 259, 262
SAMPLESPERPIXEL, ROWSPERSTRIP, PLANARCONFIG, COLORMAP, TILEWIDTH, TILELENGTH = 277, 278, 284, 320, 322, 323
INKSET, EXTRASAMPLES, SAMPLEFORMAT = 332, 338, 339
MINISWHITE, MINISBLACK, RGB, PALETTE, SEPARATED, YCBCR = 0, 1, 2, 3, 5, 6
COMPRESSION_NONE, COMPRESSION_OJPEG, COMPRESSION_JPEG = 1, 6, 7
UINT, INT, IEEEFP = 1, 2, 3
CONTIG = 1
ASSOCALPHA, UNASSALPHA = 1, 2
INKSET_CMYK = 1
ORIENTATION_TOPLEFT = 1
MAX_SIDE = 65535

_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                            ctypes.c_void_p)


def _library_file() -> str:
    """The libtiff a wheel carries beside the suite's libraries, else the system's."""
    from ._libraries import WHEEL_LIBRARY_DIR

    bundled = sorted((Path(__file__).resolve().parent / WHEEL_LIBRARY_DIR).glob("libtiff.so*"))
    return str(bundled[0]) if bundled else ctypes.util.find_library("tiff") or "libtiff.so.6"


class _Library:
    """libtiff's functions this reader calls, with their C types."""

    def __init__(self):
        lib = ctypes.CDLL(_library_file())
        libc = ctypes.CDLL(None)
        self.vsnprintf = libc.vsnprintf
        self.vsnprintf.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_void_p]
        vp, u32, u64, i32 = ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_int
        signatures = {
            "TIFFOpenOptionsAlloc": (vp, []),
            "TIFFOpenOptionsFree": (None, [vp]),
            "TIFFOpenOptionsSetErrorHandlerExtR": (None, [vp, _HANDLER, vp]),
            "TIFFOpenOptionsSetWarningHandlerExtR": (None, [vp, _HANDLER, vp]),
            "TIFFOpenExt": (vp, [ctypes.c_char_p, ctypes.c_char_p, vp]),
            "TIFFClose": (None, [vp]),
            "TIFFNumberOfDirectories": (u32, [vp]),
            "TIFFSetDirectory": (i32, [vp, u32]),
            "TIFFIsTiled": (i32, [vp]),
            "TIFFNumberOfStrips": (u32, [vp]),
            "TIFFNumberOfTiles": (u32, [vp]),
            "TIFFGetStrileOffsetWithErr": (u64, [vp, u32, ctypes.POINTER(i32)]),
            "TIFFGetStrileByteCountWithErr": (u64, [vp, u32, ctypes.POINTER(i32)]),
            "TIFFVStripSize64": (u64, [vp, u32]),
            "TIFFTileSize64": (u64, [vp]),
            "TIFFTileRowSize64": (u64, [vp]),
            "TIFFScanlineSize64": (u64, [vp]),
            "TIFFComputeStrip": (u32, [vp, u32, ctypes.c_uint16]),
            "TIFFReadEncodedStrip": (ctypes.c_ssize_t, [vp, u32, vp, ctypes.c_ssize_t]),
            "TIFFReadTile": (ctypes.c_ssize_t, [vp, vp, u32, u32, u32, ctypes.c_uint16]),
            "TIFFRGBAImageOK": (i32, [vp, ctypes.c_char_p]),
            "TIFFReadRGBAImageOriented": (i32, [vp, u32, u32, vp, i32, i32]),
        }
        for function, (restype, argtypes) in signatures.items():
            f = getattr(lib, function)
            f.restype, f.argtypes = restype, argtypes
            setattr(self, function, f)
        # Variadic: the arguments are passed as ctypes gives them.
        self.TIFFGetField = lib.TIFFGetField
        self.TIFFGetFieldDefaulted = lib.TIFFGetFieldDefaulted
        self.TIFFGetField.restype = self.TIFFGetFieldDefaulted.restype = i32


_library: _Library | None = None
_library_lock = threading.Lock()


def library() -> _Library:
    """libtiff, loaded on first use; OSError or AttributeError when it is
    missing or older than 4.5 (no per-call message handlers)."""
    global _library
    with _library_lock:
        if _library is None:
            _library = _Library()
        return _library


class _Tiff:
    """An open file, with the first of libtiff's error messages kept."""

    def __init__(self, path: str):
        self.lib = library()
        self.message = ""

        def keep_first(_tif, _data, module, fmt, ap):
            if not self.message:
                text = ctypes.create_string_buffer(512)
                self.lib.vsnprintf(text, len(text), fmt, ap)
                body = text.value.decode("utf-8", "replace")
                self.message = f"{module.decode('utf-8', 'replace')}: {body}" if module else body
            return 1

        # The callbacks live as long as the file: libtiff calls them until closed.
        self._on_error = _HANDLER(keep_first)
        self._on_warning = _HANDLER(lambda *_: 1)
        options = self.lib.TIFFOpenOptionsAlloc()
        self.lib.TIFFOpenOptionsSetErrorHandlerExtR(options, self._on_error, None)
        self.lib.TIFFOpenOptionsSetWarningHandlerExtR(options, self._on_warning, None)
        self.handle = self.lib.TIFFOpenExt(os.fsencode(path), b"r", options)
        self.lib.TIFFOpenOptionsFree(options)
        if not self.handle:
            self.fail("cannot be opened as TIFF")

    def close(self) -> None:
        if self.handle:
            self.lib.TIFFClose(self.handle)
            self.handle = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def fail(self, what: str):
        """Refuses the page with featurize's message and libtiff's first error."""
        raise _notes.refusal(f"{what} ({self.message})" if self.message else what)

    def field(self, tag: int, ctype, defaulted: bool = True):
        value = ctype()
        get = self.lib.TIFFGetFieldDefaulted if defaulted else self.lib.TIFFGetField
        return value.value if get(*self.variadic(tag), ctypes.byref(value)) else None

    def variadic(self, tag: int):
        """The fixed arguments of TIFFGetField with their C types, which a
        variadic call does not know: a bare Python int would pass as an int."""
        return ctypes.c_void_p(self.handle), ctypes.c_uint32(tag)


class _Layout:
    def __init__(self, tiff: _Tiff, path: str, max_pixels: int):
        u16, u32 = ctypes.c_uint16, ctypes.c_uint32
        self.cols = tiff.field(IMAGEWIDTH, u32, False) or 0
        self.rows = tiff.field(IMAGELENGTH, u32, False) or 0
        self.bits = tiff.field(BITSPERSAMPLE, u16)
        self.samples = tiff.field(SAMPLESPERPIXEL, u16)
        self.format = tiff.field(SAMPLEFORMAT, u16)
        self.planar = tiff.field(PLANARCONFIG, u16)
        self.compression = tiff.field(COMPRESSION, u16)
        photometric = tiff.field(PHOTOMETRIC, u16, False)
        self.photometric = photometric if photometric is not None else (RGB if self.samples >= 3 else MINISBLACK)
        count, types = ctypes.c_uint16(), ctypes.POINTER(ctypes.c_uint16)()
        tiff.lib.TIFFGetFieldDefaulted(*tiff.variadic(EXTRASAMPLES), ctypes.byref(count), ctypes.byref(types))
        self.extra_count = count.value
        self.first_extra = types[0] if count.value and types else None
        if not (0 < self.rows <= MAX_SIDE and 0 < self.cols <= MAX_SIDE):
            raise _notes.refusal(f"image size {self.cols} x {self.rows} is not supported: each side must be 1 to "
                            f"{MAX_SIDE} pixels")
        _notes.check_pixel_count(self.cols, self.rows, max_pixels)
        if tiff.lib.TIFFIsTiled(tiff.handle):
            _notes.check_tile_pixel_count(tiff.field(TILEWIDTH, u32, False) or 0,
                                          tiff.field(TILELENGTH, u32, False) or 0, max_pixels)
        if self.bits == 1:
            raise _notes.refusal(_notes.ONE_BIT)

    def row_bytes(self) -> int:
        per_pixel = self.samples if self.planar == CONTIG else 1
        return (self.cols * per_pixel * self.bits + 7) // 8

    def planes(self) -> int:
        return 1 if self.planar == CONTIG else self.samples


def _file_size(path: str) -> int:
    return os.stat(path).st_size


def _check_pixel_data(tiff: _Tiff, l: _Layout, file_size: int) -> None:
    """Every strip or tile has its bytes in the file, all of them when the
    data is not compressed: libtiff would give a strip without bytes as zeros."""
    lib, t = tiff.lib, tiff.handle
    tiled = bool(lib.TIFFIsTiled(t))
    count = lib.TIFFNumberOfTiles(t) if tiled else lib.TIFFNumberOfStrips(t)
    strip_rows = l.rows if tiled else tiff.field(ROWSPERSTRIP, ctypes.c_uint32)
    strip_rows = min(max(strip_rows, 1), l.rows)
    per_plane = (l.rows + strip_rows - 1) // strip_rows
    error = ctypes.c_int(0)
    for s in range(count):
        offset = lib.TIFFGetStrileOffsetWithErr(t, s, ctypes.byref(error))
        size = lib.TIFFGetStrileByteCountWithErr(t, s, ctypes.byref(error))
        if error.value or size == 0 or offset > file_size or size > file_size - offset:
            raise _notes.refusal(_notes.TRUNCATED)
        if l.compression != COMPRESSION_NONE:
            continue
        first_row = (s % per_plane) * strip_rows
        expected = lib.TIFFTileSize64(t) if tiled else lib.TIFFVStripSize64(t, min(strip_rows, l.rows - first_row))
        if size < expected:
            raise _notes.refusal(_notes.TRUNCATED)


def _read_planes(tiff: _Tiff, l: _Layout, file_size: int) -> list[np.ndarray]:
    """The stored samples: one (rows, row_bytes) uint8 array per plane."""
    _check_pixel_data(tiff, l, file_size)
    lib, t = tiff.lib, tiff.handle
    row_bytes = l.row_bytes()
    planes = [np.empty((l.rows, row_bytes), dtype=np.uint8) for _ in range(l.planes())]
    pixel_bits = l.bits * (l.samples if l.planar == CONTIG else 1)
    if lib.TIFFIsTiled(t):
        tile_cols = tiff.field(TILEWIDTH, ctypes.c_uint32, False) or 0
        tile_rows = tiff.field(TILELENGTH, ctypes.c_uint32, False) or 0
        tile_size, tile_row_bytes = lib.TIFFTileSize64(t), lib.TIFFTileRowSize64(t)
        if not tile_cols or not tile_rows or not tile_size or tile_row_bytes != (tile_cols * pixel_bits + 7) // 8:
            tiff.fail("unsupported tile layout")
        tile = np.empty(tile_size, dtype=np.uint8)
        for p, plane in enumerate(planes):
            for y in range(0, l.rows, tile_rows):
                for x in range(0, l.cols, tile_cols):
                    if lib.TIFFReadTile(t, tile.ctypes.data, x, y, 0, p) < 0:
                        tiff.fail("cannot decode a tile")
                    offset = x * pixel_bits // 8
                    width = min(tile_row_bytes, row_bytes - offset)
                    height = min(tile_rows, l.rows - y)
                    block = tile[:tile_rows * tile_row_bytes].reshape(tile_rows, tile_row_bytes)
                    plane[y:y + height, offset:offset + width] = block[:height, :width]
    else:
        strip_rows = min(max(tiff.field(ROWSPERSTRIP, ctypes.c_uint32), 1), l.rows)
        if lib.TIFFScanlineSize64(t) != row_bytes:
            tiff.fail("unsupported strip layout")
        for p, plane in enumerate(planes):
            for y in range(0, l.rows, strip_rows):
                size = min(strip_rows, l.rows - y) * row_bytes
                strip = lib.TIFFComputeStrip(t, y, p)
                if lib.TIFFReadEncodedStrip(t, strip, plane[y:].ctypes.data, size) != size:
                    tiff.fail("cannot decode a strip")
    return planes


def _unpacked(plane: np.ndarray, bits: int, count: int) -> np.ndarray:
    """`count` samples of `bits` bits from each row, high bit first, with
    no temporaries larger than the samples."""
    if bits == 8:
        return plane[:, :count]
    if bits == 16:
        return plane.view(np.uint16)[:, :count]
    if bits == 12:  # three bytes hold two samples
        pairs = (count + 1) // 2
        padded = np.zeros((plane.shape[0], pairs * 3), dtype=np.uint8)
        padded[:, :min(plane.shape[1], pairs * 3)] = plane[:, :pairs * 3]
        triples = padded.reshape(plane.shape[0], pairs, 3).astype(np.uint16)
        values = np.empty((plane.shape[0], pairs, 2), dtype=np.uint16)
        values[:, :, 0] = (triples[:, :, 0] << 4) | (triples[:, :, 1] >> 4)
        values[:, :, 1] = ((triples[:, :, 1] & 0xF) << 8) | triples[:, :, 2]
        return values.reshape(plane.shape[0], pairs * 2)[:, :count]
    per_byte = 8 // bits  # 2 and 4 bits
    shifts = np.arange(8 - bits, -1, -bits, dtype=np.uint8)
    values = (plane[:, :, None] >> shifts) & np.uint8((1 << bits) - 1)
    return values.reshape(plane.shape[0], plane.shape[1] * per_byte)[:, :count].astype(np.uint16)


def _samples(planes: list[np.ndarray], l: _Layout, bits: int, channels: int) -> np.ndarray:
    """(rows, cols, channels) of the first `channels` samples, as stored
    (unsigned integers of up to 16 bits) or as raw bytes of wider ones."""
    if l.planar == CONTIG:
        per_row = l.cols * l.samples
        values = _unpacked(planes[0], bits, per_row).reshape(l.rows, l.cols, l.samples)
        return values[:, :, :channels]
    return np.stack([_unpacked(planes[c], bits, l.cols) for c in range(channels)], axis=2)


def _check_sample_type(l: _Layout) -> None:
    if l.format == IEEEFP and l.bits in (16, 32, 64):
        return
    if l.format == UINT and l.bits in (2, 4, 8, 12, 16, 32):
        return
    if l.format == INT and l.bits in (8, 16, 32):
        return
    if l.format == IEEEFP:
        raise _notes.refusal(f"{l.bits}-bit floating-point samples are not supported: convert to 32-bit float")
    if l.format == INT:
        raise _notes.refusal(f"signed samples of {l.bits} bits are not supported: convert to 8 or 16 bits")
    if l.format == UINT:
        raise _notes.refusal(f"{l.bits}-bit samples are not supported: convert to 8 or 16 bits")
    raise _notes.refusal("complex or undefined sample formats are not supported: convert to 8-bit")


def _note_dropped(notes: list[str], l: _Layout, used: int) -> None:
    dropped = l.samples - used
    if dropped <= 0:
        return
    alpha = l.extra_count > 0 and l.first_extra in (ASSOCALPHA, UNASSALPHA)
    notes.append(_notes.ALPHA_DROPPED if alpha and dropped == 1 else _notes.extra_samples_dropped(dropped))


_WIDE_TYPES = {(UINT, 32): np.uint32, (INT, 32): np.int32, (IEEEFP, 16): np.float16, (IEEEFP, 32): np.float32,
               (IEEEFP, 64): np.float64}


def _decode_samples(tiff, l, file_size, notes):
    """Grey and RGB, in the samples' own type; MinIsWhite inverted."""
    _check_sample_type(l)
    channels = 3 if l.photometric == RGB else 1
    if l.samples < channels:
        tiff.fail("RGB image with fewer than 3 samples per pixel")
    invert = l.photometric == MINISWHITE
    if invert and l.format == IEEEFP:
        raise _notes.refusal("MinIsWhite floating-point samples are not supported: convert to MinIsBlack")
    if invert:
        notes.append(_notes.MINISWHITE)
    if l.bits < 8:
        notes.append(_notes.scaled_to_8_bits(l.bits))
    _note_dropped(notes, l, channels)
    planes = _read_planes(tiff, l, file_size)
    wide = _WIDE_TYPES.get((l.format, l.bits))
    if wide is not None:
        if l.planar == CONTIG:
            values = planes[0].view(wide).reshape(l.rows, l.cols, l.samples)[:, :, :channels]
        else:
            values = np.stack([planes[c].view(wide)[:, :l.cols] for c in range(channels)], axis=2)
        if invert:
            values = ~values  # max - v unsigned, -1 - v signed: the same after the shift
        array = np.ascontiguousarray(values)
        return (array[:, :, 0] if channels == 1 else array), None
    values = _samples(planes, l, l.bits, channels)
    if invert:
        values = ((1 << l.bits) - 1) - values
    if l.bits < 8:
        values = values * (255 // ((1 << l.bits) - 1))
    array = values.astype(np.uint8 if l.bits <= 8 else np.uint16)
    if l.format == INT:
        array = array.view(np.int8 if l.bits == 8 else np.int16)
    array = np.ascontiguousarray(array[:, :, 0] if channels == 1 else array)
    return array, (12 if l.bits == 12 else None)


def _decode_palette(tiff, l, file_size, notes):
    if l.format != UINT or l.bits not in (2, 4, 8, 16):
        tiff.fail("unsupported palette sample type")
    red, green, blue = (ctypes.POINTER(ctypes.c_uint16)() for _ in range(3))
    if not tiff.lib.TIFFGetField(*tiff.variadic(COLORMAP), ctypes.byref(red), ctypes.byref(green), ctypes.byref(blue)):
        tiff.fail("palette image without a colour map")
    entries = 1 << l.bits
    colour_map = np.stack([np.ctypeslib.as_array(c, shape=(entries,)).copy() for c in (red, green, blue)], axis=1)
    down = 0 if (colour_map < 256).all() else 8
    notes.append(_notes.PALETTE)
    _note_dropped(notes, l, 1)
    planes = _read_planes(tiff, l, file_size)
    indices = _samples(planes, l, l.bits, 1)[:, :, 0]
    return (colour_map[indices] >> down).astype(np.uint8), None


def _decode_cmyk(tiff, l, file_size, notes):
    if tiff.field(INKSET, ctypes.c_uint16) != INKSET_CMYK or l.samples < 4 or l.bits != 8 or l.format != UINT:
        raise _notes.refusal("separated TIFF files are supported as 8-bit CMYK only: convert to RGB")
    notes.append(_notes.CMYK)
    _note_dropped(notes, l, 4)
    inks = _samples(_read_planes(tiff, l, file_size), l, 8, 4)
    return _notes.cmyk_to_rgb(inks), None


def _decode_ycbcr(tiff, l, file_size, notes):
    if l.compression not in (COMPRESSION_JPEG, COMPRESSION_OJPEG):
        raise _notes.refusal("YCbCr TIFF files are supported with JPEG compression only: convert to RGB")
    reason = ctypes.create_string_buffer(1024)
    if not tiff.lib.TIFFRGBAImageOK(tiff.handle, reason):
        raise _notes.refusal(f"this kind of TIFF is not supported ({reason.value.decode('utf-8', 'replace')}): "
                        "convert to 8-bit RGB")
    _check_pixel_data(tiff, l, file_size)
    raster = np.empty((l.rows, l.cols), dtype=np.uint32)
    if not tiff.lib.TIFFReadRGBAImageOriented(tiff.handle, l.cols, l.rows, raster.ctypes.data, ORIENTATION_TOPLEFT, 1):
        tiff.fail("cannot decode the image")
    notes.append(_notes.YCBCR)
    if l.extra_count > 0:
        notes.append(_notes.ALPHA_DROPPED)
    rgb = np.stack([(raster >> shift) & 0xFF for shift in (0, 8, 16)], axis=2).astype(np.uint8)
    return rgb, None


_DECODERS = {MINISBLACK: _decode_samples, MINISWHITE: _decode_samples, RGB: _decode_samples,
             PALETTE: _decode_palette, SEPARATED: _decode_cmyk, YCBCR: _decode_ycbcr}


def page_count(path: str) -> int:
    with _Tiff(path) as tiff:
        return tiff.lib.TIFFNumberOfDirectories(tiff.handle)


def read_page(path: str, page: int, max_pixels: int):
    """(array, bits, notes): the page in its samples' own type (2-D grey,
    (rows, cols, 3) colour), the significant bits of 12-bit samples (None
    otherwise), and the reader's conversion notes."""
    with _Tiff(path) as tiff:
        pages = tiff.lib.TIFFNumberOfDirectories(tiff.handle)
        if not 0 <= page < pages:
            raise _notes.refusal(f"page {page} does not exist, the file has {pages}")
        if not tiff.lib.TIFFSetDirectory(tiff.handle, page):
            tiff.fail(f"cannot read page {page}")
        layout = _Layout(tiff, path, max_pixels)
        decode = _DECODERS.get(layout.photometric)
        if decode is None:
            raise _notes.refusal(f"photometric interpretation {layout.photometric} is not supported: convert to RGB")
        notes: list[str] = []
        array, bits = decode(tiff, layout, _file_size(path), notes)
        return array, bits, notes
