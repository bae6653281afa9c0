"""Writes one small image file per conversion rule, byte by byte, without
the imaging libraries either host reads with, so that no reader's own
writer shapes the files; Pillow writes the JPEG, GIF and BMP files and the
compressed TIFF files, tifffile a tiled one, to reach the decoders too.

    kinds_writer.py DIR      writes every file into DIR and lists them

`KINDS` names each file and how it is made; `HOSTILE` the damaged and lying
files that both hosts must refuse.
"""

from __future__ import annotations

import struct
import sys
import zlib
from pathlib import Path

import numpy as np

ROWS, COLS = 129, 131  # odd: rows of packed samples end inside a byte; 128 x 128 for every descriptor


def picture(channels: int = 1) -> np.ndarray:
    """Values 0 ... 1 with structure in every channel."""
    y, x = np.mgrid[0:ROWS, 0:COLS]
    planes = [((y * 7 + x * 3 + c * 50) % 64) / 63.0 * (0.6 + 0.4 * np.cos(x / 4.0 + c)) ** 2 for c in range(channels)]
    values = np.stack(planes, axis=2) if channels > 1 else planes[0]
    return np.clip(values, 0.0, 1.0)


def levels(bits: int, channels: int = 1) -> np.ndarray:
    return np.round(picture(channels) * (2**bits - 1)).astype(np.uint64)


# ------------------------------------------------------------------ TIFF

TYPE_SIZES = {1: 1, 3: 2, 4: 4, 12: 8}  # BYTE, SHORT, LONG, DOUBLE


def _packed_rows(samples: np.ndarray, bits: int) -> bytes:
    """Rows of samples, each row starting on a byte, most significant bit first."""
    out = bytearray()
    for row in samples.reshape(samples.shape[0], -1):
        text = "".join(format(int(v), f"0{bits}b") for v in row)
        text += "0" * (-len(text) % 8)
        out += int(text, 2).to_bytes(len(text) // 8, "big") if text else b""
    return bytes(out)


def tiff_bytes(samples: np.ndarray, bits: int, *, sample_format: int = 1, photometric: int | None = None,
               colormap: np.ndarray | None = None, extra_samples: tuple[int, ...] = (),
               strip_rows: int | None = None, declared: tuple[int, int] | None = None,
               cut_strip: int | None = None, empty_strip: int | None = None) -> bytes:
    """A little-endian, uncompressed, contiguous TIFF of one page.

    `samples`: (rows, cols) or (rows, cols, spp) values stored with `bits`
    and `sample_format` (1 unsigned, 2 signed, 3 IEEE float). `declared`
    writes another (cols, rows) into the header; `empty_strip` gives that
    strip no bytes; `cut_strip` ends the file inside that strip."""
    rows, cols = samples.shape[:2]
    spp = 1 if samples.ndim == 2 else samples.shape[2]
    if photometric is None:
        photometric = 2 if spp >= 3 else 1
    strip_rows = strip_rows or rows
    if bits in (8, 16, 32, 64):
        kind = {1: "u", 2: "i", 3: "f"}[sample_format]
        dtype = np.dtype(f"<{kind}{bits // 8}")
        cast = samples.astype(dtype) if kind == "f" else samples.astype(np.int64).astype(dtype)
        strips = [cast[r:r + strip_rows].tobytes() for r in range(0, rows, strip_rows)]
    else:
        strips = [_packed_rows(samples[r:r + strip_rows], bits) for r in range(0, rows, strip_rows)]
    counts = [len(s) for s in strips]
    if empty_strip is not None:
        counts[empty_strip] = 0
        strips[empty_strip] = b""

    width, height = declared or (cols, rows)
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * spp), (259, 3, [1]), (262, 3, [photometric]),
               (273, 4, None), (277, 3, [spp]), (278, 4, [strip_rows]), (279, 4, counts), (284, 3, [1]),
               (339, 3, [sample_format] * spp)]
    if colormap is not None:
        entries.append((320, 3, [int(v) for v in np.asarray(colormap).reshape(-1)]))
    if extra_samples:
        entries.append((338, 3, list(extra_samples)))
    entries.sort(key=lambda e: e[0])

    directory_size = 2 + 12 * len(entries) + 4
    extra_at = 8 + directory_size
    extra = bytearray()
    data_at = None

    def value_bytes(kind, values):
        fmt = {1: "B", 3: "H", 4: "I", 12: "d"}[kind]
        return struct.pack("<" + fmt * len(values), *values)

    # The strip offsets are known once the out-of-line values are laid out.
    offsets_size = 4 * len(strips)
    for tag, kind, values in entries:
        if values is not None and len(values) * TYPE_SIZES[kind] > 4:
            extra += value_bytes(kind, values)
            extra += b"\0" * (len(extra) % 2)
    offsets_at = extra_at + len(extra) if len(strips) > 1 else None
    data_at = extra_at + len(extra) + (offsets_size if len(strips) > 1 else 0)
    offsets, position = [], data_at
    for s in strips:
        offsets.append(position)
        position += len(s)

    directory = bytearray(struct.pack("<H", len(entries)))
    extra_position = extra_at
    for tag, kind, values in entries:
        if tag == 273:
            if len(strips) == 1:
                directory += struct.pack("<HHII", tag, 4, 1, offsets[0])
            else:
                directory += struct.pack("<HHII", tag, 4, len(strips), offsets_at)
            continue
        raw = value_bytes(kind, values)
        if len(raw) > 4:
            directory += struct.pack("<HHII", tag, kind, len(values), extra_position)
            extra_position += len(raw) + len(raw) % 2
        else:
            directory += struct.pack("<HHI", tag, kind, len(values)) + raw.ljust(4, b"\0")
    directory += b"\0\0\0\0"
    body = b"II*\0" + struct.pack("<I", 8) + bytes(directory) + bytes(extra)
    if len(strips) > 1:
        body += struct.pack("<" + "I" * len(offsets), *offsets)
    assert len(body) == data_at
    data = b"".join(strips)
    if cut_strip is not None:
        data = data[:offsets[cut_strip] - data_at + counts[cut_strip] // 2]
    return body + data


# ------------------------------------------------------------------- PNG

def png_bytes(samples: np.ndarray, colour_type: int, bits: int, *, palette: np.ndarray | None = None,
              transparency: bytes | None = None, declared: tuple[int, int] | None = None,
              cut: bool = False) -> bytes:
    """An unfiltered PNG; `samples` (rows, cols[, channels]) as stored."""
    rows, cols = samples.shape[:2]
    if bits == 16:
        raw_rows = [samples[r].astype(">u2").tobytes() for r in range(rows)]
    elif bits == 8:
        raw_rows = [samples[r].astype(np.uint8).tobytes() for r in range(rows)]
    else:
        raw_rows = [_packed_rows(samples[r:r + 1], bits) for r in range(rows)]
    raw = b"".join(b"\0" + r for r in raw_rows)

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    width, height = declared or (cols, rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bits, colour_type, 0, 0, 0))
    if palette is not None:
        out += chunk(b"PLTE", np.asarray(palette, dtype=np.uint8).tobytes())
    if transparency is not None:
        out += chunk(b"tRNS", transparency)
    idat = chunk(b"IDAT", zlib.compress(raw))
    if cut:
        return out + idat[:len(idat) // 2]
    return out + idat + chunk(b"IEND", b"")


# ------------------------------------------------------ Pillow's formats

def tifffile_bytes(array: np.ndarray, **options) -> bytes:
    import io

    import tifffile

    buffer = io.BytesIO()
    tifffile.imwrite(buffer, array, **options)
    return buffer.getvalue()


def pillow_bytes(array: np.ndarray, format: str, mode: str | None = None, **options) -> bytes:
    import io

    from PIL import Image

    image = Image.fromarray(array)
    if mode:
        image = image.convert(mode)
    buffer = io.BytesIO()
    image.save(buffer, format=format, **options)
    return buffer.getvalue()


# ------------------------------------------------------------ the kinds

def _grey_palette(bits: int) -> np.ndarray:
    """A 16-bit TIFF colour map: red rising, green falling, blue flat."""
    n = 2**bits
    k = np.arange(n)
    return np.stack([k * 65535 // (n - 1), (n - 1 - k) * 65535 // (n - 1), np.full(n, 30000)])


def _png_palette() -> np.ndarray:
    k = np.arange(16) * 17
    return np.stack([k, 255 - k, np.full(16, 90)], axis=1)


def _signed(bits: int) -> np.ndarray:
    return levels(bits).astype(np.int64) - 2 ** (bits - 1)


def _rgb(bits: int) -> np.ndarray:
    return levels(bits, 3)


KINDS = {
    # name: bytes of the file
    "grey8.tif": lambda: tiff_bytes(levels(8), 8),
    "grey16.tif": lambda: tiff_bytes(levels(16), 16),
    "grey12.tif": lambda: tiff_bytes(levels(12), 12),
    "grey4.tif": lambda: tiff_bytes(levels(4), 4),
    "grey2.tif": lambda: tiff_bytes(levels(2), 2),
    "signed8.tif": lambda: tiff_bytes(_signed(8), 8, sample_format=2),
    "signed16.tif": lambda: tiff_bytes(_signed(16), 16, sample_format=2),
    "uint32.tif": lambda: tiff_bytes(levels(8) * 300, 32),
    "int32.tif": lambda: tiff_bytes(levels(8).astype(np.int64) * 3 - 200, 32, sample_format=2),
    "miniswhite8.tif": lambda: tiff_bytes(levels(8), 8, photometric=0),
    "miniswhite16.tif": lambda: tiff_bytes(levels(16), 16, photometric=0),
    "float_unit.tif": lambda: tiff_bytes(picture().astype(np.float32), 32, sample_format=3),
    "double_unit.tif": lambda: tiff_bytes(picture(), 64, sample_format=3),
    "float_wide.tif": lambda: tiff_bytes((picture() * 4 - 1).astype(np.float32), 32, sample_format=3),
    "float_nan.tif": lambda: tiff_bytes(np.where(levels(8) == 0, np.nan, picture()).astype(np.float32), 32,
                                        sample_format=3),
    "float_rgb.tif": lambda: tiff_bytes(picture(3).astype(np.float32), 32, sample_format=3),
    "float16.tif": lambda: tiff_bytes((picture() * 2.5 - 0.25).astype(np.float16), 16, sample_format=3),
    "rgb8.tif": lambda: tiff_bytes(_rgb(8), 8),
    "rgb16.tif": lambda: tiff_bytes(_rgb(16), 16),
    "rgba8.tif": lambda: tiff_bytes(np.dstack([_rgb(8), levels(8)]), 8, extra_samples=(2,)),
    "grey_alpha.tif": lambda: tiff_bytes(np.dstack([levels(8), 255 - levels(8)]), 8, extra_samples=(2,)),
    "palette8.tif": lambda: tiff_bytes(levels(8), 8, photometric=3, colormap=_grey_palette(8)),
    "palette4.tif": lambda: tiff_bytes(levels(4), 4, photometric=3, colormap=_grey_palette(4)),
    "cmyk.tif": lambda: tiff_bytes(levels(8, 4), 8, photometric=5),
    "strips.tif": lambda: tiff_bytes(_rgb(8), 8, strip_rows=4),
    "lzw.tif": lambda: pillow_bytes(levels(8).astype(np.uint8), "TIFF", compression="tiff_lzw"),
    "deflate_rgb.tif": lambda: pillow_bytes(_rgb(8).astype(np.uint8), "TIFF", compression="tiff_adobe_deflate"),
    "packbits.tif": lambda: pillow_bytes(levels(8).astype(np.uint8), "TIFF", compression="packbits"),
    "jpeg_rgb.tif": lambda: pillow_bytes(_rgb(8).astype(np.uint8), "TIFF", compression="jpeg", quality=90),
    "tiled_planar16.tif": lambda: tifffile_bytes(np.moveaxis(_rgb(16).astype(np.uint16), -1, 0), photometric="rgb",
                                                 planarconfig="separate", tile=(32, 32), compression="zlib"),
    "grey8.png": lambda: png_bytes(levels(8), 0, 8),
    "grey16.png": lambda: png_bytes(levels(16), 0, 16),
    "grey4.png": lambda: png_bytes(levels(4), 0, 4),
    "grey_alpha.png": lambda: png_bytes(np.dstack([levels(8), levels(8)[::-1]]), 4, 8),
    "rgb8.png": lambda: png_bytes(_rgb(8), 2, 8),
    "rgb16.png": lambda: png_bytes(_rgb(16), 2, 16),
    "rgba16.png": lambda: png_bytes(np.dstack([_rgb(16), levels(16)]), 6, 16),
    "grey_alpha16.png": lambda: png_bytes(np.dstack([levels(16), levels(16)[::-1]]), 4, 16),
    "palette.png": lambda: png_bytes(levels(4), 3, 8, palette=_png_palette()),
    "palette_trns.png": lambda: png_bytes(levels(4), 3, 4, palette=_png_palette(), transparency=bytes([0, 128, 255])),
    "rgb_trns.png": lambda: png_bytes(_rgb(8), 2, 8, transparency=struct.pack(">HHH", 0, 0, 0)),
    "grey.jpg": lambda: pillow_bytes(levels(8).astype(np.uint8), "JPEG", quality=90),
    "rgb.jpg": lambda: pillow_bytes(_rgb(8).astype(np.uint8), "JPEG", quality=90),
    "cmyk.jpg": lambda: pillow_bytes(_rgb(8).astype(np.uint8), "JPEG", mode="CMYK", quality=90),
    "bilevel.tif": lambda: tiff_bytes(levels(1), 1),
    "bilevel.png": lambda: png_bytes(levels(1), 0, 1),
    "rgb.gif": lambda: pillow_bytes(_rgb(8).astype(np.uint8), "GIF"),
    "rgb.bmp": lambda: pillow_bytes(_rgb(8).astype(np.uint8), "BMP"),
}

HOSTILE = {
    "no_strip_bytes.tif": lambda: tiff_bytes(levels(8), 8, empty_strip=0),
    "cut_strip.tif": lambda: tiff_bytes(levels(8), 8, strip_rows=5, cut_strip=2),
    "cut_idat.png": lambda: png_bytes(levels(8), 0, 8, cut=True),
    "cut.jpg": lambda: pillow_bytes(_rgb(8).astype(np.uint8), "JPEG", quality=90)[:300],
    "huge.tif": lambda: tiff_bytes(levels(8), 8, declared=(60000, 60000)),
    "huge.png": lambda: png_bytes(levels(8), 0, 8, declared=(20000, 20000)),
    "huge.jpg": lambda: _declared_jpeg(20000, 20000),
    "huge_tiles.tif": lambda: _declared_tiles(65520, 65520),
}


def _declared_jpeg(cols: int, rows: int) -> bytes:
    """A small JPEG whose frame header declares cols x rows."""
    data = bytearray(pillow_bytes(levels(8).astype(np.uint8), "JPEG", quality=90))
    frame = data.index(b"\xff\xc0")
    data[frame + 5:frame + 9] = struct.pack(">HH", rows, cols)
    return bytes(data)


def _declared_tiles(cols: int, rows: int) -> bytes:
    """A small deflated tiled TIFF whose tile tags declare cols x rows tiles."""
    data = bytearray(tifffile_bytes(levels(8).astype(np.uint8), tile=(16, 16), compression="zlib"))
    ifd = struct.unpack_from("<I", data, 4)[0]
    for i in range(struct.unpack_from("<H", data, ifd)[0]):
        entry = ifd + 2 + 12 * i
        tag, kind = struct.unpack_from("<HH", data, entry)
        if tag in (322, 323):  # TileWidth, TileLength, SHORT or LONG
            struct.pack_into("<H" if kind == 3 else "<I", data, entry + 8, cols if tag == 322 else rows)
    return bytes(data)


def write_all(directory: Path) -> list[Path]:
    directory.mkdir(parents=True, exist_ok=True)
    paths = []
    for name, make in {**KINDS, **HOSTILE}.items():
        path = directory / name
        path.write_bytes(make())
        paths.append(path)
    return paths


if __name__ == "__main__":
    for p in write_all(Path(sys.argv[1])):
        print(p)
