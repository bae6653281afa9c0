"""Peak working memory of grey families under "Empty Transform" twice at
4096 x 4096, in bytes per pixel beyond the host buffer:

    /usr/bin/python3 features/benchmarks/peak_memory.py [side]

and of set calls of longer and longer lists of requests at 2048 x 2048
(a plane is 8 bytes per pixel), which stays within a few planes however
long the list:

    /usr/bin/python3 features/benchmarks/peak_memory.py --set [side]

Each family runs in a fresh interpreter under /usr/bin/time -v; the
baseline is the same interpreter with the library loaded and the host
buffer filled but no call."""

import re
import subprocess
import sys

import varrow_host

FAMILIES = [("Haralick Texture", 28), ("Zernike Coefficients", 72), ("Pixel Intensity Statistics", 5)]

GREY_FAMILIES = ["Chebyshev Coefficients", "Chebichev Fourier Transform", "Comb Four Moments", "Gabor Textures",
                 "Haralick Texture", "Multi Scale Histogram", "Radon Transform", "Tamura Texture",
                 "Zernike Coefficients", "Pixel Intensity Statistics", "Fractal Features", "Edge Features",
                 "Object Features", "Inverse Object Features", "Gini Coefficient"]
E = "Empty Transform"
# The grey chains of the Python package's default set, and every chain.
DEFAULT_CHAINS = [(E, E), ("Fourier Transform", E), ("Chebyshev Transform", E), ("Wavelet Transform", E),
                  ("Edge Transform", E), ("Fourier Transform", "Chebyshev Transform"),
                  ("Fourier Transform", "Wavelet Transform"), ("Chebyshev Transform", "Fourier Transform"),
                  ("Wavelet Transform", "Fourier Transform"), ("Edge Transform", "Fourier Transform"),
                  ("Edge Transform", "Wavelet Transform")]
TRANSFORMS = ["Fourier Transform", "Chebyshev Transform", "Wavelet Transform", "Edge Transform", E]
SET_LISTS = {
    "one request": [("Haralick Texture", "Fourier Transform", "Wavelet Transform")],
    "the default set's grey requests": [(f, *c) for f in GREY_FAMILIES for c in DEFAULT_CHAINS],
    "every grey family after every grey chain": [(f, a, b) for a in TRANSFORMS for b in TRANSFORMS
                                                 for f in GREY_FAMILIES],
}


def child(side: int, key: str) -> None:
    lib = varrow_host.load()
    image = varrow_host.shading(side, side)
    if key in SET_LISTS:
        varrow_host.FeatureSet(lib, SET_LISTS[key])(image)
    elif key != "none":
        length = dict(FAMILIES)[key]
        varrow_host.Family(lib, key, length)(image, "Empty Transform", "Empty Transform")


def peak_kib(side: int, key: str) -> int:
    run = subprocess.run(["/usr/bin/time", "-v", sys.executable, __file__, "--child", str(side), key],
                         check=True, capture_output=True, text=True)
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1))


def main() -> None:
    sets = "--set" in sys.argv[1:]
    arguments = [a for a in sys.argv[1:] if a != "--set"]
    side = int(arguments[0]) if arguments else 2048 if sets else 4096
    pixels = side * side
    base = peak_kib(side, "none")
    print(f"{side}x{side}: baseline (library + host buffer) {base / 1024:.0f} MiB")
    for key in SET_LISTS if sets else [key for key, _ in FAMILIES]:
        extra = (peak_kib(side, key) - base) * 1024
        what = f"{key} ({len(SET_LISTS[key])})" if sets else key
        print(f"  {what:48} {extra / 2**20:7.0f} MiB beyond it, {extra / pixels:5.2f} bytes per pixel")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(int(sys.argv[2]), sys.argv[3])
    else:
        main()
