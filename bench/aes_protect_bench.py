#!/usr/bin/env python3
"""AES-256 protection against RC4-128 on the same inputs: lumvexProtectPDF with 256 and with 128
bits on the inputs of the shared benchmark folder (built by make_inputs.sh), each run in a fresh
process. Reports the median wall time of a few runs, the peak resident memory and the ratio
AES-256 / RC4-128 (the target is 1.3 at most). Run on demand; it is never part of the test suite.

usage: aes_protect_bench.py --lib build/libdocseal.so [--bench-dir DIR] [--runs 5]
                            [--inputs small,mixed,huge]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

# One job in a process of its own, so that each run starts with nothing in memory.
JOB = """
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.lumvexProtectPDF.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32,
                                 ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p]
sys.exit(0 if lib.lumvexProtectPDF(sys.argv[2].encode(), sys.argv[3].encode(), int(sys.argv[4]),
                                   0, b"owner", b"user") == 1 else 1)
"""


def measure(lib, source, target, bits, runs):
    """Median wall seconds and the highest peak RSS (MB) over the runs; None when a run fails."""
    walls, peaks = [], []
    for _ in range(runs):
        begin = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", sys.executable, "-c", JOB, lib,
                                 source, target, str(bits)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
        walls.append(time.perf_counter() - begin)
        if result.returncode != 0:
            sys.stderr.write(f"{bits}-bit protect of {source} failed\n")
            return None
        peaks.append(int(result.stderr.split()[-1]) / 1024)
    return statistics.median(walls), max(peaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lib", required=True, help="path of libdocseal.so")
    parser.add_argument("--bench-dir", default=os.environ.get(
        "BENCH_DIR", os.path.join(os.environ.get("TMPDIR", "/tmp"), "docseal-bench")))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--inputs", default="small,mixed,huge")
    arguments = parser.parse_args()
    lib = os.path.abspath(arguments.lib)
    print(f"{'input':8} {'RC4-128 s':>10} {'MB':>6} {'AES-256 s':>10} {'MB':>6} {'ratio':>6}")
    worst = 0.0
    with tempfile.TemporaryDirectory(prefix="docseal-aes-bench-") as folder:
        for name in arguments.inputs.split(","):
            source = os.path.join(arguments.bench_dir, f"{name}.pdf")
            if not os.path.isfile(source):
                print(f"{name:8} missing: run make_inputs.sh")
                continue
            target = os.path.join(folder, f"{name}-out.pdf")
            rc4 = measure(lib, source, target, 128, arguments.runs)
            aes = measure(lib, source, target, 256, arguments.runs)
            if rc4 is None or aes is None:
                continue
            ratio = aes[0] / rc4[0]
            worst = max(worst, ratio)
            print(f"{name:8} {rc4[0]:10.2f} {rc4[1]:6.0f} {aes[0]:10.2f} {aes[1]:6.0f} "
                  f"{ratio:6.2f}")
    print(f"worst ratio {worst:.2f} (target 1.30 at most)")


if __name__ == "__main__":
    main()
