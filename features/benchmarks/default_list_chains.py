"""The work of the Python package's default list of _VarrowLib requests that
lies in the imports and transforms: every request of the list with its
family replaced by "Color Histogram" (which reads nothing of a grey plane),
as one entry call per request and, when the library has it, as set calls
(one per input, grey and colour), on the bundled photograph tiled to
side x side:

    taskset -c 3 /usr/bin/python3 features/benchmarks/default_list_chains.py [side] [rounds]

The separate calls repeat every transform chain once per family; the set
calls compute each once. VARROW_LIBRARY picks another build's library (one
without the set export, such as an older build, gets the separate calls
only)."""

import sys
from pathlib import Path

import numpy as np
from PIL import Image

import varrow_host

E = "Empty Transform"
CHAINS = [(E, E), ("Fourier Transform", E), ("Chebyshev Transform", E), ("Wavelet Transform", E),
          ("Edge Transform", E), ("Color Transform", E), ("Hue Transform", E),
          ("Fourier Transform", "Chebyshev Transform"), ("Fourier Transform", "Wavelet Transform"),
          ("Chebyshev Transform", "Fourier Transform"), ("Wavelet Transform", "Fourier Transform"),
          ("Edge Transform", "Fourier Transform"), ("Edge Transform", "Wavelet Transform")]
GREY_FAMILIES = 15  # each after every chain; the colour histogram on the image itself only
COLOUR_TRANSFORMS = ("Color Transform", "Hue Transform")


def tiled_photograph(side: int):
    photo = np.asarray(Image.open(varrow_host.REPO / "data" / "astronaut.tif").convert("RGB"))
    rows, cols = photo.shape[:2]
    rgb = np.tile(photo, (-(-side // rows), -(-side // cols), 1))[:side, :side].astype(np.int32)
    grey = np.round(0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]).astype(np.int32)
    return np.ascontiguousarray(grey), np.ascontiguousarray(rgb)


def requests():
    """(chain, reads colour) of every request of the default list."""
    listed = [(chain, chain[0] in COLOUR_TRANSFORMS) for _ in range(GREY_FAMILIES) for chain in CHAINS]
    return listed + [((E, E), True)]


def seconds(call, rounds: int) -> float:
    call()  # warm: tables filled, plans made
    return varrow_host.timed(call, rounds)


def main() -> None:
    side = int(sys.argv[1]) if len(sys.argv) > 1 else 512
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    lib = varrow_host.load()
    grey, rgb = tiled_photograph(side)
    family = varrow_host.Family(lib, "Color Histogram", 20)
    listed = requests()

    def separate():
        for (t1, t2), colour in listed:
            family(rgb if colour else grey, t1, t2, is_colour=colour)

    print(f"{len(listed)} requests at {side} x {side}: separate calls {seconds(separate, rounds):.3f} s", end="")
    if not hasattr(lib, "VarrowFeatureSetChecked"):
        print(f" ({Path(varrow_host.library_path()).name} has no set export)")
        return
    sets = [(varrow_host.FeatureSet(lib, [("Color Histogram", *chain) for chain, c in listed if c == colour]), colour)
            for colour in (False, True)]

    def one_call_per_input():
        for call, colour in sets:
            call(rgb if colour else grey, is_colour=colour)

    print(f", set calls {seconds(one_call_per_input, rounds):.3f} s")


if __name__ == "__main__":
    main()
