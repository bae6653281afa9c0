"""The catalogue of every value the libraries write: keys, counts, names,
and how each family and descriptor is called.

One JSON file (``catalogue/catalogue.json`` in the source tree) is the single
source of these names and calls for the Python package, the command-line
host and the reference page ``docs/features.md``; a catalogue that breaks the
rules of ``catalogue/catalogue.schema.json`` is refused with
:class:`plumex.errors.CatalogueError`.
"""

from __future__ import annotations

import functools
import os
from dataclasses import dataclass, field
from pathlib import Path

from . import _catalogue_rules
from ._install import installed_prefixes
from .errors import CatalogueError, UnknownKeyError

CATALOGUE_VARIABLE = "PLUMEX_CATALOGUE"
EMPTY_TRANSFORM = "Empty Transform"


@dataclass(frozen=True)
class Mask:
    """The region a descriptor receives: pixels whose `input` buffer value
    is at least `minimum` (1), the others (0)."""

    input: str
    minimum: int


@dataclass(frozen=True)
class Entry:
    """One family or descriptor with the export and parameters it is called
    with and the host buffer it receives (`input`: "grey", "grey8" or
    "colour")."""

    library: str
    key: str
    label: str
    input: str
    count: int
    meaning: str
    names: tuple[str, ...]
    export: str = ""
    parameters: dict = field(default_factory=dict, hash=False, compare=False)
    mask: Mask | None = None
    values_per_colour: int = 0
    max_colours: int = 0


@dataclass(frozen=True)
class Transform:
    """One _VarrowLib transform; `input` is "any", "grey" or "colour"."""

    key: str
    label: str
    input: str
    meaning: str


def _entry(library: str, e: dict) -> Entry:
    mask = e.get("mask")
    return Entry(library=library, key=e["key"], label=e["label"], input=e["input"], count=e["count"],
                 meaning=e["meaning"], names=tuple(e["names"]), export=e.get("export", ""),
                 parameters=dict(e.get("parameters", {})),
                 mask=Mask(mask["input"], mask["minimum"]) if mask else None,
                 values_per_colour=e.get("values_per_colour", 0), max_colours=e.get("max_colours", 0))


class Catalogue:
    """The parsed catalogue, with lookups by key and by label.

    Parameters
    ----------
    document : dict
        The catalogue's JSON document, already checked (``load`` checks it).
    path : pathlib.Path, optional
        The file it was read from.
    """

    def __init__(self, document: dict, path: Path | None = None):
        self.path = path
        self.entries: dict[str, Entry] = {}
        self.transforms: dict[str, Transform] = {}
        for lib in document["libraries"]:
            for t in lib.get("transforms", []):
                self.transforms[t["key"]] = Transform(t["key"], t["label"], t["input"], t["meaning"])
            for e in lib["entries"]:
                self.entries[e["key"]] = _entry(lib["library"], e)

    def of_library(self, library: str) -> list[Entry]:
        """The entries of one library, in catalogue order.

        Parameters
        ----------
        library : str
            "_VarrowLib", "_DunlinLib" or "_KestrelLib".

        Returns
        -------
        list of Entry
            Empty for a library the catalogue does not list.
        """
        return [e for e in self.entries.values() if e.library == library]

    @property
    def families(self) -> list[Entry]:
        """The _VarrowLib families."""
        return self.of_library("_VarrowLib")

    @property
    def descriptors(self) -> list[Entry]:
        """The _DunlinLib and _KestrelLib descriptors."""
        return [e for e in self.entries.values() if e.library != "_VarrowLib"]

    def entry(self, key_or_label: str, library: str | None = None) -> Entry:
        """The entry of a key or a label.

        Parameters
        ----------
        key_or_label : str
            A key ("Haralick Texture", "computeCSD_32") or a label ("haralick").
        library : str, optional
            Look in this library only.

        Returns
        -------
        Entry

        Raises
        ------
        plumex.errors.UnknownKeyError
            No entry has this key or label; the message lists the valid keys.
        """
        candidates = self.of_library(library) if library else list(self.entries.values())
        for e in candidates:
            if key_or_label in (e.key, e.label):
                return e
        what = {"_VarrowLib": "family", None: "family or descriptor"}.get(library, "descriptor")
        valid = ", ".join(repr(e.key) for e in candidates)
        raise UnknownKeyError(f"unknown {what} {key_or_label!r}; valid keys: {valid}")

    def transform(self, key_or_label: str) -> Transform:
        """A transform by key ("Fourier Transform"), label ("fourier") or
        its first word ("Fourier"); "", "empty" and "none" mean none.

        Parameters
        ----------
        key_or_label : str

        Returns
        -------
        Transform
            "Empty Transform" for no transform.

        Raises
        ------
        plumex.errors.UnknownKeyError
            No transform has this name; the message lists the valid ones.
        """
        if not isinstance(key_or_label, str):
            raise UnknownKeyError(f"a transform is named by a str, not {type(key_or_label).__name__}")
        for t in self.transforms.values():
            if key_or_label in (t.key, t.label, t.key.split()[0]) or (
                    not t.label and key_or_label.lower() in ("", "empty", "none")):
                return t
        valid = ", ".join(repr(t.key) for t in self.transforms.values())
        raise UnknownKeyError(f"unknown transform {key_or_label!r}; valid transforms: {valid}")


def _candidate_paths() -> list[Path]:
    """The copy inside a wheel's package, the source tree's catalogue, then
    the copies of installed prefixes, the nearest prefix first."""
    here = Path(__file__).resolve().parent
    paths = [here / "catalogue.json", here.parent.parent / "catalogue" / "catalogue.json"]
    for prefix in installed_prefixes():
        # share/feature_suite is where an installation puts it for every tool;
        # share/plumex is where installations of earlier versions did.
        paths += [prefix / "share" / "feature_suite" / "catalogue.json", prefix / "share" / "plumex" / "catalogue.json"]
    return paths


def _read(path: Path) -> bytes:
    try:
        with open(path, "rb") as f:
            return f.read(_catalogue_rules.MAX_BYTES + 1)
    except OSError:
        raise CatalogueError(f"cannot read the feature catalogue {path}") from None


@functools.lru_cache(maxsize=None)
def load(path: str | None = None) -> Catalogue:
    """The catalogue, read and checked once per process.

    Parameters
    ----------
    path : str, optional
        The file to read; by default the one ``PLUMEX_CATALOGUE`` names, or
        else the source tree's catalogue or an installed one, the first that
        exists.

    Returns
    -------
    Catalogue

    Raises
    ------
    plumex.errors.CatalogueError
        The file cannot be read, is not JSON or breaks a rule of the schema.
    """
    if path or os.environ.get(CATALOGUE_VARIABLE):
        # A catalogue asked for by name is that one or none.
        candidate = Path(path or os.environ[CATALOGUE_VARIABLE])
    else:
        searched = _candidate_paths()
        candidate = next((p for p in searched if p.is_file()), None)
        if candidate is None:
            raise CatalogueError("catalogue.json not found; searched " + ", ".join(map(str, searched)))
    return Catalogue(_catalogue_rules.parse(_read(candidate), str(candidate)), candidate)
