"""The shell examples of the README's featurize section, run as written on
two small pictures named as there, with featurize and this interpreter
first on the PATH.

Usage: readme_examples.py README FEATURIZE SCRATCH_DIR
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from png_writer import sample_pictures, write_png

readme, featurize, scratch = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
section = readme.read_text(encoding="utf-8").split("\n## featurize\n", 1)[1].split("\n## ", 1)[0]
blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
assert blocks, "no sh example in the README's featurize section"
commands = [line for block in blocks for line in block.splitlines() if line.strip()]

scratch.mkdir(parents=True, exist_ok=True)
grey, colour = sample_pictures()
write_png(scratch / "photo.png", colour)
write_png(scratch / "other.png", grey)
# python3 is this interpreter, the one with pandas.
path = os.pathsep.join([str(featurize.parent), str(Path(sys.executable).parent), os.environ.get("PATH", "")])
environment = dict(os.environ, PATH=path)
for command in commands:
    if command.split("|")[-1].split()[0] == "jq" and not shutil.which("jq"):
        print(f"skipped (no jq): {command}")
        continue
    run = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=scratch, env=environment,
                         capture_output=True, text=True)
    assert run.returncode == 0, f"{command}\nexit {run.returncode}\n{run.stderr[-2000:]}"
    if "jq" in command:  # a number, not null: the path names a value
        float(run.stdout)
    if "pandas" in command:  # one value per image, by its column name
        assert "haralick.contrast_mean" in run.stdout and len(run.stdout.strip().splitlines()) >= 3, run.stdout
    print(f"ok: {command}")
