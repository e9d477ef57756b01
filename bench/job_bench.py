#!/usr/bin/env python3
"""The whole job, side by side with qpdf and MuPDF: encrypt at 40 and 128 bits and decrypt both,
on the three inputs of the shared benchmark folder (built by make_inputs.sh). Reports the median
wall time of a few runs, the peak resident memory, the ratios against the peers and against the
floor of the job on this machine. Run on demand; it is never part of the test suite.

usage: job_bench.py [--docseal build/docseal] [--bench-dir DIR] [--runs 3] [--inputs small,...]

The floor is what any tool must spend: copying the file (read and write, measured with cp),
RC4 over its bytes (measured with openssl's RC4) and one object-key set-up, about 1 us, per
stream and per string (counted in the file).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KEY_SETUP_SECONDS = 1e-6
PASSWORDS = {"DOCSEAL_USER_PASSWORD": "user", "DOCSEAL_OWNER_PASSWORD": "owner"}


def measure(command, runs, env=None):
    """Median wall seconds and the highest peak RSS (MB) over the runs; None when it fails."""
    walls, peaks = [], []
    for _ in range(runs):
        begin = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
        walls.append(time.perf_counter() - begin)
        if result.returncode != 0:
            sys.stderr.write(f"failed ({result.returncode}): {' '.join(command)}\n"
                             f"{result.stderr.decode(errors='replace')[-400:]}\n")
            return None
        peaks.append(int(result.stderr.split()[-1]) / 1024)
    return statistics.median(walls), max(peaks)


def count_key_setups(path):
    """Streams plus strings outside stream data: the number of object keys a job sets up."""
    with open(path, "rb") as handle:
        data = handle.read()
    streams = 0
    strings = 0
    position = 0
    stream_start = re.compile(rb"stream\r?\n")
    for match in re.finditer(rb"endstream", data):
        start = stream_start.search(data, position, match.start())
        text_end = start.start() if start else match.start()
        strings += _count_strings(data[position:text_end])
        streams += 1 if start else 0
        position = match.end()
    strings += _count_strings(data[position:])
    return streams + strings


def _count_strings(text):
    literals = len(re.findall(rb"(?<!\\)\(", text)) - len(re.findall(rb"\\\\\(", text))
    hexadecimals = len(re.findall(rb"<[0-9A-Fa-f\s]*>", text))
    return max(literals, 0) + hexadecimals


def floor_seconds(source, folder, runs):
    copy = os.path.join(folder, "floor-copy.pdf")
    copying = measure(["cp", source, copy], runs)[0]
    os.remove(copy)
    rc4 = measure(["openssl", "enc", "-rc4", "-K", "0123456789abcdef0123456789abcdef",
                   "-provider", "legacy", "-provider", "default", "-in", source, "-out",
                   "/dev/null"], runs)
    rc4_seconds = rc4[0] if rc4 else len(open(source, "rb").read()) / 400e6
    return copying + rc4_seconds + count_key_setups(source) * KEY_SETUP_SECONDS


def jobs_for(name, docseal, folder):
    """(job, tool, command, input) for one benchmark input; outputs go to folder."""
    plain = f"{name}.pdf"
    e40, e128 = f"{name}-e40.pdf", f"{name}-e128.pdf"
    out = os.path.join(folder, "out.pdf")
    return [
        ("encrypt 40", "docseal", [docseal, "protect", plain, out, "--bits", "40"], plain),
        ("encrypt 128", "docseal", [docseal, "protect", plain, out, "--bits", "128"], plain),
        ("encrypt 128", "qpdf", ["qpdf", "--allow-weak-crypto", "--stream-data=preserve",
                                 "--encrypt", "user", "owner", "128", "--use-aes=n", "--", plain,
                                 out], plain),
        ("encrypt 128", "mutool", ["mutool", "clean", "-E", "rc4-128", "-O", "owner", "-U", "user",
                                   plain, out], plain),
        ("decrypt 40", "docseal", [docseal, "decrypt", e40, out], e40),
        ("decrypt 128", "docseal", [docseal, "decrypt", e128, out], e128),
        ("decrypt 128", "qpdf", ["qpdf", "--stream-data=preserve", "--password=user", "--decrypt",
                                 e128, out], e128),
        ("decrypt 128", "mutool", ["mutool", "clean", "-D", "-p", "user", e128, out], e128),
    ]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--docseal", default=os.path.join(here, "..", "build", "docseal"))
    parser.add_argument("--bench-dir", default=os.environ.get(
        "BENCH_DIR", os.path.join(os.environ.get("TMPDIR", "/tmp"), "docseal-bench")))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--inputs", default="small,mixed,huge")
    arguments = parser.parse_args()

    docseal = os.path.abspath(arguments.docseal)
    if not os.path.isfile(os.path.join(arguments.bench_dir, "inputs.tsv")):
        sys.exit(f"no inputs in {arguments.bench_dir}: run ../shared/bench/make_inputs.sh")
    for tool in ("qpdf", "mutool", "openssl", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed (apt-get install qpdf mupdf-tools openssl time)")
    os.chdir(arguments.bench_dir)
    env = dict(os.environ, **PASSWORDS)

    rows = []
    with tempfile.TemporaryDirectory(prefix="job-bench-", dir=arguments.bench_dir) as folder:
        for name in arguments.inputs.split(","):
            floors = {}
            results = {}
            for job, tool, command, source in jobs_for(name, docseal, folder):
                if source not in floors:
                    floors[source] = floor_seconds(source, folder, arguments.runs)
                results[(job, tool)] = measure(command, arguments.runs, env)
                size_mb = os.path.getsize(source) / 1e6
                figure = results[(job, tool)]
                shown = f"{figure[0]:.2f} s / {figure[1]:.0f} MB" if figure else "failed"
                print(f"{name:6} {job:12} {tool:8} {shown}  (input {size_mb:.0f} MB, floor "
                      f"{floors[source]:.2f} s)", flush=True)
                rows.append((name, job, tool, figure, floors[source], size_mb))
                out = os.path.join(folder, "out.pdf")
                if os.path.exists(out):
                    os.remove(out)
            print_ratios(name, results, rows)
    print_table(rows)


def print_ratios(name, results, rows):
    ours = {job: results.get((job, "docseal")) for job in ("encrypt 128", "decrypt 128")}
    for job, figure in ours.items():
        if not figure:
            continue
        for peer in ("qpdf", "mutool"):
            theirs = results.get((job, peer))
            if theirs:
                print(f"{name:6} {job:12} {peer} takes {theirs[0] / figure[0]:.1f}x the time of "
                      f"docseal; docseal uses {figure[1] / theirs[1]:.2f}x its memory")


def print_table(rows):
    print()
    print("| input | job | tool | wall (median) | peak RSS | vs floor | RSS vs 1.5x input + 10 MB |")
    print("|---|---|---|---|---|---|---|")
    for name, job, tool, figure, floor, size_mb in rows:
        if not figure:
            print(f"| {name} | {job} | {tool} | failed | | | |")
            continue
        wall, peak = figure
        budget = 1.5 * size_mb + 10
        print(f"| {name} | {job} | {tool} | {wall:.2f} s | {peak:.0f} MB | {wall / floor:.2f}x |"
              f" {peak / budget:.2f} |")


if __name__ == "__main__":
    main()
