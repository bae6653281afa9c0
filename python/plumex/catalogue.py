"""The catalogue of every value the libraries write: keys, counts, names.

One JSON file (``catalogue/catalogue.json`` in the source tree) is the single
source of these names for the Python package, the command-line host and the
reference page ``docs/features.md``.
"""

from __future__ import annotations

import functools
import json
import os
from dataclasses import dataclass, field
from pathlib import Path

CATALOGUE_VARIABLE = "PLUMEX_CATALOGUE"
EMPTY_TRANSFORM = "Empty Transform"


@dataclass(frozen=True)
class Entry:
    """One family or descriptor with the parameters it is called with."""

    library: str
    key: str
    label: str
    input: str
    count: int
    meaning: str
    names: tuple[str, ...]
    export: str = ""
    length_name: str = ""
    length_arguments: tuple = ()
    parameters: dict = field(default_factory=dict, hash=False, compare=False)
    values_per_colour: int = 0
    max_colours: int = 0


@dataclass(frozen=True)
class Transform:
    key: str
    label: str
    input: str
    meaning: str


class Catalogue:
    """The parsed catalogue, with lookups by key and by label."""

    def __init__(self, document: dict, path: Path | None = None):
        self.path = path
        self.document = document
        self.entries: dict[str, Entry] = {}
        self.transforms: dict[str, Transform] = {}
        self.libraries: dict[str, dict] = {}
        for lib in document["libraries"]:
            self.libraries[lib["library"]] = lib
            for t in lib.get("transforms", []):
                self.transforms[t["key"]] = Transform(t["key"], t["label"], t["input"], t["meaning"])
            for e in lib["entries"]:
                entry = Entry(
                    library=lib["library"], key=e["key"], label=e["label"], input=e["input"], count=e["count"],
                    meaning=e["meaning"], names=tuple(e["names"]), export=e.get("export", ""),
                    length_name=e.get("length_name", e["key"]), length_arguments=tuple(e.get("length_arguments", ())),
                    parameters=dict(e.get("parameters", {})), values_per_colour=e.get("values_per_colour", 0),
                    max_colours=e.get("max_colours", 0))
                if entry.key in self.entries:
                    raise ValueError(f"catalogue: key {entry.key!r} appears twice")
                self.entries[entry.key] = entry

    def of_library(self, library: str) -> list[Entry]:
        return [e for e in self.entries.values() if e.library == library]

    @property
    def families(self) -> list[Entry]:
        return self.of_library("_VarrowLib")

    @property
    def descriptors(self) -> list[Entry]:
        return [e for e in self.entries.values() if e.library != "_VarrowLib"]

    def entry(self, key_or_label: str, library: str | None = None) -> Entry:
        """The entry of a key ("Haralick Texture", "computeEHD") or label
        ("haralick"); KeyError lists the valid keys."""
        candidates = self.of_library(library) if library else list(self.entries.values())
        for e in candidates:
            if key_or_label in (e.key, e.label):
                return e
        valid = ", ".join(repr(e.key) for e in candidates)
        raise KeyError(f"unknown key {key_or_label!r}; valid keys: {valid}")

    def transform(self, key_or_label: str) -> Transform:
        """A transform by key ("Fourier Transform"), label ("fourier") or
        its first word ("Fourier"); "" and "Empty" mean no transform."""
        for t in self.transforms.values():
            if key_or_label in (t.key, t.label, t.key.split()[0]) or (
                    not t.label and key_or_label.lower() in ("", "empty", "none")):
                return t
        valid = ", ".join(repr(t.key) for t in self.transforms.values())
        raise KeyError(f"unknown transform {key_or_label!r}; valid transforms: {valid}")


def _candidate_paths() -> list[Path]:
    """The environment variable's file, the copy inside a wheel's package,
    the source tree's catalogue, then the copies of installed prefixes, the
    nearest prefix first."""
    from ._libraries import installed_prefixes

    paths = []
    if os.environ.get(CATALOGUE_VARIABLE):
        paths.append(Path(os.environ[CATALOGUE_VARIABLE]))
    here = Path(__file__).resolve().parent
    paths += [here / "catalogue.json", here.parent.parent / "catalogue" / "catalogue.json"]
    for prefix in installed_prefixes():
        # share/feature_suite is where an installation puts it for every tool;
        # share/plumex is where installations of earlier versions did.
        paths += [prefix / "share" / "feature_suite" / "catalogue.json", prefix / "share" / "plumex" / "catalogue.json"]
    return paths


@functools.lru_cache(maxsize=None)
def load(path: str | None = None) -> Catalogue:
    """The catalogue, read once per process."""
    candidates = [Path(path)] if path else _candidate_paths()
    for candidate in candidates:
        if candidate.is_file():
            with open(candidate, encoding="utf-8") as f:
                return Catalogue(json.load(f), candidate)
    raise FileNotFoundError("catalogue.json not found; searched " + ", ".join(map(str, candidates)))
