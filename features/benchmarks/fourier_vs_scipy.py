"""A warm "Fourier Transform" at 512 x 512 through the exported entry point
(then "Empty Transform" and "Color Histogram", which on a grey image reads
nothing, so that the call is the import and the two transforms) against scipy.fft.fft2 + numpy.abs on the same pixels, interleaved
in one run:

    /usr/bin/python3 features/benchmarks/fourier_vs_scipy.py [rounds]

Prints the medians and the ratio varrow / scipy."""

import sys

import numpy as np
import scipy.fft

import varrow_host


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    lib = varrow_host.load()
    image = varrow_host.shading(512, 512)
    call = varrow_host.Family(lib, "Color Histogram", 20)
    varrow = lambda: call(image)  # noqa: E731
    scipy_fft = lambda: np.abs(scipy.fft.fft2(image))  # noqa: E731
    a, b = varrow_host.interleaved_medians(varrow, scipy_fft, rounds)
    print(f"varrow entry call {a * 1e3:.2f} ms, scipy fft2 + abs {b * 1e3:.2f} ms, ratio {a / b:.2f}")


if __name__ == "__main__":
    main()
