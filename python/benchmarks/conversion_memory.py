#!/usr/bin/python3
"""Peak memory of turning one large colour image into the libraries'
buffers, beyond the decoded image, and what stays once the image is done.

    PYTHONPATH=python /usr/bin/python3 python/benchmarks/conversion_memory.py [--side 8000]

Each measurement runs in a process of its own: an 8-bit RGB array of
side x side (from numpy, or read from an uncompressed TIFF file) goes
through ``plumex.host_image``.  Reported: the numpy allocations at their
peak during the conversion (tracemalloc), the process's peak resident size
during it above its size before (Linux: the peak is reset through
/proc/self/clear_refs), the size of the three buffers themselves (a buffer
that is another's counts once), and the resident size above the start once
the buffers are released.  For a file, the decoded image is part of both
peaks.  Point PYTHONPATH at another tree's python/ to measure it (a
package whose host_image takes no path reads the file with read_image).
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

PICTURE = r"""
import numpy as np

def picture(side):
    # Every channel built in place, so that making the input costs little.
    image = np.empty((side, side, 3), dtype=np.uint8)
    row = np.arange(side, dtype=np.uint32)
    for y in range(side):
        image[y, :, 0] = (row * 7 + y) % 256
        image[y, :, 1] = (y * 5 + row * 3) % 256
        image[y, :, 2] = (row ^ y) % 256
    return image
"""

MEASURE = PICTURE + r"""
import json, resource, sys, tracemalloc
import plumex

def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()

def peak_resident():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))

side, source = int(sys.argv[1]), sys.argv[2]
image = picture(side) if source == "array" else source
start = resident()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak resident size starts again from here
tracemalloc.start()
try:
    host = plumex.host_image(image)
except (TypeError, ValueError, AttributeError):
    host = plumex.host_image(plumex.read_image(image))
_, numpy_peak = tracemalloc.get_traced_memory()
tracemalloc.stop()
buffers = sum({id(b): b.nbytes for b in (host.grey, host.grey8, host.rgb8)}.values())
peak = peak_resident() - start
del host
print(json.dumps({"numpy_peak": numpy_peak, "peak_resident": peak, "buffers": buffers,
                  "left": resident() - start}))
"""


def tiff_file(directory: Path, side: int) -> Path:
    import tifffile

    namespace: dict = {}
    exec(PICTURE, namespace)
    path = directory / "large.tif"
    tifffile.imwrite(path, namespace["picture"](side), photometric="rgb", rowsperstrip=64)
    return path


def measure(side: int, source: str) -> dict:
    run = subprocess.run([sys.executable, "-c", MEASURE, str(side), source], capture_output=True, text=True,
                         check=True)
    return json.loads(run.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=8000)
    args = parser.parse_args()
    mb = 1e6
    print(f"{args.side} x {args.side} RGB, 8 bits ({3 * args.side**2 / mb:.0f} MB decoded)")
    print(f"{'source':8} {'numpy peak':>11} {'peak RSS':>9} {'buffers':>8} {'left':>7}   (MB)")
    with tempfile.TemporaryDirectory() as scratch:
        for source in ("array", str(tiff_file(Path(scratch), args.side))):
            m = measure(args.side, source)
            name = "array" if source == "array" else "file"
            print(f"{name:8} {m['numpy_peak'] / mb:11.0f} {m['peak_resident'] / mb:9.0f} {m['buffers'] / mb:8.0f} "
                  f"{m['left'] / mb:7.0f}")


if __name__ == "__main__":
    main()
