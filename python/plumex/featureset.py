"""Feature sets: which families run under which transform chains, and which
descriptors with which parameters.

The default set (``FeatureSet.default()``) runs

* every _VarrowLib family on the image itself and after each single
  transform (Fourier, Chebyshev, wavelet, edge, colour, hue), except the
  colour histogram, which needs the untransformed colour plane and runs on
  the image itself only;
* every grey family after each of the two-transform chains of
  ``DEFAULT_CHAINS`` (the first named transform applied first);
* every _DunlinLib and _KestrelLib entry of the catalogue, with the
  parameters the catalogue gives it.

Every image goes through every chain, so that the columns of a table do not
depend on its images: a grey image reaches the colour and hue transforms
and the colour histogram as RGB with three equal channels.

A user-defined set is a small YAML or JSON file::

    families:
      - family: Haralick Texture        # a key or a label ("haralick"), or "all"
        chains: [[], [Fourier], [Fourier, Wavelet]]   # [] is the image itself
      - family: zernike                 # no chains: the image itself
    descriptors: [extractEHD, computeCSD_32]           # catalogue keys, or "all"

A chain names up to two transforms by key ("Fourier Transform"), first word
("Fourier") or label ("fourier").

Files are read as plain data: at most 1 MiB, nested at most 32 levels, YAML
without tags, anchors or aliases (which could make a small file expand to
gigabytes).  Any mistake is a ``plumex.errors.FeatureSetError`` naming the
file.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from pathlib import Path

from . import catalogue as _catalogue
from ._catalogue_rules import nesting_depth
from .errors import CatalogueError, FeatureSetError, UnknownKeyError

MAX_FILE_BYTES = 2**20
MAX_DEPTH = 32

SINGLE_TRANSFORMS = ("Fourier Transform", "Chebyshev Transform", "Wavelet Transform", "Edge Transform",
                     "Color Transform", "Hue Transform")

DEFAULT_CHAINS = (
    ("Fourier Transform", "Chebyshev Transform"),
    ("Fourier Transform", "Wavelet Transform"),
    ("Chebyshev Transform", "Fourier Transform"),
    ("Wavelet Transform", "Fourier Transform"),
    ("Edge Transform", "Fourier Transform"),
    ("Edge Transform", "Wavelet Transform"),
)

@dataclass(frozen=True)
class FamilyRun:
    """One family after a chain of zero, one or two transforms."""

    family: _catalogue.Entry
    chain: tuple[_catalogue.Transform, ...]

    @property
    def prefix(self) -> str:
        """The column prefix: ``haralick``, ``haralick(fourier)``,
        ``haralick(wavelet(fourier))`` for Fourier applied first."""
        inner = ""
        for t in self.chain:
            inner = f"{t.label}({inner})" if inner else t.label
        return f"{self.family.label}({inner})" if inner else self.family.label

    @property
    def transform_keys(self) -> tuple[str, str]:
        keys = [t.key for t in self.chain] + [_catalogue.EMPTY_TRANSFORM] * (2 - len(self.chain))
        return keys[0], keys[1]

    @property
    def needs_colour(self) -> bool:
        """A colour family, or a chain whose first transform takes colour,
        reads the RGB buffer (the catalogue's `input`); anything else the
        grey one."""
        return self.family.input == "colour" or (bool(self.chain) and self.chain[0].input == "colour")


@dataclass(frozen=True)
class FeatureSet:
    """Families under transform chains, and descriptors, in column order."""

    families: tuple[FamilyRun, ...]
    descriptors: tuple[_catalogue.Entry, ...]

    def __post_init__(self):
        # A family under one chain twice, or a descriptor twice, would give
        # a table two columns of one name.
        seen = set()
        for what in [run.prefix for run in self.families] + [entry.label for entry in self.descriptors]:
            if what in seen:
                raise FeatureSetError(f"the feature set names {what} twice")
            seen.add(what)

    @property
    def names(self) -> list[str]:
        """One column name per value, in the order of the feature vector."""
        names = [f"{run.prefix}.{n}" for run in self.families for n in run.family.names]
        names += [f"{d.label}.{n}" for d in self.descriptors for n in d.names]
        return names

    @property
    def count(self) -> int:
        return sum(r.family.count for r in self.families) + sum(d.count for d in self.descriptors)

    @classmethod
    def default(cls, catalogue: _catalogue.Catalogue | None = None) -> "FeatureSet":
        """The default set (module documentation).

        Parameters
        ----------
        catalogue : Catalogue, optional
            The catalogue to take the entries from; ``plumex.load_catalogue()``
            unless given.

        Returns
        -------
        FeatureSet

        Raises
        ------
        plumex.errors.CatalogueError
            The catalogue cannot be read or is not valid.
        """
        cat = catalogue or _catalogue.load()
        empty = ()
        missing = [k for k in SINGLE_TRANSFORMS if k not in cat.transforms]
        if missing and cat.families:
            raise CatalogueError(f"{cat.path} does not list the transform {missing[0]!r}, which the default "
                                 "feature set runs")
        singles = [(cat.transforms[k],) for k in SINGLE_TRANSFORMS if k in cat.transforms]
        doubles = [tuple(cat.transforms[k] for k in chain) for chain in DEFAULT_CHAINS
                   if all(k in cat.transforms for k in chain)]
        runs = []
        for family in cat.families:
            chains = [empty] if family.input == "colour" else [empty, *singles, *doubles]
            runs.extend(FamilyRun(family, chain) for chain in chains)
        return cls(tuple(runs), tuple(cat.descriptors))

    @classmethod
    def from_mapping(cls, document, catalogue: _catalogue.Catalogue | None = None) -> "FeatureSet":
        """A set from the mapping a feature set file holds.

        Parameters
        ----------
        document : dict
            ``{"families": [...], "descriptors": [...]}`` (module documentation).
        catalogue : Catalogue, optional
            The catalogue to look names up in; ``plumex.load_catalogue()``
            unless given.

        Returns
        -------
        FeatureSet

        Raises
        ------
        plumex.errors.FeatureSetError
            The mapping is not a feature set, or names an unknown family,
            transform or descriptor.
        """
        cat = catalogue or _catalogue.load()
        try:
            return cls._from_mapping(document, cat)
        except UnknownKeyError as e:
            raise FeatureSetError(str(e)) from None

    @classmethod
    def _from_mapping(cls, document, cat: _catalogue.Catalogue) -> "FeatureSet":
        if not isinstance(document, dict):
            raise FeatureSetError("a feature set is a mapping with 'families' and 'descriptors'")
        unknown = [str(k) for k in document if k not in ("families", "descriptors")]
        if unknown:
            raise FeatureSetError(f"unknown feature set sections: {', '.join(sorted(unknown))}")
        runs = []
        for item in _list(document, "families"):
            runs.extend(_family_runs(item, cat))
        descriptors = []
        for key in _list(document, "descriptors"):
            if not isinstance(key, str):
                raise FeatureSetError(f"a descriptor is named by a string, got {_shown(key)}")
            if key == "all":
                descriptors.extend(cat.descriptors)
            else:
                entry = cat.entry(key)
                if entry.library == "_VarrowLib":
                    raise FeatureSetError(f"{key!r} is a family; list it under 'families'")
                descriptors.append(entry)
        return cls(tuple(runs), tuple(dict.fromkeys(descriptors)))

    @classmethod
    def from_file(cls, path, catalogue: _catalogue.Catalogue | None = None) -> "FeatureSet":
        """A set from a YAML (.yaml, .yml) or JSON file.

        Parameters
        ----------
        path : str or os.PathLike
            The file.
        catalogue : Catalogue, optional
            The catalogue to look names up in.

        Returns
        -------
        FeatureSet

        Raises
        ------
        plumex.errors.FeatureSetError
            The file cannot be read, is not plain YAML or JSON within the
            limits of the module documentation, or is not a feature set; the
            message starts with the file's path.
        """
        path = Path(path)
        try:
            document = _read_document(path)
            return cls.from_mapping(document, catalogue)
        except FeatureSetError as e:
            raise FeatureSetError(f"{path}: {e}") from None


def _shown(value) -> str:
    """A value in a message, cut short: it came from a file."""
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _list(document: dict, section: str) -> list:
    items = document.get(section) or []
    if not isinstance(items, list):
        raise FeatureSetError(f"'{section}' is a list, got {_shown(items)}")
    return items


def _read_document(path: Path):
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_FILE_BYTES + 1)
    except OSError as e:
        raise FeatureSetError(f"cannot read the file ({e.strerror or e})") from None
    if len(data) > MAX_FILE_BYTES:
        raise FeatureSetError(f"larger than {MAX_FILE_BYTES // 2**20} MiB, not a feature set")
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError:
        raise FeatureSetError("not UTF-8 text") from None
    if path.suffix.lower() in (".yaml", ".yml"):
        return _plain_yaml(text)
    if nesting_depth(text) > MAX_DEPTH:
        raise FeatureSetError(f"nested deeper than {MAX_DEPTH} levels")
    try:
        return json.loads(text, parse_constant=_not_json)
    except ValueError as e:
        raise FeatureSetError(f"not valid JSON ({e})") from None


def _not_json(name: str):
    raise ValueError(f"{name} is not a JSON value")


def _plain_yaml(text: str):
    """The data of a YAML text without tags, anchors or aliases, nested at
    most MAX_DEPTH levels; refused before anything is built from it."""
    import yaml

    class PlainLoader(yaml.SafeLoader):
        depth = 0

        def compose_node(self, parent, index):
            event = self.peek_event()
            if isinstance(event, yaml.AliasEvent) or getattr(event, "anchor", None):
                raise FeatureSetError(f"line {event.start_mark.line + 1}: YAML anchors and aliases are not taken")
            if getattr(event, "tag", None) is not None:
                raise FeatureSetError(f"line {event.start_mark.line + 1}: YAML tags are not taken")
            self.depth += 1
            if self.depth > MAX_DEPTH:
                raise FeatureSetError(f"line {event.start_mark.line + 1}: nested deeper than {MAX_DEPTH} levels")
            try:
                return super().compose_node(parent, index)
            finally:
                self.depth -= 1

    try:
        return yaml.load(text, Loader=PlainLoader)  # noqa: S506 - a SafeLoader that refuses more
    except yaml.YAMLError as e:
        mark = getattr(e, "problem_mark", None)
        where = f"line {mark.line + 1}: " if mark is not None else ""
        raise FeatureSetError(f"not valid YAML ({where}{getattr(e, 'problem', None) or 'syntax error'})") from None


def _family_runs(item, cat: _catalogue.Catalogue) -> list[FamilyRun]:
    if isinstance(item, str):
        item = {"family": item}
    if not isinstance(item, dict) or "family" not in item or not isinstance(item["family"], str):
        raise FeatureSetError(f"a family item names its 'family' by a string, got {_shown(item)}")
    unknown = [str(k) for k in item if k not in ("family", "chains")]
    if unknown:
        raise FeatureSetError(f"unknown fields of the family item {item['family']!r}: {', '.join(sorted(unknown))}")
    families = cat.families if item["family"] == "all" else [cat.entry(item["family"], "_VarrowLib")]
    chains = item.get("chains", [[]])
    if not isinstance(chains, list):
        raise FeatureSetError(f"'chains' of {item['family']!r} is a list of transform lists")
    parsed = []
    for chain in chains:
        if isinstance(chain, str):
            chain = [chain]
        if not isinstance(chain, list) or not all(isinstance(k, str) for k in chain):
            raise FeatureSetError(f"a chain is a list of transform names, got {_shown(chain)}")
        transforms = tuple(t for t in (cat.transform(k) for k in chain) if t.label)
        if len(transforms) > 2:
            raise FeatureSetError(f"a chain has at most two transforms, got {chain!r}")
        parsed.append(transforms)
    return [FamilyRun(f, chain) for f in families for chain in parsed]
