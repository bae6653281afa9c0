"""Configuration files, catalogues and library directories made to break the
command line: each ends in one "plumex: ..." line and its exit status, never
in a traceback, and a file is refused before anything is built from it."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import REPOSITORY, textured

import plumex
from plumex import _libraries

ALIASES = """a: &a ["x","x","x","x","x","x","x","x","x"]
b: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]
c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]
d: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]
e: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]
f: &f [*e,*e,*e,*e,*e,*e,*e,*e,*e]
g: &g [*f,*f,*f,*f,*f,*f,*f,*f,*f]
h: &h [*g,*g,*g,*g,*g,*g,*g,*g,*g]
i: &i [*h,*h,*h,*h,*h,*h,*h,*h,*h]
families: *i
"""

# (file name, content, the message after "plumex: <path>: ")
FEATURE_SETS = [
    ("tag.yaml", '!!python/object/apply:os.system ["echo owned"]\n', "line 1: YAML tags are not taken"),
    ("tag_inside.yaml", "families: [!!str gini]\n", "line 1: YAML tags are not taken"),
    ("aliases.yaml", ALIASES, "line 1: YAML anchors and aliases are not taken"),
    ("syntax.yaml", "families: [gini\ndescriptors: x\n", "not valid YAML (line 2: expected ',' or ']', but got ':')"),
    ("tabs.yaml", "families:\n\t- gini\n", "not valid YAML (line 2: found character '\\t' that cannot start any token)"),
    ("deep.yaml", "families: " + "[" * 40 + "]" * 40 + "\n", "line 1: nested deeper than 32 levels"),
    ("deep.json", '{"families": ' + "[" * 5000 + "]" * 5000 + "}", "nested deeper than 32 levels"),
    ("syntax.json", '{"families": ["gini",]}', "not valid JSON (Expecting value: line 1 column 22 (char 21))"),
    ("constant.json", '{"families": [NaN]}', "not valid JSON (NaN is not a JSON value)"),
    ("families_number.yaml", "families: 5\n", "'families' is a list, got 5"),
    ("families_mapping.yaml", "families: {gini: 1}\n", "'families' is a list, got {'gini': 1}"),
    ("family_number.yaml", "families: [{family: 3}]\n", "a family item names its 'family' by a string, got {'family': 3}"),
    ("family_field.yaml", "families: [{family: gini, chain: [[fourier]]}]\n",
     "unknown fields of the family item 'gini': chain"),
    ("chains_number.yaml", "families: [{family: gini, chains: 5}]\n", "'chains' of 'gini' is a list of transform lists"),
    ("chain_number.yaml", "families: [{family: gini, chains: [[1]]}]\n",
     "a chain is a list of transform names, got [1]"),
    ("descriptor_number.yaml", "descriptors: [5]\n", "a descriptor is named by a string, got 5"),
    ("descriptor_list.yaml", "descriptors: [[extractEHD]]\n", "a descriptor is named by a string, got ['extractEHD']"),
    ("unknown_transform.yaml", "families: [{family: gini, chains: [[laplace]]}]\n",
     "unknown transform 'laplace'; valid transforms: 'Empty Transform', 'Fourier Transform', 'Chebyshev Transform', "
     "'Wavelet Transform', 'Edge Transform', 'Color Transform', 'Hue Transform'"),
    ("top_list.yaml", "- gini\n", "a feature set is a mapping with 'families' and 'descriptors'"),
    ("sections.yaml", "familes: [gini]\n", "unknown feature set sections: familes"),
    ("latin1.yaml", "families: [gini] # \xe9\n".encode("latin-1"), "not UTF-8 text"),
    ("huge.yaml", "# " + "x" * 2**20 + "\n", "larger than 1 MiB, not a feature set"),
    ("directory.yaml", None, "cannot read the file (Is a directory)"),
    ("absent.yaml", "", "cannot read the file (No such file or directory)"),
]


def _plumex(arguments, cwd, **environment):
    env = dict(os.environ, **environment)
    return subprocess.run([sys.executable, "-m", "plumex", *arguments], capture_output=True, text=True, cwd=cwd,
                          env=env, timeout=120)


def _one_line(result, status: int, message: str) -> None:
    assert "Traceback" not in result.stderr, result.stderr
    assert (result.returncode, result.stdout, result.stderr) == (status, "", f"plumex: {message}\n")


@pytest.mark.parametrize("name, content, message", FEATURE_SETS, ids=[c[0] for c in FEATURE_SETS])
def test_a_feature_set_file_that_cannot_be_used_is_one_line_and_status_2(tmp_path, name, content, message):
    path = tmp_path / name
    if content is None:
        path.mkdir()
    elif isinstance(content, bytes):
        path.write_bytes(content)
    elif content:
        path.write_text(content)
    _one_line(_plumex(["names", "--features", str(path)], tmp_path), 2, f"{path}: {message}")
    with pytest.raises(plumex.FeatureSetError, match="^" + str(path).replace(".", r"\.")):
        plumex.FeatureSet.from_file(path)


def test_a_catalogue_that_disagrees_with_the_library_is_one_line_and_status_4(tmp_path):
    document = json.loads((REPOSITORY / "catalogue" / "catalogue.json").read_text())
    haralick = document["libraries"][0]["entries"][4]
    haralick["count"] += 1
    haralick["names"].append("extra")
    catalogue = tmp_path / "catalogue.json"
    catalogue.write_text(json.dumps(document))
    result = _plumex(["batch", str(tmp_path), "-o", str(tmp_path / "out.csv")], tmp_path,
                     PLUMEX_CATALOGUE=str(catalogue))
    _one_line(result, 4, f'{catalogue} gives "Haralick Texture" 29 values, _VarrowLib writes 28: the catalogue and '
                         "the library do not match")


def _library_directory(tmp_path: Path, varrow_file) -> Path:
    """A directory with the real _DunlinLib and _KestrelLib and `varrow_file`
    in place of _VarrowLib."""
    directory = tmp_path / "lib"
    directory.mkdir()
    for library in (_libraries.dunlin(), _libraries.kestrel()):
        (directory / library.path.name).symlink_to(library.path)
    varrow_file(directory / _libraries.varrow().path.name)
    return directory


@pytest.mark.parametrize("varrow_file, message", [
    (lambda path: path.symlink_to(_libraries.dunlin().path), "lacks the export varrowLastError"),
    (lambda path: path.write_text("not a library"), "cannot load"),
], ids=["another library", "not a library"])
def test_a_library_directory_holding_another_file_is_one_line_and_status_3(tmp_path, varrow_file, message):
    from PIL import Image

    directory = _library_directory(tmp_path, varrow_file)
    Image.fromarray(textured(12, 12)).save(tmp_path / "a.png")
    result = _plumex(["batch", str(tmp_path / "a.png"), "-o", str(tmp_path / "out.csv"), "--no-progress"], tmp_path,
                     PLUMEX_LIBRARY_DIR=str(directory))
    assert "Traceback" not in result.stderr, result.stderr
    assert result.returncode == 3 and result.stderr.count("\n") == 1, result.stderr
    assert result.stderr.startswith("plumex: ") and message in result.stderr, result.stderr
    assert not (tmp_path / "out.csv").exists()
