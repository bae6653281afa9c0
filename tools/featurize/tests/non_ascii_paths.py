"""featurize.exe under Wine in a folder whose name is not ASCII, on images
named in four scripts: it must find its DLLs beside itself, open every image
and write each path as given, in UTF-8, to its JSON and CSV output, and
write its table and sidecar to a file of such a name.

Usage: non_ascii_paths.py FEATURIZE_EXE WINE WORK_DIR"""

import csv
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import tifffile
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
from png_writer import sample_pictures, write_png  # noqa: E402

FOLDER = "fsü Ωμέγα 日本"
IMAGES = ["bild ä é.png", "日本の写真.png", "фото.tif", "Ελλάδα.jpg"]


def windows_path(path: Path) -> str:
    """The path as a Windows program names it under Wine (drive Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


def main() -> int:
    exe, wine, work = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3])
    shutil.rmtree(work, ignore_errors=True)
    folder = work / FOLDER
    folder.mkdir(parents=True)
    shutil.copy2(exe, folder)
    for dll in ("_VarrowLib.dll", "_DunlinLib.dll", "_KestrelLib.dll"):
        shutil.copy2(exe.parent / dll, folder)

    grey, colour = sample_pictures(40, 44)
    write_png(folder / IMAGES[0], grey)
    write_png(folder / IMAGES[1], colour)
    tifffile.imwrite(folder / IMAGES[2], colour.astype(np.uint8), photometric="rgb")
    Image.fromarray(grey.astype(np.uint8)).save(folder / IMAGES[3], quality=95)

    # Relative names from the folder, and one absolute Windows path.
    arguments = IMAGES[:3] + [windows_path(folder / IMAGES[3])]
    environment = dict(os.environ, LC_ALL="C.UTF-8")
    program = windows_path(folder / exe.name)
    failures = 0

    def run(*options: str) -> subprocess.CompletedProcess:
        """The output goes through files, not pipes: a Wine service started
        meanwhile would hold a pipe open after the program ends."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run([wine, program, *options], cwd=folder, env=environment, stdout=out, stderr=err,
                                  timeout=120).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(options, code, out.read(), err.read())

    result = run("--compact", *arguments)
    documents = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
    paths = [d["image"]["path"] for d in documents]
    if result.returncode != 0 or paths != arguments:
        print(f"FAIL JSON: exit {result.returncode}, paths {paths}, expected {arguments}\n"
              f"{result.stderr.decode('utf-8', 'replace')}")
        failures += 1
    for d in documents:
        loaded = [key for key in ("_VarrowLib", "_DunlinLib", "_KestrelLib") if key in d]
        if len(loaded) != 3 or (d["image"]["rows"], d["image"]["cols"]) != (40, 44):
            print(f"FAIL {d['image']['path']}: libraries {loaded}, size {d['image']['rows']} x {d['image']['cols']}")
            failures += 1

    result = run("--format", "csv", "--only", "dunlin", *arguments)
    rows = list(csv.DictReader(io.StringIO(result.stdout.decode("utf-8"))))
    if result.returncode != 0 or [r["image"] for r in rows] != arguments or any(r["error"] for r in rows):
        print(f"FAIL CSV: exit {result.returncode}, images {[r['image'] for r in rows]}\n"
              f"{result.stderr.decode('utf-8', 'replace')}")
        failures += 1

    table = "таблица ü.csv"
    result = run("--format", "csv", "--only", "dunlin", "--output", table, *arguments)
    written = (folder / table).read_text(encoding="utf-8") if (folder / table).is_file() else ""
    if result.returncode != 0 or len(written.splitlines()) != 1 + len(arguments) or \
            not (folder / (table + ".json")).is_file():
        print(f"FAIL --output {table}: exit {result.returncode}, {len(written.splitlines())} lines\n"
              f"{result.stderr.decode('utf-8', 'replace')}")
        failures += 1

    missing = run("--only", "kestrel", "ghost ü.png")
    message = missing.stderr.decode("utf-8", "replace")
    if missing.returncode != 1 or "featurize: ghost ü.png: no such file" not in message:
        print(f"FAIL a missing file: exit {missing.returncode}, {message!r}")
        failures += 1

    print(f"{len(arguments)} images in {FOLDER!r}: {'ok' if failures == 0 else f'{failures} failures'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
