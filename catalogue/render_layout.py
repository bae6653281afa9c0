#!/usr/bin/python3
"""Writes docs/layout.md from catalogue/catalogue.json and catalogue/layout.json.

    /usr/bin/python3 catalogue/render_layout.py            # rewrite the page
    /usr/bin/python3 catalogue/render_layout.py --check    # fail if the map or the page is stale

The map cannot drift from the tree: --check (run by a test) fails when
- layout.json lists other keys than the catalogue, or another class;
- a file it names is missing, or a test or benchmark name is not in its file;
- a source file of a library belongs to no key and no part;
- an optimised file's first line does not name its reference in the tests,
  or docs/design.md does not name the file;
- a file of descriptors/frame other than KestrelEntryPoints includes the
  descriptor folders;
- an ImageMatrix member defined outside cmatrix.cpp has not its file named
  at its declaration in cmatrix.h;
- the README's key tables disagree with the catalogue.
"""

import argparse
import json
import re
import sys
from pathlib import Path

from render_markdown import write_or_check

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
CATALOGUE = HERE / "catalogue.json"
LAYOUT = HERE / "layout.json"
PAGE = ROOT / "docs" / "layout.md"

# The folders whose every C and C++ source belongs to some key or part.
SOURCE_ROOTS = {
    "_VarrowLib": ["features/src", "features/include"],
    "_DunlinLib": ["edge_texture/src", "edge_texture/include"],
    "_KestrelLib": ["descriptors/frame", "descriptors/color", "descriptors/texture_shape", "descriptors/include"],
    "common": ["common/include", "common/src"],
}
SOURCE_SUFFIXES = {".c", ".cpp", ".h", ".hpp"}

FOLDERS = """\
## Folders and file names

| Folder | Holds |
|---|---|
| `features/src/` | `_VarrowLib`: the image model (`cmatrix`), the task classes (`Tasks`), the entry point, the set of requests, TIFF loading and the transforms |
| `features/src/textures/` | the texture families, with `zernike/zernike` |
| `features/src/statistics/` | the statistics and object families (the Radon coefficients: histograms of projections), and Otsu's threshold they share with the Gabor textures |
| `features/src/colors/` | the fuzzy colour classifier of the colour transform and the colour histogram |
| `features/src/wavelet/` | the wavelet grid and filter bank of the wavelet transform |
| `features/src/kernels/` | numeric building blocks that are no key of their own: vector lanes, tiled transposes, the DFTs of odd lengths |
| `edge_texture/src/` | `_DunlinLib`: its exports, the column-major matrix and both descriptors |
| `descriptors/frame/` | `_KestrelLib`'s exports and entry points (`KestrelEntryPoints`, a section per export in the order of `KestrelLib.h`, the only file of `frame/` that includes `color/` and `texture_shape/`), the frame and planes, colour spaces and quantisers |
| `descriptors/color/` | the colour descriptors and their extraction tools |
| `descriptors/texture_shape/` | the texture and shape descriptors and their extraction tools |
| `common/` | what the three libraries compile in each: the host boundary, the floating-point state, FFTW's resources |
| `<library>/tests/`, `<library>/benchmarks/`, `<library>/fuzz/` | the library's tests (with the literal references), benchmarks and fuzz targets |
| `testing/include/suite_test/` | what every test and benchmark shares: `tolerance.h` (`close_to`: equal infinities are close, NaN only where a check asks for it), `bit_exact.h`, `loaded_library.h`, `photograph.h`, `noise.h`, `host_images.h`, `tiff_writer.h`, `sizes_and_patterns.h` (the literal comparisons' loop), `varrow_keys.h`; only the first two need GoogleTest |
| `tests/` | tests of the three built libraries together: the twins' boundary, threads, unloading |

File names in `features/src`: a file pair named in CamelCase holds the class of that name
(`HaralickTextures.h` and `.cpp`: `class HaralickTextures`; `GaborResponse`, `PrecomputedClassifier`,
`kernels/OddLengthTransform`); a file named in lower case with underscores holds free functions and the
plain records they pass (`otsu_threshold`, `feature_set`, `colour_rules`, `kernels/lanes.h`). Three names
are fixed by the layout and keep their form: `cmatrix` (the image model, `ImageMatrix`), `Tasks` (the task
base classes) and `textures/zernike/zernike`. An `ImageMatrix` operation of one family is defined in that
family's file, which its declaration in `cmatrix.h` names; the others are in `cmatrix.cpp` (and the TIFF
reading in `tiff_loading.cpp`). The first line of every optimised file names its reference in the tests;
[design.md](design.md) says what each optimised file does differently from the straightforward method,
and why.
"""


class MapError(Exception):
    pass


def _read(path: str) -> str:
    p = ROOT / path
    if not p.is_file():
        raise MapError(f"{path}: no such file")
    return p.read_text(encoding="utf-8", errors="replace")


def _name_pattern(name: str) -> str:
    """How a test or benchmark name appears in its file."""
    if "<" in name:  # BM_PhotoFamily<GaborTextures>: BENCHMARK_TEMPLATE(BM_PhotoFamily, GaborTextures
        base, args = name[:-1].split("<", 1)
        parts = [re.escape(base)] + [re.escape(a.strip()) for a in args.split(",")]
        return r"\b" + r"\s*,\s*".join(parts) + r"\b"
    if "." in name:  # Suite.Name: TEST(Suite, Name), TEST_F, TEST_P
        suite, test = name.split(".", 1)
        return r"\(\s*" + re.escape(suite) + r"\s*,\s*" + re.escape(test) + r"\s*\)"
    return r"\b" + re.escape(name) + r"\b"


def _check_refs(where: str, refs) -> None:
    for ref in refs:
        text = _read(ref["file"])
        for name in ref.get("names", []):
            if not re.search(_name_pattern(name), text):
                raise MapError(f"{where}: {name} is not in {ref['file']}")


def _check_item(where: str, item) -> None:
    if not item["files"]:
        raise MapError(f"{where}: no files")
    texts = [_read(f) for f in item["files"]]
    cls = item.get("class")
    if cls and not any(re.search(r"\b(class|struct)\s+" + re.escape(cls) + r"\b", t) for t in texts):
        raise MapError(f"{where}: class {cls} is declared in none of its files")
    fn = item.get("function")
    if fn and not any(re.search(r"\b" + re.escape(fn) + r"\(", t) for t in texts):
        raise MapError(f"{where}: function {fn} is in none of its files")
    for f in item.get("tests", []):
        _read(f)
    _check_refs(where, item.get("reference", []))
    _check_refs(where, item.get("benchmarks", []))
    references = {ref["file"] for ref in item.get("reference", [])}
    for optimised in item.get("optimised", []):
        path, ref = optimised["file"], optimised["reference"]
        if path not in item["files"] or ref["file"] not in references:
            raise MapError(f"{where}: optimised {path} is not among its files, or its reference among its references")
        _check_refs(where, [ref])
        if Path(path).stem not in _read("docs/design.md"):
            raise MapError(f"{where}: docs/design.md does not say what the optimised {path} does")
        first = _read(path).split("\n", 1)[0]
        if not first.startswith(f"// Reference in the tests: {ref['file']}"):
            raise MapError(f"{path}: the first line must point to its reference: // Reference in the tests: {ref['file']}")


def _catalogue_keys(lib) -> tuple[list, list]:
    return [t["key"] for t in lib.get("transforms", [])], [e["key"] for e in lib["entries"]]


def check(catalogue: dict, layout: dict) -> None:
    by_name = {lib["library"]: lib for lib in catalogue["libraries"]}
    claimed: set[str] = set()
    for lib in layout["libraries"]:
        name = lib["library"]
        if name not in by_name:
            raise MapError(f"{name}: not a library of the catalogue")
        transforms, entries = _catalogue_keys(by_name[name])
        if [t["key"] for t in lib.get("transforms", [])] != transforms:
            raise MapError(f"{name}: the transforms are not the catalogue's, in its order: {transforms}")
        if [e["key"] for e in lib["entries"]] != entries:
            raise MapError(f"{name}: the entries are not the catalogue's, in its order: {entries}")
        classes = {e["key"]: e.get("class") for e in by_name[name]["entries"]}
        for item in lib.get("transforms", []) + lib["entries"]:
            where = f'{name} "{item["key"]}"'
            if classes.get(item["key"]) and classes[item["key"]] != item.get("class"):
                raise MapError(f"{where}: class {item.get('class')}, the catalogue says {classes[item['key']]}")
            _check_item(where, item)
            claimed.update(item["files"])
        for part in lib.get("parts", []):
            _check_item(f"{name} {part['part']}", part)
            claimed.update(part["files"])
    if {lib["library"] for lib in layout["libraries"]} != set(by_name):
        raise MapError("layout.json does not list every library of the catalogue")
    for part in layout["common"]:
        _check_item(f"common {part['part']}", part)
        claimed.update(part["files"])
    for roots in SOURCE_ROOTS.values():
        for root in roots:
            for p in sorted((ROOT / root).rglob("*")):
                rel = p.relative_to(ROOT).as_posix()
                if p.suffix in SOURCE_SUFFIXES and rel not in claimed:
                    raise MapError(f"{rel} belongs to no key and no part of layout.json")


def check_rooms() -> None:
    """Rules of the layout that the folders keep."""
    for p in sorted((ROOT / "descriptors" / "frame").glob("*")):
        if p.name.startswith("KestrelEntryPoints.") or p.suffix not in SOURCE_SUFFIXES:
            continue
        for line in p.read_text(encoding="utf-8").splitlines():
            if re.match(r'\s*#\s*include\s+"(color|texture_shape)/', line):
                raise MapError(f"descriptors/frame/{p.name} includes {line.split()[-1]}: only KestrelEntryPoints "
                               "reaches into the descriptor folders")


def check_image_model() -> None:
    """Each ImageMatrix member defined outside cmatrix.cpp has its file named at its declaration."""
    src = ROOT / "features" / "src"
    header = (src / "cmatrix.h").read_text(encoding="utf-8").splitlines()
    for p in sorted(src.rglob("*.cpp")):
        rel = p.relative_to(src).as_posix()
        if rel == "cmatrix.cpp":
            continue
        for name in re.findall(r"^[\w:<>&*\s]*\bImageMatrix::(~?\w+)\(", p.read_text(encoding="utf-8"), re.M):
            lines = [i for i, line in enumerate(header) if re.search(r"\b" + re.escape(name) + r"\(", line)]
            if not lines:
                raise MapError(f"features/src/{rel}: ImageMatrix::{name} is not declared in cmatrix.h")
            i = lines[0]
            start = i
            while start > 0 and header[start - 1].strip().startswith("//"):
                start -= 1
            if not any(rel in line for line in header[start:i + 2]):
                raise MapError(f"features/src/cmatrix.h: the declaration of ImageMatrix::{name} does not name "
                               f"{rel}, where it is defined")


def _table_rows(text: str, header: str) -> list[list[str]]:
    """The rows of the Markdown table that follows the line `header`."""
    lines = text.splitlines()
    start = lines.index(header)
    rows = []
    for line in lines[start + 1:]:
        if not line.strip() and not rows:
            continue
        if not line.startswith("|"):
            if rows:
                break
            continue
        rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return rows[2:]  # header and rule


def check_readmes(catalogue: dict) -> None:
    """The README's key tables and key lists against the catalogue."""
    by_name = {lib["library"]: lib for lib in catalogue["libraries"]}
    readme = _read("README.md")
    varrow = by_name["_VarrowLib"]
    listed = [(r[0].strip('"'), r[1]) for r in _table_rows(readme, "Feature keys, with the number of values each writes:")]
    expected = [(e["key"], str(e["count"])) for e in varrow["entries"]]
    if listed != expected:
        raise MapError(f"README.md: the feature keys table is not the catalogue's keys and counts {expected}")
    listed = [r[0].strip('"') for r in _table_rows(readme, "Transform keys:")]
    if listed != [t["key"] for t in varrow["transforms"]]:
        raise MapError("README.md: the transform keys table is not the catalogue's transforms, in order")
    for e in by_name["_KestrelLib"]["entries"]:
        if f"`{e['key']}`" not in readme:
            raise MapError(f"README.md: the key {e['key']} of _KestrelLib is not named")
    text = _read("edge_texture/README.md")
    for e in by_name["_DunlinLib"]["entries"]:
        if not re.search(r"^\| `" + re.escape(e["key"]) + r"` \| " + str(e["count"]) + r" \|", text, re.M):
            raise MapError(f"edge_texture/README.md: {e['key']} is not listed with {e['count']} values")


def _paths(paths) -> str:
    """Paths, a header and source of one name as `name.{h,cpp}`."""
    out, seen = [], set()
    for p in paths:
        if p in seen:
            continue
        stem, dot, suffix = p.rpartition(".")
        pair = {"h": "cpp", "hpp": "cpp"}.get(suffix)
        if pair and f"{stem}.{pair}" in paths:
            out.append(f"`{stem}.{{{suffix},{pair}}}`")
            seen.update({p, f"{stem}.{pair}"})
        else:
            out.append(f"`{p}`")
            seen.add(p)
    return ", ".join(out) if out else "none"


def _refs(refs) -> str:
    out = []
    for ref in refs:
        names = ", ".join(f"`{n}`" for n in ref.get("names", []))
        out.append(f"`{ref['file']}`" + (f" ({names})" if names else ""))
    return "; ".join(out) if out else "none"


def _section(item, level: str) -> list[str]:
    title = f"\"{item['key']}\"" if "key" in item else item["part"]
    what = item.get("class") or item.get("function")
    lines = [f"{level} {title}" + (f" — `{what}`" if what else ""), "", f"- Code: {_paths(item['files'])}"]
    if item.get("reference"):
        lines.append(f"- Reference in the tests: {_refs(item['reference'])}")
    if item.get("optimised"):
        lines.append("- Optimised (each names its reference in its first line): "
                     + ", ".join(f"`{o['file']}`" for o in item["optimised"]))
    if item.get("tests"):
        lines.append(f"- Tests: {_paths(item['tests'])}")
    if item.get("benchmarks"):
        lines.append(f"- Benchmarks: {_refs(item['benchmarks'])}")
    return lines + [""]


def _index(items) -> list[str]:
    rows = ["| Key | Class or function | Main file |", "|---|---|---|"]
    for item in items:
        rows.append(f"| \"{item['key']}\" | `{item.get('class') or item.get('function')}` | `{item['files'][0]}` |")
    return rows + [""]


def render(catalogue: dict, layout: dict) -> str:
    out = [
        "# Layout",
        "",
        "Generated from `catalogue/layout.json` and `catalogue/catalogue.json` by `catalogue/render_layout.py`;",
        "do not edit by hand.",
        "",
        layout["about"],
        "",
        "A key's reference in the tests is what its values are held against: a literal transcription of the",
        "definition compared bit for bit, or, for the FFT-based values, a direct computation within a",
        "tolerance and a repeatability test. Names are functions, `Suite.Test` names of GoogleTest, and",
        "`Benchmark<arguments>` of Google Benchmark (`--benchmark_filter`).",
        "",
        FOLDERS,
    ]
    for lib in layout["libraries"]:
        out += [f"## {lib['library']}", ""]
        out += _index(lib.get("transforms", []) + lib["entries"])
        for item in lib.get("transforms", []) + lib["entries"]:
            out += _section(item, "###")
        for part in lib.get("parts", []):
            out += _section(part, "###")
    out += ["## Shared by the libraries", ""]
    for part in layout["common"]:
        out += _section(part, "###")
    return "\n".join(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="exit 1 when the map or docs/layout.md is not current")
    args = parser.parse_args()
    catalogue = json.loads(CATALOGUE.read_text(encoding="utf-8"))
    layout = json.loads(LAYOUT.read_text(encoding="utf-8"))
    try:
        check(catalogue, layout)
        check_rooms()
        check_image_model()
        check_readmes(catalogue)
    except MapError as e:
        print(f"catalogue/layout.json: {e}", file=sys.stderr)
        return 1
    text = render(catalogue, layout)
    return write_or_check(PAGE, text, args.check, Path(__file__).name)


if __name__ == "__main__":
    sys.exit(main())
