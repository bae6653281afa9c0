"""Peak working memory of grey families under "Empty Transform" twice at
4096 x 4096, in bytes per pixel beyond the host buffer:

    /usr/bin/python3 features/benchmarks/peak_memory.py [side]

Each family runs in a fresh interpreter under /usr/bin/time -v; the
baseline is the same interpreter with the library loaded and the host
buffer filled but no call."""

import re
import subprocess
import sys

import varrow_host

FAMILIES = [("Haralick Texture", 28), ("Zernike Coefficients", 72), ("Pixel Intensity Statistics", 5)]


def child(side: int, key: str) -> None:
    lib = varrow_host.load()
    image = varrow_host.shading(side, side)
    if key != "none":
        length = dict(FAMILIES)[key]
        varrow_host.Family(lib, key, length)(image, "Empty Transform", "Empty Transform")


def peak_kib(side: int, key: str) -> int:
    run = subprocess.run(["/usr/bin/time", "-v", sys.executable, __file__, "--child", str(side), key],
                         check=True, capture_output=True, text=True)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))


def main() -> None:
    side = int(sys.argv[1]) if len(sys.argv) > 1 else 4096
    pixels = side * side
    base = peak_kib(side, "none")
    print(f"{side}x{side}: baseline (library + host buffer) {base / 1024:.0f} MiB")
    for key, _ in FAMILIES:
        extra = (peak_kib(side, key) - base) * 1024
        print(f"  {key:28} {extra / 2**20:7.0f} MiB beyond it, {extra / pixels:5.2f} bytes per pixel")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(int(sys.argv[2]), sys.argv[3])
    else:
        main()
