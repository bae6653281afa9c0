"""Command line: ``python3 -m plumex batch DIR|GLOB|FILE... -o features.csv``.

Exit status, the numbers featurize uses: 0 every image done (rows of
images that an entry refused included); 1 an image could not be read (its
row says why; the others are done) or no images were found; 2 bad usage
(including a feature set file that cannot be used, an output another batch
is writing or that another version or feature set made); 3 a library (or, on
a cluster, the package) cannot be loaded; 4 the catalogue cannot be read, is
invalid or disagrees with a library; 5 the batch stopped before its end (a
full disk, a lost cluster: run it again to resume); 130 on SIGINT, 143 on
SIGTERM.  Every failure is one ``plumex: ...`` line on standard error.
"""

from __future__ import annotations

import argparse
import math
import os
import signal
import sys

from . import __version__
from ._signals import watching
from .batch import run_batch
from .errors import EXIT_STOPPED, EXIT_UNREADABLE_IMAGE, EXIT_USAGE, BatchInterrupted, BatchStopped, PlumexError
from .featureset import FeatureSet


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m plumex", description=__doc__.splitlines()[0])
    parser.add_argument("--version", action="version", version=f"plumex {__version__}")
    commands = parser.add_subparsers(dest="command", required=True)
    b = commands.add_parser("batch", help="one table row per image (and page), one column per value")
    b.add_argument("inputs", nargs="+", help="directories, glob patterns or image files")
    b.add_argument("-o", "--output", required=True,
                   help="CSV table to append rows to as images finish (an existing one is resumed)")
    b.add_argument("--workers", type=int, default=None, help="local worker processes (default: every core)")
    b.add_argument("--features", default=None, help="feature set file (YAML or JSON; default: the built-in set)")
    b.add_argument("--scheduler", default=None, help="address of a Dask scheduler to send one task per image to")
    b.add_argument("--wait-for-workers", type=float, default=60.0, metavar="SECONDS",
                   help="how long a Dask scheduler may be without workers before the batch gives up (default 60)")
    b.add_argument("--retry-errors", action="store_true",
                   help="compute again the images whose rows in the output have an error")
    b.add_argument("--labels", default=None, metavar="LABELS",
                   help="one row per object of each image's label image: the file of the image's name in the "
                        "directory LABELS, or named by a pattern such as '{dir}/{stem}_labels.png' "
                        "({dir}, {name}, {stem}, {suffix})")
    b.add_argument("--keep-surroundings", action="store_true",
                   help="with --labels: each object on its whole bounding box (default: the pixels outside the "
                        "object set to 0)")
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


def _print_names(names) -> int:
    try:
        print("\n".join(names))
        sys.stdout.flush()
    except BrokenPipeError:
        # A reader such as `head` that stops early is no error; the
        # interpreter must not report the pipe at exit either.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    return 0


def _message(error: BaseException) -> str:
    return str(error.args[0]) if isinstance(error, KeyError) and error.args else str(error)


def _exit_status(error: BaseException) -> int:
    return error.exit_status if isinstance(error, PlumexError) else EXIT_USAGE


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


def _batch(args, feature_set) -> int:
    if args.workers is not None and args.workers < 1:
        raise ValueError("--workers must be at least 1")
    if args.keep_surroundings and args.labels is None:
        raise ValueError("--keep-surroundings goes with --labels")
    summaries = []
    try:
        files = run_batch(args.inputs, output=args.output, workers=args.workers, feature_set=feature_set,
                          recursive=args.recursive, progress=not args.no_progress, scheduler=args.scheduler,
                          retry_errors=args.retry_errors, wait_for_workers=args.wait_for_workers,
                          on_summary=summaries.append, float_range=args.float_range, float_as_is=args.float_as_is,
                          max_pixels=args.max_pixels, labels=args.labels, keep_surroundings=args.keep_surroundings)
    except BatchStopped as e:
        print(f"plumex: {e}", file=sys.stderr)
        return EXIT_STOPPED
    if not files:
        print(f"plumex: no images found in {' '.join(args.inputs)}", file=sys.stderr)
        return EXIT_UNREADABLE_IMAGE
    s = summaries[0]
    skipped = s.images - s.computed
    print(f"{s.rows_written} rows, {s.errors_written} with errors, written to {args.output}"
          + (f" ({skipped} images already there)" if skipped else ""), file=sys.stderr)
    return EXIT_UNREADABLE_IMAGE if s.unreadable else 0


def main(argv=None) -> int:
    """Runs a command; returns its exit status (module documentation).

    SIGINT and SIGTERM are watched from the start to the end: the command
    ends at its next safe point with one line and 130 or 143, a second
    signal changes nothing, and once the command has its result the
    signals are ignored (a Ctrl-C while the interpreter shuts down must not
    turn the exit status into a death by signal)."""
    with watching(disposition=signal.SIG_IGN) as watch:
        status = _command(sys.argv[1:] if argv is None else list(argv), watch)
    if watch.received and not watch.reported:  # it came after the command's last safe point
        status = 128 + watch.received
    return status


def _command(argv, watch) -> int:
    args = _parser().parse_args(_joined_ranges(argv))
    try:
        watch.check(_interrupted)
        feature_set = FeatureSet.from_file(args.features) if args.features else FeatureSet.default()
        watch.check(_interrupted)
        if args.command == "names":
            return _print_names(feature_set.names)
        return _batch(args, feature_set)
    except BatchInterrupted as e:
        print(f"plumex: {e}", file=sys.stderr)
        return e.exit_status
    except (PlumexError, OSError, ValueError, KeyError, RuntimeError) as e:
        print(f"plumex: {_message(e)}", file=sys.stderr)
        return _exit_status(e)


def _interrupted() -> str:
    return "interrupted"  # before the batch began: nothing was written


if __name__ == "__main__":
    sys.exit(main())
