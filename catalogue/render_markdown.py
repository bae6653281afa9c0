#!/usr/bin/python3
"""Writes docs/features.md from catalogue/catalogue.json.

    /usr/bin/python3 catalogue/render_markdown.py            # rewrite the page
    /usr/bin/python3 catalogue/render_markdown.py --check    # fail if it is stale

The page is generated so that it cannot drift from the names the tools use;
a test runs --check.
"""

import argparse
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
CATALOGUE = HERE / "catalogue.json"
PAGE = HERE.parent / "docs" / "features.md"


def _escape(text) -> str:
    return str(text).replace("|", "\\|")


def _names_table(names) -> list[str]:
    lines = ["| Index | Name |", "|---|---|"]
    lines += [f"| {i} | `{n}` |" for i, n in enumerate(names)]
    return lines


def _parameters(entry) -> str:
    """The export and the arguments an entry is called with."""
    if "export" not in entry:
        return f"class `{entry['class']}`"
    call = [f"`{k}` = {v}" for k, v in (entry.get("parameters") or {}).items()]
    if "mask" in entry:
        call.append(f"mask: {entry['mask']['input']} ≥ {entry['mask']['minimum']}")
    return f"`{entry['export']}`" + (f" ({', '.join(call)})" if call else "")


def render(catalogue: dict) -> str:
    out = [
        "# Feature reference",
        "",
        "Generated from `catalogue/catalogue.json` by `catalogue/render_markdown.py`; do not edit by hand.",
        "",
        "Every value the three libraries write, by index, with the name that the Python package",
        "(`python/plumex`) gives it. A Python table column is `<label>.<name>`, and for `_VarrowLib`",
        "families after transforms `<label>(<transforms>).<name>`, innermost transform applied first:",
        "`haralick(wavelet(fourier)).contrast_mean` is the Haralick contrast mean after the Fourier and",
        "then the wavelet transform.",
        "",
        catalogue["about"],
        "",
        "Input is the host buffer an entry receives: `grey`, the grey values at full depth; `grey8`, their",
        "8-bit version; `colour`, 8-bit red, green, blue triples. A `_VarrowLib` family reads the colour",
        "buffer when its own input or its first transform's is `colour`, else the grey one.",
        "",
    ]
    for lib in catalogue["libraries"]:
        out += [f"## {lib['library']}", ""]
        if lib.get("transforms"):
            out += ["Transforms:", "", "| Key | Label | Input | Meaning |", "|---|---|---|---|"]
            for t in lib["transforms"]:
                out.append(f"| \"{t['key']}\" | `{t['label'] or '(none)'}` | {t['input']} | {_escape(t['meaning'])} |")
            out.append("")
        out += ["| Key | Label | Values | Input | Computed by | Meaning |", "|---|---|---|---|---|---|"]
        for e in lib["entries"]:
            out.append(f"| \"{e['key']}\" | `{e['label']}` | {e['count']} | {e['input']} | {_escape(_parameters(e))} "
                       f"| {_escape(e['meaning'])} |")
        out.append("")
        for e in lib["entries"]:
            out += [f"### {e['key']} (`{e['label']}`, {e['count']} values)", "", _escape(e["meaning"]) + ".", ""]
            out += _names_table(e["names"])
            out.append("")
    return "\n".join(out)


def write_or_check(page: Path, text: str, check: bool, script: str) -> int:
    """Writes a generated page; with `check`, leaves it and returns 1 when it
    is not `text` (the test that keeps it current)."""
    if check:
        current = page.read_text(encoding="utf-8") if page.exists() else ""
        if current != text:
            print(f"{page} is stale: run {script}", file=sys.stderr)
            return 1
        return 0
    page.write_text(text, encoding="utf-8")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="exit 1 when docs/features.md is not current")
    args = parser.parse_args()
    with open(CATALOGUE, encoding="utf-8") as f:
        text = render(json.load(f))
    return write_or_check(PAGE, text, args.check, Path(__file__).name)


if __name__ == "__main__":
    sys.exit(main())
