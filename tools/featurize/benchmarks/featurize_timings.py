#!/usr/bin/env python3
"""Wall time and peak memory of featurize: on the bundled 512 x 512 colour
photograph and on 2048 x 2048 images, one job pinned to one core, against
another featurize (an earlier build); and on a folder of photographs with
1, 2, 4 and 8 jobs.

Runs are interleaved (each round runs every case once) and the medians are
reported, with the machine's load before and after, since a shared machine
makes single runs noisy.

Usage: featurize_timings.py [--before OTHER_FEATURIZE] [--after FEATURIZE] [--rounds N]
                            [--folder-size N] [--jobs 1,2,4,8] [--cpu N] [--folder-cpus LIST] [--no-2048]

Needs Debian's python3-pil to make the larger images from the photograph.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image, ImageOps

ROOT = Path(__file__).resolve().parents[3]
PHOTO = ROOT / "data" / "astronaut.tif"


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run_once(command):
    """Wall seconds and peak resident MB of one run; its output is dropped."""
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
    took = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"exit status {code}: {' '.join(map(str, command))}")
    return took, usage.ru_maxrss / 1024


def make_images(scratch, folder_size, with_2048):
    photo = Image.open(PHOTO).convert("RGB")
    images = {"512² colour photograph": PHOTO}
    if with_2048:
        big = photo.resize((2048, 2048), Image.BICUBIC)
        images["2048² colour"] = scratch / "colour2048.png"
        big.save(images["2048² colour"])
        images["2048² grey"] = scratch / "grey2048.png"
        big.convert("L").save(images["2048² grey"])
    # The photograph turned, mirrored and cropped: images alike in size and
    # cost, none the same.
    folder = []
    for k in range(folder_size):
        picture = photo.rotate(90 * (k % 4))
        if k // 4 % 2:
            picture = ImageOps.mirror(picture)
        margin = 8 * (k // 8)
        picture = picture.crop((margin, 0, 512 - margin, 512)).resize((512, 512), Image.BICUBIC)
        folder.append(scratch / f"folder{k:02d}.png")
        picture.save(folder[-1])
    return images, folder


def pinned(cpu, command):
    return ["taskset", "-c", str(cpu), *command]


def median_table(title, header, rows):
    print(f"\n{title}\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--after", default=str(ROOT / "build" / "bin" / "featurize"))
    parser.add_argument("--before", help="another featurize to compare with (one without --jobs)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--folder-size", type=int, default=16)
    parser.add_argument("--jobs", default="1,2,4,8")
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                        help="the core for the one-job runs (default: the last this process may use)")
    parser.add_argument("--folder-cpus", help="taskset list for the folder runs, e.g. 0-7 (default: no pinning)")
    parser.add_argument("--no-2048", dest="with_2048", action="store_false", help="leave out the 2048² images")
    args = parser.parse_args()
    jobs = [int(j) for j in args.jobs.split(",")]

    with tempfile.TemporaryDirectory(prefix="featurize-timings-") as scratch:
        images, folder = make_images(Path(scratch), args.folder_size, args.with_2048)
        cases = []  # (table, row, column, command)
        programs = [("after", [args.after, "--compact", "--jobs", "1"])]
        if args.before:
            programs.insert(0, ("before", [args.before, "--compact"]))
        for label, image in images.items():
            for name, command in programs:
                cases.append(("single", label, name, pinned(args.cpu, [*command, str(image)])))
        folder_names = [str(p) for p in folder]
        folder_pin = ["taskset", "-c", args.folder_cpus] if args.folder_cpus else []
        if args.before:
            cases.append(("folder", "before", "", [*folder_pin, args.before, "--compact", *folder_names]))
        for j in jobs:
            cases.append(("folder", f"--jobs {j}", "",
                          [*folder_pin, args.after, "--compact", "--jobs", str(j), *folder_names]))

        print(f"cores: {len(os.sched_getaffinity(0))}; load average before: {load_average()}")
        times = {id(c): [] for c in cases}
        memory = {id(c): [] for c in cases}
        for _ in range(args.rounds):
            for case in cases:
                took, peak = run_once(case[3])
                times[id(case)].append(took)
                memory[id(case)].append(peak)
        print(f"load average after: {load_average()}; {args.rounds} rounds, medians")

        names = [name for name, _ in programs]
        rows = []
        for label in images:
            row = [label]
            for name in names:
                case = next(c for c in cases if c[:3] == ("single", label, name))
                row.append(f"{statistics.median(times[id(case)]):.2f} s, {statistics.median(memory[id(case)]):.0f} MB")
            rows.append(row)
        median_table(f"One image, one job, pinned to core {args.cpu}:", ["image", *names], rows)

        rows = []
        base = None
        for case in (c for c in cases if c[0] == "folder"):
            t = statistics.median(times[id(case)])
            if case[1] == f"--jobs {jobs[0]}":
                base = t
            rows.append([case[1], f"{t:.2f} s", f"{args.folder_size / t:.2f}",
                         f"{statistics.median(memory[id(case)]):.0f} MB"])
        for row in rows:
            row.append(f"{base / float(row[1][:-2]):.2f}×" if base else "")
        pinning = f"pinned to cores {args.folder_cpus}" if args.folder_cpus else "no pinning"
        median_table(f"A folder of {args.folder_size} photographs of 512², {pinning}:",
                     ["run", "wall", "images/s", "peak memory", f"speed-up over --jobs {jobs[0]}"], rows)


if __name__ == "__main__":
    main()
