"""featurize stopped by SIGINT or SIGTERM in the middle of long images, and
its progress line on a terminal.

Usage: stop_and_progress.py FEATURIZE SCRATCH_DIR
"""

import csv
import io
import json
import os
import pty
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

from png_writer import sample_pictures, write_png

featurize, scratch = sys.argv[1], Path(sys.argv[2])
scratch.mkdir(parents=True, exist_ok=True)

grey, colour = sample_pictures()
small = [scratch / "grey.png", scratch / "colour.png"]
write_png(small[0], grey)
write_png(small[1], colour)
# Each takes _VarrowLib many seconds: a stop that waited for the images in
# the works would come far too late.
big = scratch / "big.png"
y, x = np.mgrid[0:2048, 0:2048]
write_png(big, (y * 11 + x * 5 + (x * y) // 97) % 256)

# Enough to see that featurize did not wait for the images being computed,
# and loose enough for a loaded machine.
PROMPT_SECONDS = 3.0


def start(arguments, stdout, stderr):
    # A shell's background job inherits SIGINT ignored, and featurize keeps
    # an ignored SIGINT ignored: the child starts with the default.
    return subprocess.Popen([featurize, *arguments], stdout=stdout, stderr=stderr,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))


def stop_in_the_middle(sig, format_arguments, records_before_stop):
    images = [*small, *[big] * 6]
    err_path = scratch / f"stderr-{sig.name}.txt"
    with open(err_path, "wb") as err:
        run = start(["--only", "varrow", "--jobs", "2", *format_arguments, *map(str, images)], subprocess.PIPE, err)
        head = b"".join(run.stdout.readline() for _ in range(records_before_stop))
        sent = time.monotonic()
        run.send_signal(sig)
        rest = run.stdout.read()
        run.wait(timeout=60)
        took = time.monotonic() - sent
    assert run.returncode == 128 + sig, (sig.name, run.returncode)
    assert took < PROMPT_SECONDS, f"{sig.name}: {took:.1f} s to stop"
    out = head + rest
    assert out.endswith(b"\n"), out[-80:]
    message = err_path.read_text().splitlines()[-1]
    return images, out.decode(), message


# JSON Lines: whole documents of the first images, in their order.
images, out, message = stop_in_the_middle(signal.SIGINT, ["--compact"], 2)
documents = [json.loads(line) for line in out.splitlines()]
assert [d["image"]["path"] for d in documents] == [str(p) for p in images[:len(documents)]]
assert 2 <= len(documents) < len(images), len(documents)
assert message == f"featurize: stopped by Ctrl-C (SIGINT) after {len(documents)} of {len(images)} images", message

# CSV: the header and whole rows.
images, out, message = stop_in_the_middle(signal.SIGTERM, ["--format", "csv"], 3)
rows = list(csv.reader(io.StringIO(out)))
assert all(len(r) == len(rows[0]) for r in rows), [len(r) for r in rows]
assert [r[0] for r in rows[1:]] == [str(p) for p in images[:len(rows) - 1]]
assert message == f"featurize: stopped by SIGTERM after {len(rows) - 1} of {len(images)} images", message

PROGRESS = b" of 4 images"


def run_on_terminal(options, output_too=False):
    """featurize with standard error (and standard output too) on a
    pseudo-terminal: what the terminal showed, and the output."""
    master, slave = pty.openpty()
    out_path = scratch / "terminal-stdout.txt"
    with open(out_path, "wb") as out:
        run = start(["--only", "varrow", "--compact", "--jobs", "2", *options, *map(str, small * 2)],
                    slave if output_too else out, slave)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the last holder of the terminal closed it
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    assert run.wait(timeout=120) == 0
    return shown, out_path.read_bytes()


shown, out = run_on_terminal([])
assert PROGRESS in shown, shown
assert b"images/s" in shown or b"s per image" in shown, shown
# Redrawn in place on one line, and erased at the end.
assert b"\n" not in shown, shown
assert shown.endswith(b"\r") and not shown.rsplit(b"\r", 2)[-2].strip(), shown[-100:]

plain = subprocess.run([featurize, "--only", "varrow", "--compact", "--jobs", "2", *map(str, small * 2)],
                       capture_output=True, check=True)
assert out == plain.stdout, "the progress line changed the output"
assert PROGRESS not in plain.stderr, plain.stderr



def screen_lines(shown):
    """The lines a terminal shows: each carriage return writes over the line
    from its start."""
    lines = []
    for line in shown.replace(b"\r\n", b"\n").split(b"\n"):
        screen = bytearray()
        column = 0
        for byte in line:
            if byte == ord("\r"):
                column = 0
                continue
            screen[column:column + 1] = bytes([byte])
            column += 1
        lines.append(bytes(screen).rstrip())
    return lines


# With the output on the same terminal, the line makes way for each document.
shown, _ = run_on_terminal([], output_too=True)
documents_shown = [line for line in screen_lines(shown) if b'"image"' in line]
assert len(documents_shown) == 4 and all(line.startswith(b'{"image"') for line in documents_shown), shown[:300]
assert PROGRESS in shown

shown, out = run_on_terminal(["--no-progress"])
assert shown == b"", shown
assert out == plain.stdout
forced = subprocess.run([featurize, "--only", "varrow", "--compact", "--progress", *map(str, small * 2)],
                        capture_output=True, check=True)
assert PROGRESS in forced.stderr and PROGRESS not in forced.stdout, forced.stderr
print(f"stopped after {len(documents)} documents and {len(rows) - 1} rows; progress shown on a terminal")
