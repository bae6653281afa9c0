"""Command line: ``python3 -m plumex batch DIR|GLOB|FILE... -o features.csv``."""

from __future__ import annotations

import argparse
import math
import os
import sys

from .batch import batch
from .featureset import FeatureSet


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m plumex", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)
    b = commands.add_parser("batch", help="one table row per image (and page), one column per value")
    b.add_argument("inputs", nargs="+", help="directories, glob patterns or image files")
    b.add_argument("-o", "--output", required=True, help="table to write: .csv, or .parquet with pyarrow")
    b.add_argument("--workers", type=int, default=None, help="local worker processes (default: every core)")
    b.add_argument("--features", default=None, help="feature set file (YAML or JSON; default: the built-in set)")
    b.add_argument("--scheduler", default=None, help="address of a Dask scheduler to send one task per image to")
    b.add_argument("--recursive", action="store_true", help="descend into subdirectories")
    b.add_argument("--no-progress", action="store_true", help="no progress bar")
    floats = b.add_mutually_exclusive_group()
    floats.add_argument("--float-range", type=_float_range, default=None, metavar="LO,HI",
                        help="map floating-point samples from LO ... HI to 0-255, clamping the others (default: only "
                             "images within [0, 1] are read, scaled by 255)")
    floats.add_argument("--float-as-is", action="store_true",
                        help="take floating-point samples as they are, rounded; the 8-bit buffers clamp them to 0-255")
    b.add_argument("--max-pixels", type=_pixel_count, default=None, metavar="N",
                   help="refuse images of more than N pixels before reading them (default: 100000000)")
    n = commands.add_parser("names", help="list the column names of a feature set")
    n.add_argument("--features", default=None, help="feature set file (default: the built-in set)")
    return parser


def _float_range(text: str) -> tuple[float, float]:
    try:
        low, high = (float(v) for v in text.split(","))
    except ValueError:
        low = high = float("nan")
    if not (math.isfinite(low) and math.isfinite(high) and low < high):
        raise argparse.ArgumentTypeError(f"'{text}' is not a range: give LO,HI, two numbers with LO below HI (e.g. -1,3)")
    return low, high


def _pixel_count(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not a pixel count: give a whole number above 0")
    return int(text)


def _print_names(names) -> int:
    try:
        print("\n".join(names))
        sys.stdout.flush()
    except BrokenPipeError:
        # A reader such as `head` that stops early is no error; the
        # interpreter must not report the pipe at exit either.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


def _joined_ranges(argv: list[str]) -> list[str]:
    """"--float-range -1,3" as "--float-range=-1,3": argparse would take a
    value that starts with "-" for an option."""
    joined, rest = [], list(argv)
    while rest:
        item = rest.pop(0)
        if item == "--float-range" and rest:
            item = f"{item}={rest.pop(0)}"
        joined.append(item)
    return joined


def main(argv=None) -> int:
    args = _parser().parse_args(_joined_ranges(sys.argv[1:] if argv is None else list(argv)))
    try:
        feature_set = FeatureSet.from_file(args.features) if args.features else FeatureSet.default()
        if args.command == "names":
            return _print_names(feature_set.names)
        if args.workers is not None and args.workers < 1:
            raise ValueError("--workers must be at least 1")
        table = batch(args.inputs, output=args.output, workers=args.workers, feature_set=feature_set,
                      recursive=args.recursive, progress=not args.no_progress, scheduler=args.scheduler,
                      float_range=args.float_range, float_as_is=args.float_as_is, max_pixels=args.max_pixels)
    except (OSError, ValueError, KeyError) as e:
        print(f"plumex: {e.args[0] if isinstance(e, KeyError) and e.args else e}", file=sys.stderr)
        return 2
    if not len(table):
        print(f"plumex: no images found in {' '.join(args.inputs)}", file=sys.stderr)
        return 1
    failed = int((table["error"].fillna("") != "").sum()) if len(table) else 0
    print(f"{len(table)} rows, {failed} with errors, written to {args.output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
