#!/usr/bin/python3
"""How the batch scales: the driver's cost per row and memory as the table
grows, the time to the first row, local workers' efficiency, and a Dask
cluster of separate processes against local workers on the same cores.

    PYTHONPATH=python /usr/bin/python3 python/benchmarks/batch_scaling.py [driver|first-row|workers|dask|all]
        [--rows 1000,10000,100000] [--workers 1,2,4,8] [--cores 0-7] [--images 32]

driver     tiny images (8 x 8, hard links of one file) and one family, so that
           what is measured is the driver: CPU seconds per row and peak
           resident memory of the driver process alone, for each table size,
           and the cost of a resume that finds every row done.
first-row  seconds from the command's start to the first row in the table,
           beside the interpreter's start-up and one image's computation.
workers    the default feature set on 256 x 256 crops of the bundled
           photograph with 1, 2, 4 and 8 local workers: images per second and
           efficiency (the speed-up over one worker divided by the workers).
dask       the same images on a scheduler and dask-worker processes on the
           same cores as local workers: with one thread per worker process
           and with one process of several threads.

Everything runs on the cores of --cores (default: all this process may use);
the figures of a loaded machine vary from run to run: run it on a quiet one.
"""

import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
from PIL import Image

import plumex

PYTHON_DIR = Path(__file__).resolve().parents[1]
PHOTOGRAPH = PYTHON_DIR.parent / "data" / "astronaut.tif"
ONE_FAMILY = "families: [Pixel Intensity Statistics]\n"

_DRIVER = """
import json, resource, sys, time
from plumex.batch import run_batch
from plumex.featureset import FeatureSet
started = time.perf_counter()
summaries = []
run_batch([sys.argv[1]], output=sys.argv[2], workers=int(sys.argv[3]), progress=False,
          feature_set=FeatureSet.from_file(sys.argv[4]), on_summary=summaries.append)
usage = resource.getrusage(resource.RUSAGE_SELF)
print(json.dumps({"seconds": time.perf_counter() - started, "cpu": usage.ru_utime + usage.ru_stime,
                  "peak_mb": usage.ru_maxrss / 1024, "rows": summaries[0].rows_written}))
"""


def _environment():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (str(PYTHON_DIR), env.get("PYTHONPATH")) if p)
    return env


def _tiny_images(directory: Path, count: int) -> None:
    directory.mkdir(parents=True, exist_ok=True)
    links = 50000  # a file system allows some tens of thousands of links to one file
    for k in range(count):
        path = directory / f"tiny{k:06d}.png"
        if k % links == 0:
            first = path
            Image.fromarray((np.arange(64) + k // links).astype(np.uint8).reshape(8, 8)).save(first)
        else:
            os.link(first, path)


def _driver_run(images, output, workers, feature_set_file):
    result = subprocess.run([sys.executable, "-c", _DRIVER, str(images), str(output), str(workers),
                             str(feature_set_file)], capture_output=True, text=True, env=_environment(), check=True)
    return json.loads(result.stdout)


def driver(args, work: Path) -> None:
    feature_set = work / "one.yaml"
    feature_set.write_text(ONE_FAMILY)
    baseline = None
    print(f"driver, {args.driver_workers} workers, one family on 8 x 8 images:")
    for rows in args.rows:
        images = work / f"tiny{rows}"
        _tiny_images(images, rows)
        output = work / f"tiny{rows}.csv"
        run = _driver_run(images, output, args.driver_workers, feature_set)
        resume = _driver_run(images, output, args.driver_workers, feature_set)
        assert run["rows"] == rows and resume["rows"] == 0, (run, resume)
        if baseline is None:
            baseline = run
        marginal = (run["cpu"] - baseline["cpu"]) / (rows - baseline["rows"]) if rows > baseline["rows"] else None
        print(f"  {rows:>7} rows: {run['seconds']:.2f} s, {rows / run['seconds']:.0f} rows/s; driver CPU "
              f"{run['cpu'] * 1e6 / rows:.1f} us/row"
              + (f" ({marginal * 1e6:.1f} us/row beyond the first {baseline['rows']})" if marginal else "")
              + f", peak {run['peak_mb']:.1f} MB; resume with every row done {resume['seconds']:.2f} s, "
              f"peak {resume['peak_mb']:.1f} MB")
        shutil.rmtree(images)


def first_row(args, work: Path) -> None:
    feature_set = work / "one.yaml"
    feature_set.write_text(ONE_FAMILY)
    images = work / "first"
    _tiny_images(images, 1000)
    crops = work / "crops"
    _crops(crops, 2)
    start = time.perf_counter()
    subprocess.run([sys.executable, "-c", "import plumex"], env=_environment(), check=True)
    interpreter = time.perf_counter() - start
    image = plumex.read_image(crops / "crop00.png")
    plumex.features(image)
    start = time.perf_counter()
    plumex.features(image)
    one_image = time.perf_counter() - start
    print("time to the first row (4 workers):")
    for label, directory, features in (("one family, 8 x 8", images, ["--features", str(feature_set)]),
                                       ("default set, 256 x 256", crops, [])):
        seconds = []
        for k in range(args.repetitions):
            output = work / f"first{k}.csv"
            start = time.perf_counter()
            process = subprocess.Popen([sys.executable, "-m", "plumex", "batch", str(directory), "-o", str(output),
                                        "--workers", "4", "--no-progress", *features], env=_environment(),
                                       stderr=subprocess.DEVNULL)
            while not (output.exists() and output.read_bytes().count(b"\n") >= 2):
                time.sleep(0.001)
            seconds.append(time.perf_counter() - start)
            process.wait()
            for path in work.glob(f"first{k}.csv*"):
                path.unlink()
        print(f"  {label}: {np.median(seconds):.3f} s after the start (starting Python and importing plumex takes "
              f"{interpreter:.3f} s" + (f", one image {one_image:.3f} s)" if features == [] else ")"))


def _crops(directory: Path, count: int) -> None:
    directory.mkdir(parents=True, exist_ok=True)
    base = plumex.read_image(PHOTOGRAPH)
    for k in range(count):
        crop = np.roll(base, shift=(37 * k, 53 * k), axis=(0, 1))[:256, :256]
        Image.fromarray(np.ascontiguousarray(crop[:, ::-1] if k % 2 else crop)).save(directory / f"crop{k:02d}.png")


def _timed_batch(images: Path, output: Path, *options) -> tuple[float, float]:
    """Seconds from start to end, and from the first row to the end (the
    steady part, without start-up and checks)."""
    start = time.perf_counter()
    process = subprocess.Popen([sys.executable, "-m", "plumex", "batch", str(images), "-o", str(output),
                                "--no-progress", *options], env=_environment(), stderr=subprocess.DEVNULL)
    first = None
    while process.poll() is None:
        if first is None and output.exists() and output.read_bytes().count(b"\n") >= 2:
            first = time.perf_counter()
        time.sleep(0.005)
    end = time.perf_counter()
    assert process.returncode == 0
    for path in output.parent.glob(output.name + "*"):
        path.unlink()
    return end - start, end - (first or start)


def _median_batch(repetitions, *arguments) -> tuple[float, float]:
    runs = [_timed_batch(*arguments) for _ in range(repetitions)]
    return float(np.median([r[0] for r in runs])), float(np.median([r[1] for r in runs]))


def workers(args, work: Path) -> None:
    images = work / "crops"
    _crops(images, args.images)
    print(f"local workers, default set, {args.images} images of 256 x 256:")
    one = None
    for count in args.workers:
        seconds, _ = _median_batch(args.repetitions, images, work / "w.csv", "--workers", str(count))
        one = one or seconds * count
        print(f"  {count} workers: {seconds:.2f} s, {args.images / seconds:.2f} images/s, "
              f"efficiency {one / (count * seconds):.2f}")


def dask(args, work: Path) -> None:
    images = work / "crops"
    _crops(images, args.images)
    cores = args.dask_workers
    local, local_steady = _median_batch(args.repetitions, images, work / "l.csv", "--workers", str(cores))
    print(f"Dask against {cores} local workers ({local:.2f} s, {args.images / local:.2f} images/s; after the "
          f"first row {(args.images - 1) / local_steady:.2f} images/s), default set:")
    for label, worker_options in ((f"{cores} processes of 1 thread", ["--nworkers", str(cores), "--nthreads", "1"]),
                                  (f"1 process of {cores} threads", ["--nworkers", "1", "--nthreads", str(cores)])):
        with _cluster(work, worker_options) as address:
            seconds, steady = _median_batch(args.repetitions, images, work / "d.csv", "--scheduler", address)
        print(f"  {label}: {seconds:.2f} s, {local / seconds:.2f} of local workers' throughput; after the first "
              f"row {(args.images - 1) / steady:.2f} images/s, {local_steady / steady:.2f} of local workers'")


class _cluster:
    def __init__(self, work: Path, worker_options):
        self.work = work
        self.options = worker_options
        self.processes = []

    def __enter__(self):
        file = self.work / "scheduler.json"
        file.unlink(missing_ok=True)
        self.processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--scheduler-file", str(file)], env=_environment(), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        while not file.exists():
            time.sleep(0.05)
        address = json.loads(file.read_text())["address"]
        self.processes.append(subprocess.Popen(
            [sys.executable, "-m", "distributed.cli.dask_worker", address, "--no-dashboard", *self.options],
            env=_environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        from distributed import Client

        with Client(address) as client:
            client.wait_for_workers(int(self.options[1]), timeout=120)
        return address

    def __exit__(self, *exc_info):
        for process in reversed(self.processes):
            process.terminate()
            process.wait(30)


def _numbers(text: str) -> list[int]:
    return [int(n) for n in text.split(",")]


def _cores(text: str) -> set[int]:
    cores = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", nargs="?", default="all", choices=["driver", "first-row", "workers", "dask", "all"])
    parser.add_argument("--rows", type=_numbers, default=[1000, 10000, 100000])
    parser.add_argument("--driver-workers", type=int, default=4)
    parser.add_argument("--workers", type=_numbers, default=[1, 2, 4, 8])
    parser.add_argument("--dask-workers", type=int, default=4)
    parser.add_argument("--images", type=int, default=32)
    parser.add_argument("--repetitions", type=int, default=1)
    parser.add_argument("--cores", type=_cores, default=None)
    args = parser.parse_args()
    if args.cores:
        os.sched_setaffinity(0, args.cores)
    print(f"cores {sorted(os.sched_getaffinity(0))}; load average {os.getloadavg()[0]:.1f} "
          f"on {os.cpu_count()} cores")
    with tempfile.TemporaryDirectory() as d:
        work = Path(d)
        for name, run in (("driver", driver), ("first-row", first_row), ("workers", workers), ("dask", dask)):
            if args.what in (name, "all"):
                run(args, work)
    print(f"load average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
