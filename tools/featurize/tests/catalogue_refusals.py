"""Both hosts against catalogue/catalogue.schema.json: the shipped catalogue
is valid; each tampered copy below breaks a rule of the schema, or disagrees
with a library, and featurize and python3 -m plumex both refuse it before
any work, with exit status 4 and the same one line.

Usage: catalogue_refusals.py FEATURIZE SCRATCH_DIR
"""

import copy
import json
import os
import subprocess
import sys
from pathlib import Path

import jsonschema

from png_writer import sample_pictures, write_png

featurize, scratch = sys.argv[1], Path(sys.argv[2])
scratch.mkdir(parents=True, exist_ok=True)
repository = Path(__file__).resolve().parents[3]
schema = json.loads((repository / "catalogue" / "catalogue.schema.json").read_text())
shipped = json.loads((repository / "catalogue" / "catalogue.json").read_text())


# ------------------------------------------- the schema's x- keywords

def _names_match_count(validator, value, entry, schema):
    if value and isinstance(entry, dict) and isinstance(entry.get("names"), list) and entry.get("count") != len(
            entry["names"]):
        yield jsonschema.ValidationError(f"{len(entry['names'])} names for {entry.get('count')} values")


def _colour_slots_match_count(validator, value, entry, schema):
    try:
        if value and entry["count"] != 2 + entry["values_per_colour"] * entry["max_colours"]:
            yield jsonschema.ValidationError("count is not 2 + values_per_colour x max_colours")
    except (KeyError, TypeError):
        pass


def _members(document, field):
    """(kind, value) of every transform and entry, over all libraries."""
    for library in document.get("libraries", []) if isinstance(document, dict) else []:
        for kind in ("transforms", "entries"):
            for item in library.get(kind, []) if isinstance(library, dict) else []:
                if isinstance(item, dict) and field in item:
                    yield kind, item[field]


def _unique_keys(validator, value, document, schema):
    for kind in ("transforms", "entries"):
        keys = [k for member_kind, k in _members(document, "key") if member_kind == kind]
        if value and len(keys) != len(set(map(json.dumps, keys))):
            yield jsonschema.ValidationError(f"a key of the {kind} appears twice")


def _distinct_labels(validator, value, document, schema):
    labels = [label for _, label in _members(document, "label")]
    if value and len(labels) != len(set(map(json.dumps, labels))):
        yield jsonschema.ValidationError("a label is used twice")


Validator = jsonschema.validators.extend(jsonschema.Draft202012Validator, {
    "x-namesMatchCount": _names_match_count, "x-colourSlotsMatchCount": _colour_slots_match_count,
    "x-uniqueKeys": _unique_keys, "x-distinctLabels": _distinct_labels})
Validator.check_schema(schema)
validator = Validator(schema)
problems = [e.message for e in validator.iter_errors(shipped)]
assert not problems, problems


# ------------------------------------------------------- the cases

def entry(document, key):
    for library in document["libraries"]:
        for e in library.get("transforms", []) + library["entries"]:
            if e["key"] == key:
                return e
    raise KeyError(key)


def library(document, name):
    return next(lib for lib in document["libraries"] if lib["library"] == name)


def setter(key, field, value):
    return lambda d: entry(d, key).__setitem__(field, value)


def without(key, field):
    return lambda d: entry(d, key).pop(field)


def one_more_value(key):
    def change(d):
        e = entry(d, key)
        e["count"] += 1
        e["names"].append("extra")
    return change


def one_less_per_colour(d):
    e = entry(d, "computeDCD_normalize0_variance1_spatial1_32_32_32")
    e["values_per_colour"] -= 1
    e["count"] -= e["max_colours"]
    del e["names"][-e["max_colours"]:]


DCD = "computeDCD_normalize0_variance1_spatial1_32_32_32"
# (what, change, message after "<path>: " or after the path itself)
INVALID = [
    ("a name missing", lambda d: entry(d, "extractHTD")["names"].pop(), '"extractHTD" has 47 names for 48 values'),
    ("count missing", without("Gini Coefficient", "count"), '"Gini Coefficient" lacks "count"'),
    ("count a string", setter("Gini Coefficient", "count", "1"),
     '"Gini Coefficient": "count" must be an integer from 0 to 2147483647'),
    ("count negative", setter("Gini Coefficient", "count", -1),
     '"Gini Coefficient": "count" must be an integer from 0 to 2147483647'),
    ("a name used twice", lambda d: entry(d, "computeCLD_6_3")["names"].__setitem__(1, "cld_y00"),
     '"computeCLD_6_3" names the value "cld_y00" twice'),
    ("a name that is no column name", lambda d: entry(d, "Gini Coefficient")["names"].__setitem__(0, "Gini"),
     '"Gini Coefficient": the name "Gini" is not a name of lower-case letters, digits and _ that starts with a '
     'letter'),
    ("a key used twice", setter("computeCSD_32", "key", "computeCSD_256"), 'the key "computeCSD_256" appears twice'),
    ("a family label that is a transform's", setter("Edge Features", "label", "edge"),
     'the label "edge" of "Edge Features" is also the label of "Edge Transform"'),
    ("a label used twice", setter("extractEHD", "label", "kestrel_ehd"),
     'the label "kestrel_ehd" of "computeEHD" is also the label of "extractEHD"'),
    ("a label with a quote and a line break", setter("Gini Coefficient", "label", 'gi"ni\n'),
     '"Gini Coefficient": the label "gi\\"ni\\n" is not a name of lower-case letters, digits and _ that starts '
     'with a letter'),
    ("an unknown input kind", setter("Gini Coefficient", "input", "gray"),
     '"Gini Coefficient": input "gray" is not one of "grey", "colour"'),
    ("a colour descriptor given grey", setter("computeCSD_32", "input", "grey8"),
     '"computeCSD_32": input "grey8" is not one of "colour"'),
    ("an unknown transform input", setter("Hue Transform", "input", "rgb"),
     '"Hue Transform": input "rgb" is not one of "any", "grey", "colour"'),
    ("an unknown export", setter("computeEHD", "export", "computeXYZ"),
     '"computeEHD": unknown export "computeXYZ" of _KestrelLib (known: computeCSD, computeSCD, computeCLD, '
     'computeEHD, computeHTD, computeRSD, computeDCD)'),
    ("another library's export", setter("extractEHD", "export", "computeEHD"),
     '"extractEHD": unknown export "computeEHD" of _DunlinLib (known: extractEHD, extractHTD)'),
    ("a parameter missing", lambda d: entry(d, "computeCLD_64_64")["parameters"].pop("numberOfCCoeff"),
     '"computeCLD_64_64": computeCLD needs the parameter "numberOfCCoeff"'),
    ("a parameter the export lacks", lambda d: entry(d, "computeCSD_32")["parameters"].__setitem__("bins", 32),
     '"computeCSD_32": computeCSD takes no parameter "bins"'),
    ("a switch of 2", lambda d: entry(d, "computeHTD_fullLayer1")["parameters"].__setitem__("fullLayer", 2),
     '"computeHTD_fullLayer1": the parameter "fullLayer" must be 0 or 1'),
    ("a parameter beyond 32 bits", lambda d: entry(d, "computeCSD_256")["parameters"].__setitem__(
        "descriptorSize", 2**31), '"computeCSD_256": the parameter "descriptorSize" must be an integer from '
     '-2147483648 to 2147483647'),
    ("a fractional parameter", lambda d: entry(d, "computeSCD_256")["parameters"].__setitem__(
        "numberOfCoefficients", 256.5), '"computeSCD_256": the parameter "numberOfCoefficients" must be an integer '
     'from -2147483648 to 2147483647'),
    ("the region shape without its mask", without("computeRSD_grey128", "mask"),
     '"computeRSD_grey128": computeRSD needs a "mask"'),
    ("a mask on another descriptor", setter("computeEHD", "mask", {"input": "grey8", "minimum": 1}),
     '"computeEHD": unknown field "mask"'),
    ("a mask of colour", lambda d: entry(d, "computeRSD_grey128")["mask"].__setitem__("input", "colour"),
     'the mask of "computeRSD_grey128": input "colour" is not one of "grey", "grey8"'),
    ("colour slots that do not add up", setter(DCD, "max_colours", 7),
     f'"{DCD}": 2 + 7 x 7 values are 51, not 58'),
    ("a field no program reads", setter("Gini Coefficient", "length_query", "varrowFeatureLength"),
     '"Gini Coefficient": unknown field "length_query"'),
    ("an unknown library", lambda d: library(d, "_DunlinLib").__setitem__("library", "_OtherLib"),
     'libraries[1]: unknown library "_OtherLib" (known: _VarrowLib, _DunlinLib, _KestrelLib)'),
    ("a library twice", lambda d: d["libraries"].append(copy.deepcopy(library(d, "_DunlinLib"))),
     'the key "extractEHD" appears twice'),
    ("transforms outside _VarrowLib", lambda d: library(d, "_KestrelLib").__setitem__("transforms", []),
     '_KestrelLib: unknown field "transforms"'),
    ("an entry that is a list", lambda d: library(d, "_KestrelLib")["entries"].insert(0, []),
     "_KestrelLib entries[0] must be an object"),
    ("another format", lambda d: d.__setitem__("format_version", 1), "catalogue format 1, this program reads format 2"),
    ("no libraries", lambda d: d.pop("libraries"), 'the catalogue lacks "libraries"'),
]

DISAGREEING = [
    ("a family count", one_more_value("Haralick Texture"),
     '{path} gives "Haralick Texture" 29 values, _VarrowLib writes 28: the catalogue and the library do not match'),
    ("a Dunlin count", one_more_value("extractEHD"),
     '{path} gives "extractEHD" 81 values, _DunlinLib writes 80: the catalogue and the library do not match'),
    ("a Kestrel count", one_more_value("computeCSD_32"),
     '{path} gives "computeCSD_32" 33 values, _KestrelLib writes 32: the catalogue and the library do not match'),
    ("a parameter that changes the count", lambda d: entry(d, "computeCSD_32")["parameters"].__setitem__(
        "descriptorSize", 64),
     '{path} gives "computeCSD_32" 32 values, _KestrelLib writes 64: the catalogue and the library do not match'),
    ("a family the library does not know", lambda d: entry(d, "Gini Coefficient").__setitem__("key", "Gini Index"),
     '{path} lists "Gini Index", which _VarrowLib does not know: the catalogue and the library do not match'),
    ("values per colour", one_less_per_colour,
     f'{{path}} gives "{DCD}" 6 values per colour, _KestrelLib writes 7: the catalogue and the library do not '
     'match'),
]

image = scratch / "picture.png"
write_png(image, sample_pictures(20, 24)[1])


def run_hosts(path: Path):
    environment = dict(os.environ, PLUMEX_CATALOGUE=str(path))
    output = scratch / "table.csv"
    output.unlink(missing_ok=True)
    ours = subprocess.run([featurize, "--catalogue", str(path), str(image)], capture_output=True, text=True)
    theirs = subprocess.run([sys.executable, "-m", "plumex", "batch", str(image), "-o", str(output), "--no-progress"],
                            capture_output=True, text=True, env=environment, cwd=scratch)
    assert not output.exists(), "plumex wrote a table with a refused catalogue"
    return ours, theirs


def expect_refusal(what: str, path: Path, message: str):
    ours, theirs = run_hosts(path)
    for program, run in (("featurize", ours), ("plumex", theirs)):
        assert (run.returncode, run.stdout, run.stderr) == (4, "", f"{program}: {message}\n"), (
            f"{what}: {program} exit {run.returncode}\nexpected: {program}: {message}\ngot:      {run.stderr}")


for number, (what, change, message) in enumerate(INVALID):
    document = copy.deepcopy(shipped)
    change(document)
    assert list(validator.iter_errors(document)), f"{what}: the schema accepts it"
    path = scratch / f"invalid{number}.json"
    path.write_text(json.dumps(document))
    expect_refusal(what, path, f"{path}: {message}")
    print(f"refused alike: {what}")

for number, (what, change, message) in enumerate(DISAGREEING):
    document = copy.deepcopy(shipped)
    change(document)
    problems = [e.message for e in validator.iter_errors(document)]
    assert not problems, f"{what}: {problems}"
    path = scratch / f"disagreeing{number}.json"
    path.write_text(json.dumps(document))
    expect_refusal(what, path, message.format(path=path))
    print(f"refused alike: {what}")

# Files that are not catalogues at all.
for name, data, message in [
        ("absent.json", None, "cannot read the feature catalogue {path}"),
        ("truncated.json", b'{"libraries": [', "{path}: not valid JSON"),
        ("nan.json", b'{"format_version": NaN}', "{path}: not valid JSON"),
        ("latin1.json", '{"about": "\u00e9"}'.encode("latin-1"), "{path}: not valid JSON"),
        ("surrogate.json", b'{"format_version": 2, "about": "\\ud800", "libraries": []}', "{path}: not valid JSON"),
        ("deep.json", b"[" * 40 + b"]" * 40, "{path}: nested deeper than 16 levels, not a feature catalogue"),
        ("list.json", b"[]", "{path}: the catalogue must be an object")]:
    path = scratch / name
    if data is not None:
        path.write_bytes(data)
    expect_refusal(name, path, message.format(path=path))
    print(f"refused alike: {name}")
print(f"{len(INVALID) + len(DISAGREEING) + 7} catalogues refused alike by featurize and plumex")
