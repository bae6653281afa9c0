"""Compares what featurize prints on Linux (build/bin/featurize) with what
featurize.exe prints under Wine (build-windows/bin/featurize.exe) for the
bundled photograph, a set of generated images and any images named on the
command line: per library and per part (transform, export, descriptor), how
many values are identical to the bit, how many differ, the largest
relative difference |a - b| / max(|a|, |b|) (with the value it was found
at) and the largest absolute difference.

Usage: python3 scripts/compare-platforms.py [--expect-identical PART,...] [IMAGE...]
Run where scripts/test-windows.sh runs (it calls this at its end): Wine with
the prefix build-windows/wine. Exit status 1 when a part named by
--expect-identical differs or a program fails."""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tools" / "featurize" / "tests"))
from png_writer import write_png  # noqa: E402

LIBRARIES = ("_VarrowLib", "_DunlinLib", "_KestrelLib")


def generated_images(folder: Path) -> list[Path]:
    """Textures, edges, noise and flat areas, grey and colour, at sizes
    that are and are not powers of two."""
    rng = np.random.default_rng(20240105)
    images = {}
    y, x = np.mgrid[0:200, 0:240]
    images["texture_grey_200x240"] = 110 + 60 * np.sin(x / 4.0) * np.cos(y / 7.0) + rng.integers(0, 30, (200, 240))
    images["noise_colour_131x173"] = rng.integers(0, 256, (131, 173, 3))
    y, x = np.mgrid[0:256, 0:256]
    images["gradient_colour_256x256"] = np.stack([x, y, (x + y) // 2], axis=2)
    y, x = np.mgrid[0:128, 0:128]
    images["steps_grey_128x128"] = 40 * ((x // 32 + y // 16) % 4) + 20
    images["noise_grey_97x301"] = rng.integers(0, 256, (97, 301))
    y, x = np.mgrid[0:150, 0:150]
    images["checker_colour_150x150"] = np.stack([((x // 10 + y // 10) % 2) * 200 + 30, (x * 255) // 149,
                                                 (y * 255) // 149], axis=2)
    images["flat_grey_64x64"] = np.full((64, 64), 77)
    paths = []
    for name, pixels in images.items():
        path = folder / f"{name}.png"
        write_png(path, np.clip(pixels, 0, 255).astype(np.uint8))
        paths.append(path)
    return paths


def run(command: list[str], env=None) -> list[dict]:
    """JSON Lines of a featurize run; the output goes through a file, not a
    pipe, which a Wine service started meanwhile could hold open."""
    with tempfile.TemporaryFile() as out:
        result = subprocess.run(command, stdout=out, stderr=subprocess.DEVNULL, env=env, timeout=900)
        out.seek(0)
        text = out.read().decode("utf-8")
    if result.returncode != 0:
        raise SystemExit(f"compare-platforms: {command[0]} exited with {result.returncode}")
    return [json.loads(line) for line in text.splitlines()]


def leaves(document, prefix=()):
    """(path, value) of every value below a library's object."""
    if isinstance(document, dict):
        for key, value in document.items():
            yield from leaves(value, prefix + (key,))
    else:
        yield prefix, document


def relative_difference(a, b) -> float:
    if a is None or b is None or isinstance(a, str) or isinstance(b, str):
        return math.inf
    scale = max(abs(a), abs(b))
    return abs(a - b) / scale if scale else 0.0


def bits_equal(a, b) -> bool:
    return type(a) is type(b) and a == b or (isinstance(a, (int, float)) and isinstance(b, (int, float))
                                             and float(a) == float(b) and math.copysign(1, a) == math.copysign(1, b))


class Tally:
    def __init__(self):
        self.values = self.identical = 0
        self.largest = self.largest_absolute = 0.0
        self.where = ""

    def add(self, a, b, where: str):
        self.values += 1
        if bits_equal(a, b):
            self.identical += 1
            return
        d = relative_difference(a, b)
        if d >= self.largest:
            self.largest, self.where = d, where
        if d != math.inf:
            self.largest_absolute = max(self.largest_absolute, abs(a - b))

    def row(self, name: str) -> str:
        different = self.values - self.identical
        if not different:
            return f"{name:<40} {self.values:>7} {self.identical:>9} {different:>9}"
        return (f"{name:<40} {self.values:>7} {self.identical:>9} {different:>9}   {self.largest:<8.2g} "
                f"{self.largest_absolute:<8.2g} {self.where}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect-identical", default="",
                        help="comma-separated parts that must agree to the bit, e.g. _KestrelLib,_DunlinLib/extractEHD")
    parser.add_argument("--linux", default=str(ROOT / "build" / "bin" / "featurize"))
    parser.add_argument("--windows", default=str(ROOT / "build-windows" / "bin" / "featurize.exe"))
    parser.add_argument("images", nargs="*", type=Path)
    options = parser.parse_args()

    env = dict(os.environ)
    env.setdefault("WINEPREFIX", str(Path(options.windows).resolve().parent.parent / "wine"))
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    env.pop("DISPLAY", None)
    with tempfile.TemporaryDirectory() as folder:
        images = [ROOT / "data" / "astronaut.tif"] + generated_images(Path(folder)) + list(options.images)
        names = [str(p.resolve()) for p in images]
        linux = run([options.linux, "--compact", *names])
        windows = run(["wine", options.windows, "--compact", *["Z:" + n.replace("/", "\\") for n in names]], env)

    tallies: dict[str, Tally] = {}
    for path, a_doc, b_doc in zip(images, linux, windows):
        for library in LIBRARIES:
            a_values = dict(leaves(a_doc.get(library, {})))
            b_values = dict(leaves(b_doc.get(library, {})))
            if a_values.keys() != b_values.keys():
                raise SystemExit(f"compare-platforms: {path.name}: {library} names other values on Windows")
            for key, a in a_values.items():
                where = f"{path.name}: {' / '.join(key)}"
                for part in (library, f"{library}/{key[0]}"):
                    tallies.setdefault(part, Tally()).add(a, b_values[key], where)

    print(f"{len(images)} images: the photograph and {len(images) - 1} others")
    print(f"{'library / part':<40} {'values':>7} {'identical':>9} {'different':>9}   relative absolute "
          "(largest differences; where the relative one is)")
    for part in sorted(tallies, key=lambda p: (LIBRARIES.index(p.split("/")[0]), "/" in p, p)):
        name = part if "/" not in part else "  " + part.split("/", 1)[1]
        print(tallies[part].row(name))
    failed = [p for p in options.expect_identical.split(",") if p and tallies.get(p, Tally()).identical !=
              tallies.get(p, Tally()).values]
    for part in failed:
        print(f"FAIL {part} differs between the platforms")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
