"""What a valid catalogue is, checked before anything is computed with it.

``catalogue/catalogue.schema.json`` states the same rules; featurize
(``tools/featurize/catalogue.cpp``) checks them in the same order and words
its messages alike, so that both hosts refuse a catalogue with the same
line.  Strings in messages are quoted as JSON quotes them: one line, whatever
the catalogue holds.
"""

from __future__ import annotations

import json
import re
from dataclasses import dataclass

from .errors import CatalogueError

FORMAT_VERSION = 2
MAX_BYTES = 16 * 2**20
MAX_DEPTH = 16
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

_NAME = re.compile(r"[a-z][a-z0-9_]*")
_NAME_RULE = "is not a name of lower-case letters, digits and _ that starts with a letter"


@dataclass(frozen=True)
class Export:
    """A descriptor export as the hosts call it: its library, the host
    buffers it may receive, its parameters in argument order (each a count or
    a 0/1 switch), and whether it takes a mask or reads colour slots."""

    library: str
    inputs: tuple[str, ...]
    parameters: tuple[tuple[str, str], ...] = ()
    mask: bool = False
    colour_slots: bool = False


_COUNT, _SWITCH = "count", "switch"

EXPORTS = {
    "extractEHD": Export("_DunlinLib", ("grey", "grey8")),
    "extractHTD": Export("_DunlinLib", ("grey", "grey8")),
    "computeCSD": Export("_KestrelLib", ("colour",), (("descriptorSize", _COUNT),)),
    "computeSCD": Export("_KestrelLib", ("colour",), (("numberOfCoefficients", _COUNT),)),
    "computeCLD": Export("_KestrelLib", ("colour",), (("numberOfYCoeff", _COUNT), ("numberOfCCoeff", _COUNT))),
    "computeEHD": Export("_KestrelLib", ("colour",)),
    "computeHTD": Export("_KestrelLib", ("grey", "grey8"), (("fullLayer", _SWITCH),)),
    "computeRSD": Export("_KestrelLib", ("colour",), mask=True),
    "computeDCD": Export("_KestrelLib", ("colour",),
                         (("normalize", _SWITCH), ("variance", _SWITCH), ("spatial", _SWITCH), ("bin1", _COUNT),
                          ("bin2", _COUNT), ("bin3", _COUNT)), colour_slots=True),
}

LIBRARIES = ("_VarrowLib", "_DunlinLib", "_KestrelLib")
TRANSFORM_INPUTS = ("any", "grey", "colour")
FAMILY_INPUTS = ("grey", "colour")
MASK_INPUTS = ("grey", "grey8")


def quoted(text: str) -> str:
    """A string as JSON writes it, as featurize quotes it too."""
    return json.dumps(text, ensure_ascii=False)


def _choices(values) -> str:
    return ", ".join(quoted(v) for v in values)


class _Checker:
    def __init__(self, path: str):
        self.path = path
        self.keys: set[str] = set()
        self.transform_keys: set[str] = set()
        self.labels: dict[str, str] = {}

    def fail(self, message: str):
        raise CatalogueError(f"{self.path}: {message}")

    def object(self, value, where: str) -> dict:
        if not isinstance(value, dict):
            self.fail(f"{where} must be an object")
        return value

    def field(self, obj: dict, name: str, where: str, kind: str, low: int = INT32_MIN, high: int = INT32_MAX):
        if name not in obj:
            self.fail(f"{where} lacks {quoted(name)}")
        value = obj[name]
        if kind == "string" and not isinstance(value, str):
            self.fail(f"{where}: {quoted(name)} must be a string")
        if kind == "list" and not isinstance(value, list):
            self.fail(f"{where}: {quoted(name)} must be a list")
        if kind == "integer" and not (isinstance(value, int) and not isinstance(value, bool) and low <= value <= high):
            self.fail(f"{where}: {quoted(name)} must be an integer from {low} to {high}")
        return value

    def only(self, obj: dict, allowed, where: str) -> None:
        for name in sorted(obj):
            if name not in allowed:
                self.fail(f"{where}: unknown field {quoted(name)}")

    def label(self, label: str, owner: str, may_be_empty: bool = False) -> None:
        if not (label == "" and may_be_empty) and not _NAME.fullmatch(label):
            self.fail(f"{quoted(owner)}: the label {quoted(label)} {_NAME_RULE}")
        if label in self.labels:
            self.fail(f"the label {quoted(label)} of {quoted(owner)} is also the label of "
                      f"{quoted(self.labels[label])}")
        self.labels[label] = owner

    def input(self, obj: dict, owner: str, allowed) -> None:
        value = self.field(obj, "input", owner, "string")
        if value not in allowed:
            self.fail(f"{owner}: input {quoted(value)} is not one of {_choices(allowed)}")

    # ---------------------------------------------------------------- parts

    def catalogue(self, document) -> None:
        self.object(document, "the catalogue")
        version = self.field(document, "format_version", "the catalogue", "integer")
        if version != FORMAT_VERSION:
            self.fail(f"catalogue format {version}, this program reads format {FORMAT_VERSION}")
        self.only(document, ("$schema", "about", "format_version", "libraries"), "the catalogue")
        for name in ("$schema", "about"):
            if name in document:
                self.field(document, name, "the catalogue", "string")
        seen = set()
        for i, library in enumerate(self.field(document, "libraries", "the catalogue", "list")):
            name = self.library(library, f"libraries[{i}]")
            if name in seen:
                self.fail(f"the library {quoted(name)} appears twice")
            seen.add(name)

    def library(self, library, where: str) -> str:
        self.object(library, where)
        name = self.field(library, "library", where, "string")
        if name not in LIBRARIES:
            self.fail(f"{where}: unknown library {quoted(name)} (known: {', '.join(LIBRARIES)})")
        varrow = name == "_VarrowLib"
        self.only(library, ("library", "entries") + (("transforms",) if varrow else ()), name)
        if varrow:
            for i, transform in enumerate(self.field(library, "transforms", name, "list")):
                self.transform(transform, f"{name} transforms[{i}]")
        for i, entry in enumerate(self.field(library, "entries", name, "list")):
            self.entry(entry, f"{name} entries[{i}]", name)
        return name

    def transform(self, transform, where: str) -> None:
        self.object(transform, where)
        key = self.key(transform, where, self.transform_keys)
        owner = quoted(key)
        self.only(transform, ("key", "label", "input", "meaning"), owner)
        label = self.field(transform, "label", owner, "string")
        self.input(transform, owner, TRANSFORM_INPUTS)
        self.field(transform, "meaning", owner, "string")
        self.label(label, key, may_be_empty=True)

    def key(self, obj: dict, where: str, seen: set) -> str:
        key = self.field(obj, "key", where, "string")
        if not key:
            self.fail(f"{where}: \"key\" must not be empty")
        if key in seen:
            self.fail(f"the key {quoted(key)} appears twice")
        seen.add(key)
        return key

    def entry(self, entry, where: str, library: str) -> None:
        self.object(entry, where)
        key = self.key(entry, where, self.keys)
        owner = quoted(key)
        export = None
        allowed = ["key", "label", "input", "count", "meaning", "names"]
        if library == "_VarrowLib":
            allowed.append("class")
        else:
            name = self.field(entry, "export", owner, "string")
            export = EXPORTS.get(name)
            if export is None or export.library != library:
                known = ", ".join(n for n, e in EXPORTS.items() if e.library == library)
                self.fail(f"{owner}: unknown export {quoted(name)} of {library} (known: {known})")
            allowed += ["export", "parameters"]
            allowed += ["mask"] if export.mask else []
            allowed += ["values_per_colour", "max_colours"] if export.colour_slots else []
        self.only(entry, allowed, owner)
        label = self.field(entry, "label", owner, "string")
        self.input(entry, owner, export.inputs if export else FAMILY_INPUTS)
        count = self.field(entry, "count", owner, "integer", 0)
        self.names(entry, owner, count)
        self.field(entry, "meaning", owner, "string")
        if export is None:
            self.field(entry, "class", owner, "string")
        else:
            self.parameters(entry, owner, name, export)
            if export.mask:
                self.mask(entry, owner, name)
            if export.colour_slots:
                self.colour_slots(entry, owner, count)
        self.label(label, key)

    def names(self, entry: dict, owner: str, count: int) -> None:
        names = self.field(entry, "names", owner, "list")
        if not all(isinstance(n, str) for n in names):
            self.fail(f"{owner}: \"names\" must be a list of strings")
        if len(names) != count:
            self.fail(f"{owner} has {len(names)} names for {count} values")
        seen = set()
        for n in names:
            if not _NAME.fullmatch(n):
                self.fail(f"{owner}: the name {quoted(n)} {_NAME_RULE}")
            if n in seen:
                self.fail(f"{owner} names the value {quoted(n)} twice")
            seen.add(n)

    def parameters(self, entry: dict, owner: str, name: str, export: Export) -> None:
        parameters = entry.get("parameters", {})
        if not isinstance(parameters, dict):
            self.fail(f"{owner}: \"parameters\" must be an object")
        known = dict(export.parameters)
        for parameter, kind in export.parameters:
            if parameter not in parameters:
                self.fail(f"{owner}: {name} needs the parameter {quoted(parameter)}")
            value = parameters[parameter]
            integral = isinstance(value, int) and not isinstance(value, bool)
            if kind == _SWITCH and not (integral and value in (0, 1)):
                self.fail(f"{owner}: the parameter {quoted(parameter)} must be 0 or 1")
            if kind == _COUNT and not (integral and INT32_MIN <= value <= INT32_MAX):
                self.fail(f"{owner}: the parameter {quoted(parameter)} must be an integer from {INT32_MIN} to "
                          f"{INT32_MAX}")
        for parameter in sorted(parameters):
            if parameter not in known:
                self.fail(f"{owner}: {name} takes no parameter {quoted(parameter)}")

    def mask(self, entry: dict, owner: str, name: str) -> None:
        if "mask" not in entry:
            self.fail(f"{owner}: {name} needs a \"mask\"")
        where = f"the mask of {owner}"
        mask = self.object(entry["mask"], where)
        self.only(mask, ("input", "minimum"), where)
        self.input(mask, where, MASK_INPUTS)
        self.field(mask, "minimum", where, "integer")

    def colour_slots(self, entry: dict, owner: str, count: int) -> None:
        per_colour = self.field(entry, "values_per_colour", owner, "integer", 1, 1000)
        slots = self.field(entry, "max_colours", owner, "integer", 1, 1000)
        if 2 + per_colour * slots != count:
            self.fail(f"{owner}: 2 + {per_colour} x {slots} values are {2 + per_colour * slots}, not {count}")


def nesting_depth(text: str) -> int:
    """The deepest nesting of lists and objects, strings skipped."""
    depth = deepest = 0
    in_string = escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "[{":
            depth += 1
            deepest = max(deepest, depth)
        elif c in "]}":
            depth -= 1
    return deepest


def _refuse_constant(name: str):
    raise ValueError(f"{name} is not JSON")


def parse(data: bytes, path: str):
    """The catalogue document of a file's bytes, checked; CatalogueError
    says what is wrong with it."""
    if len(data) > MAX_BYTES:
        raise CatalogueError(f"{path}: larger than {MAX_BYTES // 2**20} MiB, not a feature catalogue")
    try:
        text = data.decode("utf-8-sig")
        if nesting_depth(text) > MAX_DEPTH:
            raise CatalogueError(f"{path}: nested deeper than {MAX_DEPTH} levels, not a feature catalogue")
        document = json.loads(text, parse_constant=_refuse_constant)
        # A lone surrogate escape ("\ud800") is no character: featurize's
        # parser refuses it, and so does this.
        json.dumps(document, ensure_ascii=False).encode("utf-8")
    except (UnicodeError, ValueError, RecursionError) as e:
        if isinstance(e, CatalogueError):
            raise
        raise CatalogueError(f"{path}: not valid JSON") from None
    _Checker(path).catalogue(document)
    return document
