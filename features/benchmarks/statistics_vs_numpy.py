"""Two exported calls at 512 x 512 against their numpy equivalents on the
same pixels, interleaved in one run:

- "Edge Transform", then "Empty Transform", into "Color Histogram" (which
  reads nothing of a grey image, so that the call is the import and the
  transform), against the same edge strength in numpy: the larger absolute
  step to the neighbours along the columns and along the rows where both
  exist, the larger of the two;
- "Pixel Intensity Statistics" on the image itself, against numpy's mean,
  median, standard deviation (n - 1), minimum and maximum of the pixels as
  doubles.

    taskset -c 3 /usr/bin/python3 features/benchmarks/statistics_vs_numpy.py [rounds]

Prints the medians and the ratios varrow / numpy (VARROW_LIBRARY picks
another build's library)."""

import sys

import numpy as np

import varrow_host


def numpy_edges(image: np.ndarray) -> np.ndarray:
    p = image.astype(np.float64)
    out = np.zeros_like(p)
    centre = p[1:-1, :]
    vertical = np.maximum(np.abs(centre - p[:-2, :]), np.abs(centre - p[2:, :]))
    out[1:-1, :] = vertical
    middle = p[:, 1:-1]
    horizontal = np.maximum(np.abs(middle - p[:, :-2]), np.abs(middle - p[:, 2:]))
    np.maximum(out[:, 1:-1], horizontal, out=out[:, 1:-1])
    return out


def numpy_pixel_statistics(image: np.ndarray) -> list:
    p = image.astype(np.float64)
    return [p.mean(), np.median(p), p.std(ddof=1), p.min(), p.max()]


def compare(name: str, ours, theirs, rounds: int) -> None:
    a, b = varrow_host.interleaved_medians(ours, theirs, rounds)
    print(f"{name}: varrow entry call {a * 1e3:.3f} ms, numpy {b * 1e3:.3f} ms, ratio {a / b:.2f}")


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    lib = varrow_host.load()
    image = varrow_host.shading(512, 512)
    edges = varrow_host.Family(lib, "Color Histogram", 20)
    pixel_statistics = varrow_host.Family(lib, "Pixel Intensity Statistics", 5)
    # The two sides compute the same thing: the statistics of the image and of its edges.
    for transform, pixels in (("Empty Transform", image), ("Edge Transform", numpy_edges(image))):
        ours = pixel_statistics(image, transform, "Empty Transform")
        theirs = numpy_pixel_statistics(pixels)
        if not np.allclose(ours, theirs, rtol=1e-12, atol=0):
            sys.exit(f"pixel statistics after {transform} differ: {ours} against {theirs}")
    compare("Edge Transform", lambda: edges(image, "Edge Transform", "Empty Transform"),
            lambda: numpy_edges(image), rounds)
    compare("Pixel Intensity Statistics", lambda: pixel_statistics(image, "Empty Transform", "Empty Transform"),
            lambda: numpy_pixel_statistics(image), rounds)


if __name__ == "__main__":
    main()
