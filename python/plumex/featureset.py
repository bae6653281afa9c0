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
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from pathlib import Path

from . import catalogue as _catalogue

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

COLOUR_TRANSFORMS = ("Color Transform", "Hue Transform")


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
        """Colour transforms and the colour histogram read the RGB buffer."""
        return self.family.input == "colour" or (bool(self.chain) and self.chain[0].key in COLOUR_TRANSFORMS)


@dataclass(frozen=True)
class FeatureSet:
    families: tuple[FamilyRun, ...]
    descriptors: tuple[_catalogue.Entry, ...]

    def __post_init__(self):
        # A family under one chain twice, or a descriptor twice, would give
        # a table two columns of one name.
        seen = set()
        for what in [run.prefix for run in self.families] + [entry.label for entry in self.descriptors]:
            if what in seen:
                raise ValueError(f"the feature set names {what} twice")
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
        cat = catalogue or _catalogue.load()
        empty = ()
        singles = [(cat.transform(k),) for k in SINGLE_TRANSFORMS]
        doubles = [tuple(cat.transform(k) for k in chain) for chain in DEFAULT_CHAINS]
        runs = []
        for family in cat.families:
            chains = [empty] if family.input == "colour" else [empty, *singles, *doubles]
            runs.extend(FamilyRun(family, chain) for chain in chains)
        return cls(tuple(runs), tuple(cat.descriptors))

    @classmethod
    def from_mapping(cls, document: dict, catalogue: _catalogue.Catalogue | None = None) -> "FeatureSet":
        cat = catalogue or _catalogue.load()
        if not isinstance(document, dict):
            raise ValueError("a feature set is a mapping with 'families' and 'descriptors'")
        unknown = set(document) - {"families", "descriptors"}
        if unknown:
            raise ValueError(f"unknown feature set sections: {', '.join(sorted(unknown))}")
        runs = []
        for item in document.get("families") or []:
            runs.extend(_family_runs(item, cat))
        descriptors = []
        for key in document.get("descriptors") or []:
            if key == "all":
                descriptors.extend(cat.descriptors)
            else:
                entry = cat.entry(key)
                if entry.library == "_VarrowLib":
                    raise ValueError(f"{key!r} is a family; list it under 'families'")
                descriptors.append(entry)
        return cls(tuple(runs), tuple(dict.fromkeys(descriptors)))

    @classmethod
    def from_file(cls, path, catalogue: _catalogue.Catalogue | None = None) -> "FeatureSet":
        """A set from a YAML (.yaml, .yml) or JSON file."""
        path = Path(path)
        text = path.read_text(encoding="utf-8")
        if path.suffix.lower() in (".yaml", ".yml"):
            import yaml

            document = yaml.safe_load(text)
        else:
            document = json.loads(text)
        try:
            return cls.from_mapping(document, catalogue)
        except (KeyError, ValueError) as e:
            raise ValueError(f"{path}: {e.args[0] if e.args else e}") from e


def _family_runs(item, cat: _catalogue.Catalogue) -> list[FamilyRun]:
    if isinstance(item, str):
        item = {"family": item}
    if not isinstance(item, dict) or "family" not in item:
        raise ValueError(f"a family item names its 'family', got {item!r}")
    families = cat.families if item["family"] == "all" else [cat.entry(item["family"], "_VarrowLib")]
    chains = item.get("chains", [[]])
    if not isinstance(chains, list):
        raise ValueError(f"'chains' of {item['family']!r} is a list of transform lists")
    parsed = []
    for chain in chains:
        if isinstance(chain, str):
            chain = [chain]
        transforms = tuple(t for t in (cat.transform(k) for k in chain) if t.label)
        if len(transforms) > 2:
            raise ValueError(f"a chain has at most two transforms, got {chain!r}")
        parsed.append(transforms)
    return [FamilyRun(f, chain) for f in families for chain in parsed]
