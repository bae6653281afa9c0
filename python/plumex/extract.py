"""Computing a feature set on one image: a numpy vector, or named values."""

from __future__ import annotations

import os
import warnings

import numpy as np

from . import _libraries
from . import catalogue as _catalogue
from ._catalogue_rules import quoted
from .errors import CatalogueError, ComputationWarning, UnknownKeyError, UnsupportedImageError
from .featureset import FamilyRun, FeatureSet
from .images import HostImage, host_image


class Extractor:
    """Computes one feature set on image after image.

    The libraries are loaded once, and each entry's length is checked once
    against the catalogue, so that a stale catalogue is an error rather than
    a misnamed column.

    Parameters
    ----------
    feature_set : FeatureSet, optional
        What to compute; the default set unless given.

    Raises
    ------
    plumex.errors.CatalogueError
        The catalogue gives an entry another count than its library writes.
    plumex.errors.LibraryError
        A library the set needs cannot be loaded.
    """

    def __init__(self, feature_set: FeatureSet | None = None):
        self.feature_set = feature_set or FeatureSet.default()
        self.names = self.feature_set.names
        self._check_lengths()
        self._varrow = _VarrowPart(self.feature_set.families)

    def _check_lengths(self) -> None:
        for run in self.feature_set.families:
            try:
                length = _libraries.varrow().feature_length(run.family.key)
            except UnknownKeyError:
                path = _catalogue.load().path
                raise CatalogueError(f"{path} lists {quoted(run.family.key)}, which _VarrowLib does not know: the "
                                     "catalogue and the library do not match") from None
            _check_length(run.family, length)
        for entry in self.feature_set.descriptors:
            if entry.library == "_DunlinLib":
                _check_length(entry, _libraries.dunlin().descriptor_length(entry.export))
            elif entry.values_per_colour:
                per_colour = _kestrel_length(entry)
                if per_colour != entry.values_per_colour:
                    raise _mismatch(entry, f"{entry.values_per_colour} values per colour", per_colour)
            else:
                _check_length(entry, _kestrel_length(entry))

    def vector(self, image, errors: list[str] | None = None) -> np.ndarray:
        """All values of the set, in the order of `names`.

        Parameters
        ----------
        image : numpy.ndarray, str or os.PathLike
            A grey or colour array, or an image file.
        errors : list of str, optional
            Without it the first family or descriptor that refuses the image
            raises.  With a list, a refusing entry leaves NaN in its values
            and ``"<prefix>: message"`` is appended, so that one unsuitable
            entry does not lose the others.

        Returns
        -------
        numpy.ndarray
            float64, one value per name.

        Raises
        ------
        plumex.errors.ImageError
            The image cannot be taken (see ``plumex.host_image``).
        plumex.errors.UnsupportedImageError
            Without `errors`: an entry refuses this image.
        """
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
            except _REFUSALS as e:
                view[:] = np.nan
                errors.append(f"{what}: {e}")
        return position + count

    def series(self, image):
        """The values as a pandas Series indexed by name.

        Parameters
        ----------
        image : numpy.ndarray, str or os.PathLike
            As `vector` takes it.

        Returns
        -------
        pandas.Series

        Raises
        ------
        plumex.errors.ImageError, plumex.errors.UnsupportedImageError
            As `vector` without `errors`.
        """
        import pandas as pd

        return pd.Series(self.vector(image), index=self.names, name="value")

    def dict(self, image) -> dict[str, float]:
        """The values as a dict of name -> value.

        Parameters
        ----------
        image : numpy.ndarray, str or os.PathLike
            As `vector` takes it.

        Returns
        -------
        dict of str to float

        Raises
        ------
        plumex.errors.ImageError, plumex.errors.UnsupportedImageError
            As `vector` without `errors`.
        """
        return dict(zip(self.names, self.vector(image).tolist()))


class _VarrowPart:
    """The _VarrowLib families of a feature set as one library call per
    input (grey, colour) and first transform, each computing every transform
    of its chains once, with the values of the separate calls.  A call per
    first transform rather than per input: the imported image is not kept
    while other first transforms run (one plane less at the peak), and
    Ctrl-C is seen between the calls."""

    def __init__(self, runs):
        self.count = sum(run.family.count for run in runs)
        self._calls = []
        if not runs:
            return
        lib = _libraries.varrow()
        positions = np.cumsum([0] + [run.family.count for run in runs])
        groups: dict = {}
        for i, run in enumerate(runs):
            groups.setdefault((run.needs_colour, run.transform_keys[0]), []).append(i)
        for (colour, _), members in groups.items():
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


# What a family or descriptor raises when it cannot compute on an image: the
# libraries' refusals, invalid arguments and exhausted memory.  Unknown keys
# and a broken catalogue are not among them: they would fail every image.
_REFUSALS = (UnsupportedImageError, ValueError, MemoryError, RuntimeError)


def _mismatch(entry: _catalogue.Entry, what: str, library_length: int) -> CatalogueError:
    path = _catalogue.load().path
    return CatalogueError(f"{path} gives {quoted(entry.key)} {what}, {entry.library} writes {library_length}: "
                          "the catalogue and the library do not match")


def _check_length(entry: _catalogue.Entry, library_length: int) -> None:
    if library_length != entry.count:
        raise _mismatch(entry, f"{entry.count} values", library_length)


def _family(host: HostImage, run: FamilyRun, out: np.ndarray) -> None:
    t1, t2 = run.transform_keys
    colour = run.needs_colour
    _libraries.varrow().features(host.rgb8 if colour else host.grey, host.rows, host.cols, run.family.key, t1, t2,
                                 is_colour=colour, out=out)


def _buffer(host: HostImage, kind: str) -> np.ndarray:
    """The host buffer an entry's `input` names."""
    return {"grey": host.grey, "grey8": host.grey8, "colour": host.rgb8}[kind]


def _mask(host: HostImage, mask: _catalogue.Mask) -> np.ndarray:
    return (_buffer(host, mask.input) >= mask.minimum).astype(np.int32)


# Per _KestrelLib export: the arguments of its length query, and its call,
# from the entry's parameters (named as the export's arguments).
_KESTREL_LENGTHS = {
    "computeCSD": lambda p: ("computeCSD", p["descriptorSize"], 0),
    "computeSCD": lambda p: ("computeSCD", p["numberOfCoefficients"], 0),
    "computeCLD": lambda p: ("computeCLD", p["numberOfYCoeff"], p["numberOfCCoeff"]),
    "computeHTD": lambda p: ("computeHTD", p["fullLayer"], 0),
    "computeEHD": lambda p: ("computeEHD", 0, 0),
    "computeRSD": lambda p: ("computeRSD", 0, 0),
    # The length of one colour's values.
    "computeDCD": lambda p: ("returnDCD", 1, p["variance"]),
}

_KESTREL_CALLS = {
    "computeCSD": lambda k, host, e, pixels, out: k.csd(pixels, host.rows, host.cols, e.parameters["descriptorSize"],
                                                        out=out),
    "computeSCD": lambda k, host, e, pixels, out: k.scd(pixels, host.rows, host.cols,
                                                        e.parameters["numberOfCoefficients"], out=out),
    "computeCLD": lambda k, host, e, pixels, out: k.cld(pixels, host.rows, host.cols, e.parameters["numberOfYCoeff"],
                                                        e.parameters["numberOfCCoeff"], out=out),
    "computeEHD": lambda k, host, e, pixels, out: k.ehd(pixels, host.rows, host.cols, out=out),
    "computeHTD": lambda k, host, e, pixels, out: k.htd(pixels, host.rows, host.cols, bool(e.parameters["fullLayer"]),
                                                        out=out),
    "computeRSD": lambda k, host, e, pixels, out: k.rsd(pixels, _mask(host, e.mask), host.rows, host.cols, out=out),
    "computeDCD": lambda k, host, e, pixels, out: _dominant_colours(k, host, e, pixels, out),
}


def _kestrel_length(entry: _catalogue.Entry) -> int:
    return _libraries.kestrel().descriptor_length(*_KESTREL_LENGTHS[entry.export](entry.parameters))


def _descriptor(host: HostImage, entry: _catalogue.Entry, out: np.ndarray) -> None:
    pixels = _buffer(host, entry.input)
    if entry.library == "_DunlinLib":
        _libraries.dunlin().descriptor(entry.export, pixels, host.rows, host.cols, out=out)
    else:
        _KESTREL_CALLS[entry.export](_libraries.kestrel(), host, entry, pixels, out)


def _dominant_colours(k, host: HostImage, entry: _catalogue.Entry, pixels, out: np.ndarray) -> None:
    """Colour count, spatial coherency and the colour slots; the slots of
    colours the image does not have stay NaN."""
    p = entry.parameters
    result = k.dcd(pixels, host.rows, host.cols, normalize=bool(p["normalize"]), variance=bool(p["variance"]),
                   spatial=bool(p["spatial"]), bins=(p["bin1"], p["bin2"], p["bin3"]))
    out[:] = np.nan
    out[0] = result.colour_count
    out[1] = result.spatial_coherency
    per_colour = entry.values_per_colour
    for c in range(min(result.colour_count, entry.max_colours)):
        start = 2 + c * per_colour
        out[start:start + per_colour] = result.values[c * per_colour:(c + 1) * per_colour]


# ------------------------------------------------------------ one call each

_ERRORS_DOC = """errors : {"warn", "raise", "ignore"}, default "warn"
        What a family or descriptor that refuses the image does: "warn"
        leaves NaN in its values and issues a ``plumex.errors.ComputationWarning``
        naming it and its reason; "raise" raises its error; "ignore" leaves
        NaN without a word."""

_OUTPUT_DOC = """output : {"series", "dict", "numpy"}, default "series"
        A pandas Series indexed by name, a dict of name -> value, or a
        float64 numpy vector in the order of the names."""

_IMAGE_DOC = """image : numpy.ndarray, str or os.PathLike
        A 2-D grey or (rows, cols, 3 or 4) colour array, or an image file
        (read with ``plumex.read_image``, its first page)."""


def family(image, key: str, transform1: str = "", transform2: str = "", output: str = "series",
           errors: str = "warn"):
    """One _VarrowLib family, after up to two transforms, named by the catalogue.

    Parameters
    ----------
    {image}
    key : str
        The family's key ("Haralick Texture") or label ("haralick").
    transform1, transform2 : str, optional
        Transforms applied in this order, by key ("Fourier Transform"),
        first word ("Fourier") or label ("fourier"); "" for none.
    {output}
    {errors}

    Returns
    -------
    pandas.Series, dict or numpy.ndarray
        The family's values, as `output` asks.

    Raises
    ------
    plumex.errors.UnknownKeyError
        `key` or a transform is not in the catalogue.
    plumex.errors.ImageError
        The image cannot be taken (an empty array, an unreadable file, ...).
    plumex.errors.UnsupportedImageError
        With ``errors="raise"``: the family refuses this image.
    """
    cat = _catalogue.load()
    entry = cat.entry(key, "_VarrowLib")
    chain = tuple(t for t in (cat.transform(transform1), cat.transform(transform2)) if t.label)
    run = FamilyRun(entry, chain)
    return _shaped(Extractor(FeatureSet((run,), ())), image, output, errors, entry.names)


def descriptor(image, key: str, output: str = "series", errors: str = "warn"):
    """One _DunlinLib or _KestrelLib descriptor of the catalogue.

    Parameters
    ----------
    {image}
    key : str
        The descriptor's key ("extractEHD", "computeCSD_32") or label
        ("dunlin_ehd", "csd32").
    {output}
    {errors}

    Returns
    -------
    pandas.Series, dict or numpy.ndarray
        The descriptor's values, as `output` asks.

    Raises
    ------
    plumex.errors.UnknownKeyError
        `key` is not a descriptor of the catalogue.
    plumex.errors.ImageError
        The image cannot be taken.
    plumex.errors.UnsupportedImageError
        With ``errors="raise"``: the descriptor refuses this image.
    """
    entry = _catalogue.load().entry(key)
    if entry.library == "_VarrowLib":
        raise UnknownKeyError(f"{key!r} is a _VarrowLib family, not a descriptor; use plumex.family()")
    return _shaped(Extractor(FeatureSet((), (entry,))), image, output, errors, entry.names)


def features(image, feature_set: FeatureSet | str | None = None, output: str = "series", errors: str = "warn"):
    """Every value of a feature set, named "<family>(<transforms>).<value>"
    and "<descriptor>.<value>".

    Parameters
    ----------
    {image}
    feature_set : FeatureSet, str or os.PathLike, optional
        The set to compute, or a YAML or JSON file holding one; the default
        set (``FeatureSet.default()``) unless given.
    {output}
    {errors}

    Returns
    -------
    pandas.Series, dict or numpy.ndarray
        One value per name of the set, as `output` asks.

    Raises
    ------
    plumex.errors.FeatureSetError
        The feature set file cannot be read or used.
    plumex.errors.ImageError
        The image cannot be taken.
    plumex.errors.UnsupportedImageError
        With ``errors="raise"``: an entry refuses this image.
    """
    if isinstance(feature_set, (str, os.PathLike)):
        feature_set = FeatureSet.from_file(feature_set)
    extractor = Extractor(feature_set)
    return _shaped(extractor, image, output, errors, extractor.names)


for _function in (family, descriptor, features):
    if _function.__doc__:  # not under python3 -OO
        _function.__doc__ = _function.__doc__.format(image=_IMAGE_DOC, output=_OUTPUT_DOC, errors=_ERRORS_DOC)


def _shaped(extractor: Extractor, image, output: str, errors: str, names):
    if output not in ("series", "dict", "numpy"):
        raise ValueError(f"output is 'series', 'dict' or 'numpy', not {output!r}")
    if errors not in ("warn", "raise", "ignore"):
        raise ValueError(f"errors is 'warn', 'raise' or 'ignore', not {errors!r}")
    refusals: list[str] | None = None if errors == "raise" else []
    values = extractor.vector(image, refusals)
    if errors == "warn":
        for message in refusals:
            warnings.warn(message, ComputationWarning, stacklevel=3)
    if output == "numpy":
        return values
    if output == "dict":
        return dict(zip(names, values.tolist()))
    import pandas as pd

    return pd.Series(values, index=list(names), name="value")
