"""The conversion notes and refusals of docs/image-conversions.md, in the
words featurize uses, and the arithmetic of the rules both readers share."""

from __future__ import annotations

import numpy as np

from .errors import ImageError

DEFAULT_MAX_PIXELS = 100_000_000

ALPHA_DROPPED = "alpha channel dropped"
PALETTE = "palette colours expanded to 8-bit RGB"
CMYK = "CMYK converted to 8-bit RGB: R = (255 - C) (255 - K) / 255 rounded down, likewise G and B"
YCBCR = "YCbCr converted to 8-bit RGB by the JPEG decoder"
MINISWHITE = "MinIsWhite inverted (max - v) so that 0 is black"
LUMA = "the grey buffers receive the luma round(0.299 R + 0.587 G + 0.114 B)"
FLOAT_UNIT = "floating-point samples scaled from [0, 1] to 0-255 and rounded"
FLOAT_AS_IS = "floating-point samples rounded to integers as they are"

ONE_BIT = "1-bit images are not supported: convert to 8-bit"
TRUNCATED = "the pixel data is missing or truncated"
NOT_AN_IMAGE = "not a TIFF, PNG or JPEG file"
NOT_REGULAR = "not a regular file"
NOT_FINITE = "floating-point samples include NaN or infinite values: replace them with numbers first"
WIDE_COLOUR = "colour samples of more than 16 bits are not supported: convert to 8 or 16 bits"

# How the options that convert floating-point images are spelt: on the
# command lines (featurize and plumex batch), and as keyword arguments.
COMMAND_LINE = ("--float-range LO,HI", "--float-as-is", "--max-pixels N")
KEYWORDS = ("plumex.host_image(image, float_range=(LO, HI))", "plumex.host_image(image, float_as_is=True)",
            "max_pixels=N")


def number(v: float) -> str:
    """As C's %g writes it."""
    return format(float(v), "g")


def scaled_to_8_bits(bits: int) -> str:
    return f"{bits}-bit samples scaled to 8 bits"


def extra_samples_dropped(count: int) -> str:
    return f"{count} extra samples per pixel dropped"


def top_bits(bits: int) -> str:
    return (f"{bits}-bit samples: the 8-bit buffers receive the top 8 bits (v >> {bits - 8}), "
            "the grey buffer the full value")


def shifted(shift: int) -> str:
    return f"signed samples shifted by +{shift} to start at 0"


def clamped(count: int, pixels: int, colour: bool) -> str:
    what = "colour samples clamped to 0-255: " if colour else "the 8-bit buffers receive the values clamped to 0-255: "
    return f"{what}{count} of {pixels} pixels"


def mapped(low: float, high: float, count: int, pixels: int) -> str:
    return (f"floating-point samples mapped from [{number(low)}, {number(high)}] to 0-255 and rounded: "
            f"{count} of {pixels} pixels clamped")


def outside_unit(low: float, high: float, spelling=COMMAND_LINE) -> str:
    return (f"floating-point samples range from {number(low)} to {number(high)}, outside [0, 1]: map a range to "
            f"0-255 with {spelling[0]} or keep the values with {spelling[1]}")


def beyond_32_bits(low: float, high: float, what: str) -> str:
    return f"{what} range from {number(low)} to {number(high)}: the libraries take 32-bit integers"


def too_many_pixels(cols: int, rows: int, limit: int, spelling=COMMAND_LINE) -> str:
    return f"image of {cols} x {rows} pixels is over the limit of {limit} pixels: raise it with {spelling[2]}"


def too_many_tile_pixels(cols: int, rows: int, limit: int, spelling=COMMAND_LINE) -> str:
    return f"tiles of {cols} x {rows} pixels are over the limit of {limit} pixels: raise it with {spelling[2]}"


def refusal(reason: str, text: str | None = None) -> ImageError:
    """An image no rule reduces: `reason` is the message as both hosts'
    tables hold it, `text` (where it differs) the message naming this
    package's keyword arguments in place of the command lines' options."""
    return ImageError(text or reason, reason)


def check_pixel_count(cols: int, rows: int, limit: int | None) -> None:
    limit = DEFAULT_MAX_PIXELS if limit is None else limit
    if cols * rows > limit:
        raise refusal(too_many_pixels(cols, rows, limit), too_many_pixels(cols, rows, limit, KEYWORDS))


def check_tile_pixel_count(cols: int, rows: int, limit: int | None) -> None:
    """A tile is decoded into a buffer of its own size, which its tags set:
    tiles over the pixel limit are refused as images over it are."""
    limit = DEFAULT_MAX_PIXELS if limit is None else limit
    if cols * rows > limit:
        raise refusal(too_many_tile_pixels(cols, rows, limit), too_many_tile_pixels(cols, rows, limit, KEYWORDS))


def cmyk_to_rgb(inks: np.ndarray) -> np.ndarray:
    """(rows, cols, 4) 8-bit inks to 8-bit RGB: R = (255 - C) (255 - K) / 255
    rounded down, likewise G with M and B with Y."""
    paper = 255 - inks.astype(np.uint32)
    return (paper[:, :, :3] * paper[:, :, 3:4] // 255).astype(np.uint8)
