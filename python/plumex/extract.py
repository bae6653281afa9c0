"""Computing a feature set on one image: a numpy vector, or named values."""

from __future__ import annotations

import numpy as np

from . import _libraries
from . import catalogue as _catalogue
from .featureset import FamilyRun, FeatureSet
from .images import HostImage, host_image


class Extractor:
    """Computes one feature set on image after image.

    The libraries are loaded once, and each entry's length is checked once
    against the catalogue, so that a stale catalogue is an error rather than
    a misnamed column."""

    def __init__(self, feature_set: FeatureSet | None = None):
        self.feature_set = feature_set or FeatureSet.default()
        self.names = self.feature_set.names
        self._check_lengths()
        self._varrow = _VarrowPart(self.feature_set.families)

    def _check_lengths(self) -> None:
        for run in self.feature_set.families:
            _check_length(run.family, _libraries.varrow().feature_length(run.family.key))
        for entry in self.feature_set.descriptors:
            if entry.library == "_DunlinLib":
                _check_length(entry, _libraries.dunlin().descriptor_length(entry.key))
            elif entry.values_per_colour:
                per_colour = _libraries.kestrel().descriptor_length(entry.length_name, 1, 1)
                _check_length(entry, 2 + per_colour * entry.max_colours)
            else:
                _check_length(entry, _libraries.kestrel().descriptor_length(entry.length_name, *entry.length_arguments))

    def vector(self, image, errors: list[str] | None = None) -> np.ndarray:
        """All values of the set, in the order of `names`.

        Without `errors` the first failure raises.  With a list, a failing
        family or descriptor leaves NaN in its values and its message is
        appended, so that one unsuitable entry does not lose the others."""
        host = host_image(image)
        out = np.full(len(self.names), np.nan)
        for run, position in self._varrow.compute(host, out):
            # A family that failed in the set is computed alone, which gives
            # its own message (or, had memory run short only then, its values).
            self._fill(out, position, run.family.count, errors, run.prefix,
                       lambda view, run=run: _family(host, run, view))
        position = self._varrow.count
        for entry in self.feature_set.descriptors:
            position = self._fill(out, position, entry.count, errors, entry.label,
                                  lambda view, entry=entry: _descriptor(host, entry, view))
        return out

    @staticmethod
    def _fill(out, position, count, errors, what, compute) -> int:
        view = out[position:position + count]
        if errors is None:
            compute(view)
        else:
            try:
                compute(view)
            except (ValueError, MemoryError, KeyError, RuntimeError) as e:
                view[:] = np.nan
                errors.append(f"{what}: {_message(e)}")
        return position + count

    def series(self, image):
        import pandas as pd

        return pd.Series(self.vector(image), index=self.names, name="value")

    def dict(self, image) -> dict[str, float]:
        return dict(zip(self.names, self.vector(image).tolist()))


class _VarrowPart:
    """The _VarrowLib families of a feature set as one library call per
    input (grey, colour): each image is imported once per input and every
    transform chain computed once, with the values of the separate calls."""

    def __init__(self, runs):
        self.count = sum(run.family.count for run in runs)
        self._calls = []
        if not runs:
            return
        lib = _libraries.varrow()
        positions = np.cumsum([0] + [run.family.count for run in runs])
        for colour in (False, True):
            members = [i for i, run in enumerate(runs) if run.needs_colour == colour]
            if not members:
                continue
            requests = lib.requests([(runs[i].family.key, *runs[i].transform_keys) for i in members])
            # Where each value of the call goes in the set's vector.
            index = np.concatenate([np.arange(positions[i], positions[i + 1]) for i in members])
            self._calls.append((colour, requests, index, [(runs[i], int(positions[i])) for i in members]))

    def compute(self, host: HostImage, out: np.ndarray) -> list:
        """Fills the families' part of out; the (run, position) of every
        family that failed, in the set's order."""
        lib = _libraries.varrow()
        failed = []
        for colour, requests, index, members in self._calls:
            values, statuses = lib.feature_set(host.rgb8 if colour else host.grey, host.rows, host.cols, requests,
                                               is_colour=colour)
            out[index] = values
            failed.extend(member for member, status in zip(members, statuses) if status != 0)
        return sorted(failed, key=lambda member: member[1])


def _message(error: Exception) -> str:
    return str(error.args[0]) if isinstance(error, KeyError) and error.args else str(error)


def _check_length(entry: _catalogue.Entry, library_length: int) -> None:
    if library_length != entry.count:
        raise RuntimeError(f"the catalogue gives {entry.key!r} {entry.count} values, the library writes "
                           f"{library_length}: catalogue and library do not match")


def _family(host: HostImage, run: FamilyRun, out: np.ndarray) -> None:
    t1, t2 = run.transform_keys
    colour = run.needs_colour
    _libraries.varrow().features(host.rgb8 if colour else host.grey, host.rows, host.cols, run.family.key, t1, t2,
                                 is_colour=colour, out=out)


def _descriptor(host: HostImage, entry: _catalogue.Entry, out: np.ndarray) -> None:
    p = entry.parameters
    if entry.library == "_DunlinLib":
        _libraries.dunlin().descriptor(entry.key, host.grey, host.rows, host.cols, out=out)
        return
    k = _libraries.kestrel()
    export = entry.length_name
    if export == "computeCSD":
        k.csd(host.rgb8, host.rows, host.cols, p["descriptorSize"], out=out)
    elif export == "computeSCD":
        k.scd(host.rgb8, host.rows, host.cols, p["numberOfCoefficients"], out=out)
    elif export == "computeCLD":
        k.cld(host.rgb8, host.rows, host.cols, p["numberOfYCoeff"], p["numberOfCCoeff"], out=out)
    elif export == "computeEHD":
        k.ehd(host.rgb8, host.rows, host.cols, out=out)
    elif export == "computeHTD":
        k.htd(host.grey8, host.rows, host.cols, bool(p["fullLayer"]), out=out)
    elif export == "computeRSD":
        k.rsd(host.rgb8, (host.grey8 >= 128).astype(np.int32), host.rows, host.cols, out=out)
    elif export == "returnDCD":
        _dominant_colours(k, host, entry, out)
    else:
        raise KeyError(f"no call known for {entry.key!r}")


def _dominant_colours(k, host: HostImage, entry: _catalogue.Entry, out: np.ndarray) -> None:
    """Colour count, spatial coherency and 8 colour slots; the slots of
    colours the image does not have stay NaN."""
    p = entry.parameters
    result = k.dcd(host.rgb8, host.rows, host.cols, normalize=bool(p["normalize"]), variance=bool(p["variance"]),
                   spatial=bool(p["spatial"]), bins=(p["bin1"], p["bin2"], p["bin3"]))
    out[:] = np.nan
    out[0] = result.colour_count
    out[1] = result.spatial_coherency
    per_colour = 7 if p["variance"] else 4
    for c in range(min(result.colour_count, entry.max_colours)):
        start = 2 + c * entry.values_per_colour
        out[start:start + per_colour] = result.values[c * per_colour:(c + 1) * per_colour]


# ------------------------------------------------------------ one call each

def family(image, key: str, transform1: str = "", transform2: str = "", output: str = "series"):
    """One _VarrowLib family by key or label, after up to two transforms,
    named by the catalogue.  `output` is "series", "dict" or "numpy"."""
    cat = _catalogue.load()
    entry = cat.entry(key, "_VarrowLib")
    chain = tuple(t for t in (cat.transform(transform1), cat.transform(transform2)) if t.label)
    run = FamilyRun(entry, chain)
    return _shaped(Extractor(FeatureSet((run,), ())), image, output, entry.names)


def descriptor(image, key: str, output: str = "series"):
    """One _DunlinLib or _KestrelLib catalogue entry ("extractEHD",
    "computeCSD_32", ...)."""
    entry = _catalogue.load().entry(key)
    if entry.library == "_VarrowLib":
        raise ValueError(f"{key!r} is a _VarrowLib family; use family()")
    return _shaped(Extractor(FeatureSet((), (entry,))), image, output, entry.names)


def features(image, feature_set: FeatureSet | str | None = None, output: str = "series"):
    """Every value of a feature set (the default one unless given, or a
    YAML/JSON file path), named "<family>(<transforms>).<value>"."""
    if isinstance(feature_set, str) or hasattr(feature_set, "__fspath__"):
        feature_set = FeatureSet.from_file(feature_set)
    extractor = Extractor(feature_set)
    return _shaped(extractor, image, output, extractor.names)


def _shaped(extractor: Extractor, image, output: str, names):
    values = extractor.vector(image)
    if output == "numpy":
        return values
    if output == "dict":
        return dict(zip(names, values.tolist()))
    if output == "series":
        import pandas as pd

        return pd.Series(values, index=list(names), name="value")
    raise ValueError(f"output is 'series', 'dict' or 'numpy', not {output!r}")
