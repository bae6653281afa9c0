"""Batches on a Dask cluster of separate scheduler and worker processes:
the local table, workers that die, a scheduler that goes away, and the
checks before any work (no workers; workers without the package)."""

import json
import os
import signal
import socket
import subprocess
import sys
import time

import pytest

from conftest import INSTALLED, PYTHON_DIR
from test_batch import assert_same_rows, raw_rows
from test_batch_interruptions import SET, _children, _rows_in, _wait_for_rows, corpus  # noqa: F401

import plumex

distributed = pytest.importorskip("distributed")

# Runs a command that dies with the test process, however that ends (CTest's
# timeout kills it with SIGKILL): no scheduler or worker outlives the tests.
_DIES_WITH_PARENT = """
import ctypes, os, signal, sys
ctypes.CDLL(None).prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG
if os.getppid() != int(sys.argv[1]):
    os._exit(1)  # the test process ended before the signal was set up
os.execv(sys.argv[2], sys.argv[2:])
"""


class Cluster:
    """A scheduler and, optionally, a worker command with two processes, on
    ports of their own; everything started is ended again."""

    def __init__(self, directory, workers=True, worker_env=None, worker_python=sys.executable, worker_options=(),
                 scheduler_env=None):
        self.directory = directory
        self.file = directory / "scheduler.json"
        self.processes = []
        try:
            self._start_all(workers, worker_env, worker_python, worker_options, scheduler_env)
        except BaseException:
            self.close()
            raise

    def _start_all(self, workers, worker_env, worker_python, worker_options, scheduler_env):
        self.scheduler = self._start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                                     "--no-dashboard", "--scheduler-file", str(self.file), env=scheduler_env)
        self.address = self._scheduler_address(time.monotonic() + 60)
        if workers:
            self.worker = self._start("distributed.cli.dask_worker", self.address, "--nworkers", "2", "--nthreads",
                                      "2", "--no-dashboard", "--death-timeout", "20", *worker_options,
                                      env=worker_env, python=worker_python)
            self.wait_for_workers()

    def _scheduler_address(self, deadline):
        """The address in the scheduler's file, once it is there whole (the
        scheduler writes it in place)."""
        while True:
            try:
                return json.loads(self.file.read_text())["address"]
            except (OSError, ValueError, KeyError):
                if time.monotonic() > deadline or self.scheduler.poll() is not None:
                    raise
            time.sleep(0.05)

    def _start(self, module, *arguments, env=None, python=sys.executable):
        process = subprocess.Popen([sys.executable, "-c", _DIES_WITH_PARENT, str(os.getpid()), python, "-m", module,
                                    *arguments], cwd=self.directory, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        self.processes.append(process)
        return process

    def wait_for_workers(self):
        """Both worker processes, after one was killed (the nanny starts it
        again): the next test finds the cluster as it was."""
        with distributed.Client(self.address, timeout=30) as client:
            client.wait_for_workers(2, timeout=60)

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def _worker_processes(pid):
    """The worker processes of a dask-worker command (not its resource
    tracker)."""
    return [p for p in _children(pid) if b"resource_tracker" not in open(f"/proc/{p}/cmdline", "rb").read()]


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    started = Cluster(tmp_path_factory.mktemp("cluster"))
    yield started
    started.close()


def test_the_cluster_gives_the_local_table_and_survives_a_killed_worker(corpus, cluster, tmp_path):
    root, images, reference = corpus
    output = tmp_path / "out.csv"
    table = plumex.batch([images], output=output, scheduler=cluster.address, feature_set=SET, progress=False)
    assert_same_rows(table, reference)
    sidecar = json.loads((tmp_path / "out.csv.json").read_text())
    assert sidecar["cluster"]["scheduler"] == cluster.address and len(sidecar["cluster"]["workers"]) == 2
    # A worker process killed in the middle: Dask computes its tasks again
    # elsewhere, and no finished row is lost or doubled.
    output = tmp_path / "again.csv"
    process = subprocess.Popen([sys.executable, "-m", "plumex", "batch", str(images), "-o", str(output),
                                "--features", str(root / "set.yaml"), "--scheduler", cluster.address,
                                "--no-progress"], stderr=subprocess.PIPE, text=True, cwd=root)
    _wait_for_rows(process, output, 10)
    os.kill(_worker_processes(cluster.worker.pid)[0], signal.SIGKILL)
    _, stderr = process.communicate(timeout=120)
    cluster.wait_for_workers()
    assert process.returncode == 1, stderr  # broken.png could not be read
    assert_same_rows(plumex.read_table(output), reference)
    assert len(raw_rows(output)) == len(reference)


def test_tasks_in_flight_are_bounded_and_released_once_written(corpus, cluster, tmp_path):
    import threading

    _, images, reference = corpus
    tables = []
    with distributed.Client(cluster.address) as client:
        worker = threading.Thread(target=lambda: tables.append(plumex.batch(
            [images], output=tmp_path / "out.csv", client=client, feature_set=SET, progress=False)))
        worker.start()
        held = []
        while worker.is_alive():
            held.append(client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)))
            time.sleep(0.02)
        worker.join()
        # The last releases may still be on their way to the scheduler (they
        # go by another connection than this query).
        end = time.monotonic() + 30
        while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) and time.monotonic() < end:
            time.sleep(0.05)
        assert client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) == 0
    assert_same_rows(tables[0], reference)
    # Two workers of two threads: two tasks per thread at the most.
    assert 0 < max(held) <= 8, held


_CRASHING_PRELOAD = """
import importlib
import os

rows = importlib.import_module("plumex._rows")
real = getattr(rows.process_file, "real", rows.process_file)  # a restarted worker loads this again


def dies_on_crash_files(path, *arguments):
    if "crash" in os.path.basename(path):
        os._exit(3)
    return real(path, *arguments)


dies_on_crash_files.real = real
rows.process_file = dies_on_crash_files
"""


def test_a_file_that_keeps_killing_workers_gets_an_error_row(tmp_path):
    from PIL import Image

    from conftest import textured

    images = tmp_path / "images"
    images.mkdir()
    for name in ("a.png", "crash.png", "b.png"):
        Image.fromarray(textured(30, 30)).save(images / name)
    (tmp_path / "crashing.py").write_text(_CRASHING_PRELOAD)
    scheduler_env = dict(os.environ, DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES="1")
    crashing = Cluster(tmp_path, worker_options=["--preload", str(tmp_path / "crashing.py")],
                       scheduler_env=scheduler_env)
    try:
        table = plumex.batch([images / "crash.png"], output=tmp_path / "out.csv", scheduler=crashing.address,
                             feature_set=SET, progress=False)
        # The cluster goes on: Dask gives up on the file, the batch does not.
        others = plumex.batch([images / "a.png", images / "b.png"], output=tmp_path / "out.csv",
                              scheduler=crashing.address, feature_set=SET, progress=False)
    finally:
        crashing.close()
    assert list(table["error"]) == ["the worker process ended while computing this file (Dask workers died "
                                    "running it)"]
    assert list(others["error"]) == ["", "", "the worker process ended while computing this file (Dask workers "
                                             "died running it)"]
    assert not others.loc[[0, 1], SET.names].isna().any().any()


_SLOW_PRELOAD = """
import importlib
import time

rows = importlib.import_module("plumex._rows")
real = getattr(rows.process_file, "real", rows.process_file)


def slowly(*arguments):
    time.sleep(0.1)
    return real(*arguments)


slowly.real = real
rows.process_file = slowly
"""


@pytest.mark.parametrize("stop, status, said", [("scheduler killed", 5, "lost the Dask scheduler"),
                                               ("SIGINT", 130, "interrupted: "), ("SIGTERM", 143, "interrupted: ")])
def test_a_lost_scheduler_or_a_signal_ends_a_dask_batch_with_one_line_and_the_rows_kept(corpus, tmp_path, stop,
                                                                                        status, said):
    root, images, reference = corpus
    # Files of 0.1 s at least: the batch is still running when it is
    # stopped, however busy the machine.
    (tmp_path / "slow.py").write_text(_SLOW_PRELOAD)
    doomed = Cluster(tmp_path, worker_options=["--preload", str(tmp_path / "slow.py")])
    output = tmp_path / "out.csv"
    try:
        process = subprocess.Popen([sys.executable, "-m", "plumex", "batch", str(images), "-o", str(output),
                                    "--features", str(root / "set.yaml"), "--scheduler", doomed.address,
                                    "--no-progress"], stderr=subprocess.PIPE, text=True, cwd=root,
                                   start_new_session=True)
        _wait_for_rows(process, output, 5)
        assert process.poll() is None and _rows_in(output) < len(reference)
        started = time.monotonic()
        if stop == "scheduler killed":
            os.killpg(doomed.scheduler.pid, signal.SIGKILL)
        else:
            os.killpg(process.pid, getattr(signal, stop))
        _, stderr = process.communicate(timeout=60)
        stopped_in = time.monotonic() - started
    finally:
        doomed.close()
    assert process.returncode == status
    assert stderr.count("\n") == 1 and stderr.startswith(f"plumex: {said}") and "resume" in stderr, stderr
    assert stop == "scheduler killed" or stopped_in < 5
    kept = plumex.read_table(output)
    assert len(kept) >= 5
    assert_same_rows(kept, reference[reference["image"].isin(kept["image"])])
    table = plumex.batch([images], output=output, workers=2, feature_set=SET, progress=False)
    assert_same_rows(table, reference)


@pytest.mark.parametrize("waiting_for, how", [("a scheduler", signal.SIGTERM), ("workers", signal.SIGINT)])
def test_a_signal_while_the_cluster_is_awaited_ends_the_batch_at_once(corpus, tmp_path, waiting_for, how):
    root, images, _ = corpus
    empty = Cluster(tmp_path, workers=False) if waiting_for == "workers" else None
    with socket.socket() as unused:  # a port nothing listens on
        unused.bind(("127.0.0.1", 0))
        address = empty.address if empty else f"tcp://127.0.0.1:{unused.getsockname()[1]}"
    try:
        process = subprocess.Popen([sys.executable, "-m", "plumex", "batch", str(images), "-o", "out.csv",
                                    "--scheduler", address, "--wait-for-workers", "60"],
                                   stderr=subprocess.PIPE, text=True, cwd=tmp_path, start_new_session=True)
        time.sleep(1.5)
        assert process.poll() is None
        started = time.monotonic()
        os.killpg(process.pid, how)
        _, stderr = process.communicate(timeout=30)
        assert time.monotonic() - started < 5
    finally:
        if empty:
            empty.close()
    assert process.returncode == 128 + how
    assert stderr == "plumex: interrupted: 0 new rows in out.csv; run the same command again to resume\n"
    assert not (tmp_path / "out.csv").exists()


def test_a_cluster_that_cannot_run_the_batch_is_refused_before_any_work(corpus, tmp_path):
    root, images, _ = corpus
    (tmp_path / "empty").mkdir()
    empty = Cluster(tmp_path / "empty", workers=False)
    try:
        started = time.monotonic()
        result = subprocess.run([sys.executable, "-m", "plumex", "batch", str(images), "-o", "out.csv",
                                 "--scheduler", empty.address, "--wait-for-workers", "1"],
                                capture_output=True, text=True, cwd=tmp_path, timeout=60)
        assert time.monotonic() - started < 30
    finally:
        empty.close()
    assert result.returncode == 3
    assert result.stderr == (f"plumex: the Dask scheduler at {empty.address} has no workers after 1 s; start some "
                             f"(dask-worker {empty.address}) or wait longer (--wait-for-workers)\n")
    # Workers that cannot import the package: the message names them and why.  They run on the
    # interpreter a virtual environment with an installed package was made from.
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    (tmp_path / "bare").mkdir()
    bare = Cluster(tmp_path / "bare", worker_env=environment, worker_python=getattr(sys, "_base_executable",
                                                                                    sys.executable))
    try:
        result = subprocess.run([sys.executable, "-m", "plumex", "batch", str(images), "-o", "out.csv",
                                 "--scheduler", bare.address], capture_output=True, text=True, cwd=tmp_path,
                                timeout=60)
    finally:
        bare.close()
    assert result.returncode == 3
    assert result.stderr.startswith("plumex: Dask workers that cannot run the batch: tcp://127.0.0.1:")
    assert result.stderr.count("cannot import plumex (ModuleNotFoundError: No module named 'plumex')") == 2
    assert not (tmp_path / "out.csv").exists()
    assert INSTALLED or str(PYTHON_DIR) in os.environ["PYTHONPATH"]


@pytest.mark.parametrize("environment, expected", [
    ({}, []),
    ({"MALLOC_TRIM_THRESHOLD_": "65536"},
     [("started", [(-3, 32 << 20), (-1, 64 << 20)]), ("started", []), ("ended", []),
      ("ended", [(-3, 128 * 1024), (-1, 65536)])]),
    ({"MALLOC_MMAP_THRESHOLD_": "200000"},
     [("started", [(-3, 32 << 20), (-1, 64 << 20)]), ("started", []), ("ended", []),
      ("ended", [(-3, 200000), (-1, 128 * 1024)])]),
])
def test_workers_whose_environment_fixes_the_heap_thresholds_get_batch_sized_ones_while_batches_run(
        monkeypatch, environment, expected):
    from plumex import _cluster

    for name in ("MALLOC_TRIM_THRESHOLD_", "MALLOC_MMAP_THRESHOLD_"):
        monkeypatch.delenv(name, raising=False)
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    calls = []
    monkeypatch.setattr(_cluster, "_mallopt", lambda: lambda option, value: calls.append((option, value)))
    monkeypatch.setattr(_cluster, "_prepared", {})
    monkeypatch.setattr(_cluster, "_heap", _cluster._HeapThresholds())
    monkeypatch.setattr(_cluster._rows, "extractor", lambda feature_set: object())
    first, second = (_cluster.FeatureSetPlugin(None, token) for token in ("a", "b"))
    seen = []
    for step, plugin in (("started", first), ("started", second), ("ended", first), ("ended", second)):
        (plugin.setup if step == "started" else plugin.teardown)(None)
        seen.append((step, calls[:]))
        calls.clear()
    assert seen == (expected or [(step, []) for step, _ in seen])
    first.setup(None)
    first.setup(None)  # the same batch's plugin again: still one batch
    first.teardown(None)
    assert _cluster._heap._batches == 0
