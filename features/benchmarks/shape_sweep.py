"""Times every family after every chain of two transforms on images of
awkward shapes (one to four rows or columns, square) and simple or periodic contents,
through _VarrowLib's checked export, and lists the slowest calls:

    /usr/bin/python3 features/benchmarks/shape_sweep.py [--pixels N] [--jobs J]
        [--chains single|all] [--family KEY ...] [--content NAME ...] [--budget SECONDS]
        [--reference OTHER_VarrowLib.so] [--top K]

Each worker process calls the library on one thread; pin the run with
taskset for steadier figures. With --reference, every call is repeated
with that library and the values are compared bit for bit, so that a
faster build can be checked against an earlier one on the same cases.
--budget stops starting new cases after that many seconds (the cases run
in an order that puts single transforms first). Exit status 1 when a
call exceeded --limit seconds or a value differed from the reference."""

import argparse
import ctypes
import functools
import itertools
import multiprocessing
import signal
import struct
import sys
import time

import numpy as np

import varrow_host

FAMILIES = [
    "Chebyshev Coefficients", "Chebichev Fourier Transform", "Comb Four Moments", "Gabor Textures",
    "Haralick Texture", "Multi Scale Histogram", "Radon Transform", "Tamura Texture",
    "Zernike Coefficients", "Pixel Intensity Statistics", "Color Histogram", "Fractal Features",
    "Edge Features", "Object Features", "Inverse Object Features", "Gini Coefficient",
]
TRANSFORMS = [
    "Empty Transform", "Fourier Transform", "Chebyshev Transform", "Wavelet Transform",
    "Edge Transform", "Color Transform", "Hue Transform",
]
# Structured contents put many responses on the same values (periodic
# windows, ties at the extremes and on bin edges): a raster ramp, stripes of
# a few periods across the rows and down the columns, a checkerboard, steps
# both ways and sparse spikes.
STRUCTURED = ["ramp", "stripes 2 across", "stripes 4 across", "stripes 8 across", "stripes 2 down",
              "stripes 4 down", "stripes 8 down", "checkerboard 4", "step across", "step down", "spikes"]
CONTENTS = ["zero", "constant", "noise", "photograph"] + STRUCTURED


def shapes(pixels: int):
    """(rows, cols) pairs of at most `pixels` pixels."""
    side = int(pixels ** 0.5)
    out = []
    for thin in (1, 2, 3, 4):
        out += [(thin, pixels // thin), (pixels // thin, thin)]
    out += [(side, side), (38, pixels // 38), (pixels // 38, 38)]
    return out


@functools.cache
def photograph():
    from PIL import Image
    with Image.open(varrow_host.REPO / "data" / "astronaut.tif") as photo:
        rgb = np.asarray(photo.convert("RGB"), dtype=np.float64)
    grey = np.floor(0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2] + 0.5)
    return grey.astype(np.int32), rgb.astype(np.int32)


def structured(content: str, rows: int, cols: int) -> np.ndarray:
    r = np.arange(rows).reshape(rows, 1)
    c = np.arange(cols).reshape(1, cols)
    if content == "ramp":
        grey = (r * cols + c) % 256
    elif content.startswith("stripes"):
        period = int(content.split()[1])
        grey = ((c if content.endswith("across") else r) // period) % 2 * 255
    elif content == "checkerboard 4":
        grey = (r // 4 + c // 4) % 2 * 255
    elif content == "step across":
        grey = (c >= cols // 2) * 255 + 0 * r
    elif content == "step down":
        grey = (r >= rows // 2) * 255 + 0 * c
    else:  # spikes: one pixel in 97 of the raster
        grey = ((r * cols + c) % 97 == 0) * 255
    return np.broadcast_to(grey, (rows, cols)).astype(np.int32)


def image(content: str, rows: int, cols: int, colour: bool) -> np.ndarray:
    if content in STRUCTURED:
        grey = structured(content, rows, cols)
        return np.ascontiguousarray(np.stack([grey, (grey * 3) % 256, 255 - grey], axis=-1) if colour else grey)
    shape = (rows, cols, 3) if colour else (rows, cols)
    count = int(np.prod(shape))
    if content == "zero":
        flat = np.zeros(count, dtype=np.int32)
    elif content == "constant":
        flat = np.full(count, 77, dtype=np.int32)
    elif content == "noise":
        flat = np.random.default_rng(rows * 7919 + cols).integers(0, 256, size=count, dtype=np.int32)
    else:
        grey, rgb = photograph()
        flat = np.resize((rgb if colour else grey).ravel(), count)
    return np.ascontiguousarray(flat.reshape(shape), dtype=np.int32)


class Caller:
    """The checked single-request export of one build, which every build
    has (an earlier one may lack the later exports)."""

    def __init__(self, path: str):
        self.lib = ctypes.CDLL(path)
        self.lib.VarrowFeaturesChecked.restype = ctypes.c_int
        self.lib.VarrowFeaturesChecked.argtypes = [
            ctypes.POINTER(ctypes.c_int32), ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p,
            ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double), ctypes.c_int,
        ]
        self.lib.varrowFeatureLength.restype = ctypes.c_int
        self.lib.varrowFeatureLength.argtypes = [ctypes.c_char_p]

    def __call__(self, pixels: np.ndarray, family: str, t1: str, t2: str, colour: bool):
        rows, cols = pixels.shape[:2]
        n = self.lib.varrowFeatureLength(family.encode())
        out = (ctypes.c_double * max(n, 1))()
        start = time.perf_counter()
        status = self.lib.VarrowFeaturesChecked(
            pixels.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), rows, cols, family.encode(),
            t1.encode(), t2.encode(), out, int(colour))
        elapsed = time.perf_counter() - start
        values = b"".join(struct.pack("<d", v) for v in out[:n]) if status == 0 else b""
        return elapsed, status, values


_worker = {}


def init_worker(library: str, reference: str | None) -> None:
    _worker["main"] = Caller(library)
    _worker["reference"] = Caller(reference) if reference else None
    _worker["images"] = {}


def run_case(case):
    content, rows, cols, colour, t1, t2 = case[:6]
    families = case[6]
    key = (content, rows, cols, colour)
    images = _worker["images"]
    if key not in images:
        images.clear()
        images[key] = image(content, rows, cols, colour)
    pixels = images[key]
    results = []
    for family in families:
        elapsed, status, values = _worker["main"](pixels, family, t1, t2, colour)
        same = None
        if _worker["reference"] is not None:
            _, ref_status, ref_values = _worker["reference"](pixels, family, t1, t2, colour)
            same = status == ref_status and values == ref_values
        results.append((family, elapsed, status, same))
    return case[:6], results


def cases(pixels: int, all_chains: bool, families, contents):
    """Single transforms first, then every pair."""
    chains = [(t, "Empty Transform") for t in TRANSFORMS]
    if all_chains:
        chains += [c for c in itertools.product(TRANSFORMS, TRANSFORMS) if c not in chains]
    for t1, t2 in chains:
        for rows, cols in shapes(pixels):
            for content in contents:
                for colour in (False, True):
                    yield content, rows, cols, colour, t1, t2, families


def describe(case, family: str) -> str:
    content, rows, cols, colour, t1, t2 = case
    kind = "colour" if colour else "grey"
    return f"{family:30} {rows:>7} x {cols:<7} {content:16} {kind:6} {t1} -> {t2}"


def interrupt(signum, frame):
    raise KeyboardInterrupt


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=str(varrow_host.library_path()))
    parser.add_argument("--reference")
    parser.add_argument("--pixels", type=int, default=1_000_000)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--budget", type=float, default=float("inf"))
    parser.add_argument("--limit", type=float, default=2.0)
    parser.add_argument("--top", type=int, default=25)
    parser.add_argument("--chains", choices=["single", "all"], default="all")
    parser.add_argument("--family", action="append", choices=FAMILIES,
                        help="only these families (all by default)")
    parser.add_argument("--content", action="append", choices=CONTENTS + ["structured"],
                        help="only these contents (all by default; structured: the structured ones)")
    args = parser.parse_args()

    start = time.perf_counter()
    timings, mismatches, done = [], [], 0
    contents = []
    for content in args.content or CONTENTS:
        contents += STRUCTURED if content == "structured" else [content]
    todo = list(cases(args.pixels, args.chains == "all", tuple(args.family or FAMILIES), contents))
    pool = multiprocessing.Pool(args.jobs, init_worker, (args.library, args.reference))
    # An interrupted run (Ctrl-C, or SIGTERM to this process) still reports
    # what it timed; the workers, started before, keep the default.
    signal.signal(signal.SIGTERM, interrupt)
    try:
        for case, results in pool.imap(run_case, todo, chunksize=1):
            done += 1
            for family, elapsed, status, same in results:
                timings.append((elapsed, case, family, status))
                if same is False:
                    mismatches.append((case, family))
                    print("DIFFERS:", describe(case, family), flush=True)
            if done % 50 == 0:
                worst = max(timings, key=lambda t: t[0])
                print(f"{done}/{len(todo)} in {time.perf_counter() - start:.0f} s; slowest so far "
                      f"{worst[0]:.2f} s: {describe(worst[1], worst[2])}", file=sys.stderr, flush=True)
            if time.perf_counter() - start > args.budget:
                break
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
    finally:
        pool.terminate()
    timings.sort(key=lambda t: t[0], reverse=True)
    print(f"{done} of {len(todo)} images and chains, {len(timings)} calls, "
          f"{time.perf_counter() - start:.0f} s")
    print(f"slowest {args.top} calls (seconds):")
    for elapsed, case, family, status in timings[:args.top]:
        note = "" if status == 0 else f"  status {status}"
        print(f"  {elapsed:7.3f}  {describe(case, family)}{note}")
    over = [t for t in timings if t[0] > args.limit]
    print(f"{len(over)} calls over {args.limit} s; {len(mismatches)} differing from the reference")
    return 1 if over or mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
