"""First "Fourier Transform" call at a new size in a fresh process against a
warm call at that size, through the exported entry point:

    /usr/bin/python3 features/benchmarks/fourier_first_call.py [processes]

Each size runs in fresh interpreters (VARROW_LIBRARY overrides the library);
prints the medians over the processes of the first call, of the warm calls
and their ratio."""

import statistics
import subprocess
import sys
import time

import varrow_host

SIZES = [(512, 512), (473, 601), (1411, 1411), (2048, 2048)]  # rows, cols
# Reads only the colour plane, which a grey image lacks: the call is the
# import and the two transforms.
FAMILY = ("Color Histogram", 20)


def child(rows: int, cols: int) -> None:
    lib = varrow_host.load()
    image = varrow_host.shading(rows, cols)
    call = varrow_host.Family(lib, *FAMILY)
    start = time.perf_counter()
    call(image)
    first = time.perf_counter() - start
    warm = []
    for _ in range(5):
        start = time.perf_counter()
        call(image)
        warm.append(time.perf_counter() - start)
    print(first, statistics.median(warm))


def main() -> None:
    processes = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    print(f"{'size':>11} {'first ms':>9} {'warm ms':>9} {'first/warm':>10}")
    for rows, cols in SIZES:
        firsts, warms = [], []
        for _ in range(processes):
            out = subprocess.run([sys.executable, __file__, "--child", str(rows), str(cols)], check=True,
                                 capture_output=True, text=True).stdout.split()
            firsts.append(float(out[0]))
            warms.append(float(out[1]))
        first, warm = statistics.median(firsts), statistics.median(warms)
        print(f"{cols:>5}x{rows:<5} {first * 1e3:9.2f} {warm * 1e3:9.2f} {first / warm:10.2f}")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(int(sys.argv[2]), int(sys.argv[3]))
    else:
        main()
