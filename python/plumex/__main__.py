"""Command line: ``python3 -m plumex batch DIR|GLOB|FILE... -o features.csv``.

Exit status, as featurize's: 0 every image done; 1 an image could not be
read (its row holds why; the others are done); 2 bad usage or a feature set
file that cannot be used; 3 a library cannot be loaded; 4 the catalogue
cannot be read, is invalid or disagrees with a library.  Every failure is one
``plumex: ...`` line on standard error.
"""

from __future__ import annotations

import argparse
import os
import sys

from .batch import batch
from .errors import EXIT_UNREADABLE_IMAGE, EXIT_USAGE, PlumexError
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


def _unreadable(table, feature_set: FeatureSet) -> int:
    """Rows of files that could not be read: their error is the reader's,
    not one of "<prefix>: ..." of the computations."""
    prefixes = {run.prefix for run in feature_set.families} | {d.label for d in feature_set.descriptors}
    errors = table["error"].fillna("").astype(str)
    return int(sum(1 for e in errors if e and e.split(": ", 1)[0] not in prefixes))


def main(argv=None) -> int:
    """Runs a command; returns its exit status (module documentation)."""
    args = _parser().parse_args(argv)
    try:
        feature_set = FeatureSet.from_file(args.features) if args.features else FeatureSet.default()
        if args.command == "names":
            return _print_names(feature_set.names)
        if args.workers is not None and args.workers < 1:
            raise ValueError("--workers must be at least 1")
        table = batch(args.inputs, output=args.output, workers=args.workers, feature_set=feature_set,
                      recursive=args.recursive, progress=not args.no_progress, scheduler=args.scheduler)
    except PlumexError as e:
        print(f"plumex: {e}", file=sys.stderr)
        return e.exit_status
    except (OSError, ValueError) as e:
        print(f"plumex: {e}", file=sys.stderr)
        return EXIT_USAGE
    if not len(table):
        print(f"plumex: no images found in {' '.join(args.inputs)}", file=sys.stderr)
        return EXIT_UNREADABLE_IMAGE
    failed = int((table["error"].fillna("") != "").sum())
    print(f"{len(table)} rows, {failed} with errors, written to {args.output}", file=sys.stderr)
    return EXIT_UNREADABLE_IMAGE if _unreadable(table, feature_set) else 0


if __name__ == "__main__":
    sys.exit(main())
