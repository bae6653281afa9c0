"""Batches stopped by signals, killed drivers and killed workers: every run
ends promptly with no process left behind, the table stays whole, and the
runs after it complete it to exactly the rows of an uninterrupted run."""

import os
import random
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
import tifffile
from PIL import Image

from conftest import textured
from test_batch import assert_same_rows, raw_rows

import plumex

SET = plumex.FeatureSet.from_mapping({"families": [{"family": "Haralick Texture", "chains": [[], ["Fourier"]]}]})
SET_YAML = "families:\n  - family: Haralick Texture\n    chains: [[], [Fourier]]\n"


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Images of a few milliseconds each, a multi-page file and a broken
    one, with the table an uninterrupted run gives."""
    root = tmp_path_factory.mktemp("corpus")
    images = root / "images"
    images.mkdir()
    for k in range(90):
        Image.fromarray(textured(64 + k % 5, 64, seed=k)).save(images / f"img{k:03d}.png")
    with tifffile.TiffWriter(images / "pages.tif") as tif:
        for k in range(3):
            tif.write(textured(40, 44, seed=100 + k))
    (images / "broken.png").write_bytes(b"\x89PNG not really")
    (root / "set.yaml").write_text(SET_YAML)
    reference = plumex.batch([images], workers=2, feature_set=SET, progress=False)
    return root, images, reference


def _start(root, images, output, workers=3):
    return subprocess.Popen([sys.executable, "-m", "plumex", "batch", str(images), "-o", str(output),
                             "--features", str(root / "set.yaml"), "--workers", str(workers), "--no-progress"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=root,
                            start_new_session=True)


def _holds(pid, path):
    """Whether the process has the file open (a lock file a killed run
    left behind does not count)."""
    try:
        descriptors = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in descriptors:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                return True
        except OSError:
            pass
    return False


def _rows_of(table, keys):
    return table[[key in keys for key in zip(table["image"], table["page"])]]


def _children(pid):
    """The processes `pid` started, from any of its threads."""
    found = []
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/children") as f:
                found += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found


def _rows_in(output):
    try:
        return output.read_bytes().count(b"\n") - 1
    except OSError:
        return -1


def _wait_for_rows(process, output, rows, limit=60.0):
    end = time.monotonic() + limit
    while _rows_in(output) < rows and process.poll() is None and time.monotonic() < end:
        time.sleep(0.01)


def _gone(pids, limit=3.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        alive = [p for p in pids if _alive(p)]
        if not alive:
            return True
        time.sleep(0.02)
    return False


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def test_a_signal_is_only_noted_until_the_batch_looks_and_never_lost():
    from plumex._signals import watching

    with watching() as watch:
        os.kill(os.getpid(), signal.SIGINT)
        os.kill(os.getpid(), signal.SIGTERM)  # the first signal is the one that counts
        assert sum(range(100_000))  # nothing lands in the code that runs meanwhile
        assert watch.stopping() and watch.received == signal.SIGINT
        with watching() as nested:  # a batch under the command line shares its watch
            assert nested is watch
            with pytest.raises(plumex.BatchInterrupted) as caught:
                nested.check(lambda: "stopped here")
    assert (str(caught.value), caught.value.exit_status) == ("stopped here", 130)
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert signal.getsignal(signal.SIGTERM) == signal.SIG_DFL
    # A watch that ends before a safe point saw the signal gives it to the
    # handler from before.
    with pytest.raises(KeyboardInterrupt) as given_back:
        with watching():
            os.kill(os.getpid(), signal.SIGINT)
    assert type(given_back.value) is KeyboardInterrupt


@pytest.mark.parametrize("how, status", [("SIGINT", 130), ("SIGINT twice", 130), ("SIGTERM", 143)])
def test_a_signal_ends_the_batch_and_its_workers_with_every_finished_row(corpus, tmp_path, how, status):
    root, images, reference = corpus
    output = tmp_path / "out.csv"
    process = _start(root, images, output)
    _wait_for_rows(process, output, 5)
    workers = _children(process.pid)
    assert len(workers) >= 3 and process.poll() is None
    started = time.monotonic()
    if how.startswith("SIGINT"):  # as a terminal's Ctrl-C: to the whole process group
        os.killpg(process.pid, signal.SIGINT)
        if how.endswith("twice"):
            time.sleep(0.05)
            os.killpg(process.pid, signal.SIGINT)
    else:
        process.send_signal(signal.SIGTERM)
    _, stderr = process.communicate(timeout=30)
    assert time.monotonic() - started < 5
    assert process.returncode == status, stderr
    lines = stderr.strip().splitlines()
    assert len(lines) == 1 and "run the same command again to resume" in lines[0], stderr
    assert _gone(workers)
    kept = plumex.read_table(output)
    assert len(kept) >= 5
    assert_same_rows(kept, reference[reference["image"].isin(kept["image"])])
    resumed = _start(root, images, output)
    # 1 when broken.png, which cannot be read, is among the rows this run wrote.
    assert resumed.wait(timeout=120) in (0, 1), resumed.stderr.read()
    assert_same_rows(plumex.read_table(output), reference)


def test_batches_interrupted_again_and_again_end_with_the_uninterrupted_table(corpus, tmp_path):
    """Signals to the driver, `kill -9` of the driver and of single workers
    at random moments, for a bounded time: no run may lose a row an earlier
    one left, and the run that completes a table completes it to the rows
    of an uninterrupted run, one row per image and page.  A completed table
    makes way for a new one, so that the time goes to interrupted runs."""
    root, images, reference = corpus
    rng = random.Random(int(os.environ.get("PLUMEX_TEST_SEED", "7")))
    end = time.monotonic() + 20
    tables = interrupted = 0
    while tables == 0 or time.monotonic() < end:
        tables += 1
        output = tmp_path / f"out{tables}.csv"
        kept: set = set()
        while True:
            process = _start(root, images, output)
            action = _interrupt(process, output, rng) if time.monotonic() < end else "none"
            _, stderr = process.communicate(timeout=60)
            assert "Traceback" not in stderr, stderr
            if process.returncode in (0, 1):  # done; 1 when it wrote the row of broken.png
                break
            interrupted += 1
            if not output.exists():
                continue
            table = plumex.read_table(output)
            done = set(zip(table["image"], table["page"]))
            assert kept <= done, f"a run interrupted by {action} lost rows"
            kept = done
            ended = table["error"].str.startswith("the worker process ended")  # computed again by a later run
            assert_same_rows(table[~ended], _rows_of(reference, set(zip(table.loc[~ended, "image"],
                                                                        table.loc[~ended, "page"]))))
        assert_same_rows(plumex.read_table(output), reference)
        assert len(raw_rows(output)) == len(reference)
        assert not list(tmp_path.glob("*.compact")) and not list(tmp_path.glob("*.lock"))
    assert interrupted >= 5


def _interrupt(process, output, rng):
    """One random interruption of a running batch (from the moment it holds
    its output: a Ctrl-C while the interpreter starts is Python's to
    report); waits for its workers to be gone."""
    lock = str(output.with_name(output.name + ".lock"))
    end = time.monotonic() + 60
    while not _holds(process.pid, lock) and process.poll() is None and time.monotonic() < end:
        time.sleep(0.002)
    time.sleep(rng.uniform(0.0, 0.8))
    action = rng.choice(["SIGINT", "SIGTERM", "SIGKILL", "worker"])
    workers = _children(process.pid)
    if action == "worker":
        if workers:
            os.kill(rng.choice(workers), signal.SIGKILL)
        time.sleep(rng.uniform(0.0, 0.5))
        action = rng.choice(["SIGINT", "SIGKILL", "none"])
        workers = _children(process.pid) + workers
    if action != "none" and process.poll() is None:
        if action == "SIGINT":
            os.killpg(process.pid, signal.SIGINT)
        else:
            process.send_signal(getattr(signal, action))
    process.wait(timeout=60)
    assert _gone(workers), f"workers outlived a driver ended by {action}"
    return action


def test_a_killed_worker_never_hangs_the_batch(corpus, tmp_path):
    root, images, reference = corpus
    output = tmp_path / "out.csv"
    process = _start(root, images, output, workers=2)
    for rows in (3, 20, 40):
        _wait_for_rows(process, output, rows)
        workers = _children(process.pid)
        if workers:
            os.kill(workers[0], signal.SIGKILL)
    _, stderr = process.communicate(timeout=60)
    assert process.returncode == 1, stderr  # broken.png could not be read
    table = plumex.read_table(output)
    # A file whose worker was killed is computed again in a process of its
    # own; it has the uninterrupted row unless that process was killed too.
    ended = table["error"].str.startswith("the worker process ended")
    assert_same_rows(table[~ended], reference[~reference["image"].isin(table.loc[ended, "image"])])
    assert len(table) == len(reference)
