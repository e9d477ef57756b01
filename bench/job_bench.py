#!/usr/bin/env python3
"""The whole job, side by side with MuPDF and qpdf in one run: protect and decrypt at 128 bits
(RC4, revision 3) and at 256 bits (AES, revision 6) on the inputs of the shared benchmark folder
(built by ../shared/bench/make_inputs.sh). docseal is measured as users run it, through the CLI
(build/docseal). Reports, as a Markdown table, the median wall time and the peak resident memory
of each tool, the floor of each job on this machine and the memory target. Run on demand; it is
never part of the test suite.

usage: job_bench.py [--docseal build/docseal] [--crypto-bench build/bench/crypto_bench]
                    [--bench-dir DIR] [--runs 3] [--peer-runs N] [--inputs small,mixed,huge]
                    [--jobs protect,decrypt] [--bits 128,256] [--timeout 900]

The runs of one job take turns (docseal, mutool, qpdf, then again), so that a change in the
machine's load falls on all three alike. A run that outlives --timeout is killed and reported.

The floor is what any tool must spend on a job: a copy of the file (from and to the page
cache, through user space in 1 MiB reads and writes with dd), plus one pass of the cipher over
the bytes it ciphers (the data of every stream and the bytes of every string, counted in the
file, at the rate crypto_bench measures for docseal's own RC4 and AES-256-CBC, again before
each input), plus for RC4 one object-key set-up (an MD5 and a key schedule, rate also from
crypto_bench) per stream and per string. AES-256 uses the file key for every object.

The memory target is 64 MiB plus 128 bytes per object (the trailer's /Size).

The decryption inputs at 256 bits, <name>-e256.pdf (user "user", owner "owner"), are made by
qpdf in the bench folder the first time.
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PASSWORDS = {"DOCSEAL_USER_PASSWORD": "user", "DOCSEAL_OWNER_PASSWORD": "owner"}
TOOLS = ("docseal", "mutool", "qpdf")
MIB = 1024 * 1024


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def run_once(command, env, timeout):
    """(wall seconds, peak RSS in MiB) of one run, or None when it fails or outlives timeout."""
    begin = time.perf_counter()
    process = subprocess.Popen(["/usr/bin/time", "-f", "%M", *command], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        _, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        log(f"killed after {timeout} s: {' '.join(command)}")
        return None
    wall = time.perf_counter() - begin
    if process.returncode != 0:
        log(f"failed ({process.returncode}): {' '.join(command)}\n"
            f"{stderr.decode(errors='replace')[-400:]}")
        return None
    return wall, int(stderr.split()[-1]) / 1024


def summarise(samples):
    """Median wall time and highest peak over the runs; None when any run failed."""
    if not samples or any(sample is None for sample in samples):
        return None
    return statistics.median(s[0] for s in samples), max(s[1] for s in samples)


# ---- what a job ciphers ------------------------------------------------------------------------

STREAM_START = re.compile(rb"stream\r?\n")
LITERAL = re.compile(rb"\((?:[^\\()]|\\.)*\)", re.S)
HEXADECIMAL = re.compile(rb"<[0-9A-Fa-f\s]*>")


def ciphered_content(path):
    """(streams, stream data bytes, strings, string bytes) in the file's object text."""
    with open(path, "rb") as handle:
        data = handle.read()
    streams = stream_bytes = 0
    strings = string_bytes = 0

    def count_strings(text):
        nonlocal strings, string_bytes
        for pattern in (LITERAL, HEXADECIMAL):
            for match in pattern.finditer(text):
                strings += 1
                string_bytes += len(match.group(0)) - 2

    position = 0
    for end in re.finditer(rb"endstream", data):
        start = STREAM_START.search(data, position, end.start())
        count_strings(data[position:start.start() if start else end.start()])
        if start:
            streams += 1
            stream_bytes += end.start() - start.end()
        position = end.end()
    count_strings(data[position:])
    return streams, stream_bytes, strings, string_bytes


def object_count(path):
    """The trailer's /Size: the number of objects the table holds."""
    with open(path, "rb") as handle:
        handle.seek(max(0, os.path.getsize(path) - 4096))
        sizes = re.findall(rb"/Size\s+(\d+)", handle.read())
    return int(sizes[-1]) if sizes else 0


def cipher_rates(crypto_bench):
    """Bytes per second of docseal's RC4 and AES-256-CBC, and RC4 object-key set-ups per second."""
    names = {"Rc4Docseal": "rc4", "AesCbcDocseal/key:32/encrypt:1/engine:2": "aes encrypt",
             "AesCbcDocseal/key:32/encrypt:0/engine:2": "aes decrypt",
             "ObjectKeyDocseal/5": "setup 40", "ObjectKeyDocseal/16": "setup 128"}
    result = subprocess.run([crypto_bench, "--benchmark_format=json", "--benchmark_filter=^(" +
                             "|".join(re.escape(name) for name in names) + ")$"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    rates = {}
    for figure in json.loads(result.stdout)["benchmarks"]:
        key = names.get(figure["name"])
        if key:
            rates[key] = figure.get("bytes_per_second") or figure.get("setups/s")
    return rates


def cipher_seconds(content, kind, bits, rates):
    streams, stream_bytes, strings, string_bytes = content
    ciphered = stream_bytes + string_bytes
    if bits == 256:
        return ciphered / rates["aes encrypt" if kind == "protect" else "aes decrypt"]
    setup = rates["setup 40" if bits == 40 else "setup 128"]
    return ciphered / rates["rc4"] + (streams + strings) / setup


# ---- jobs --------------------------------------------------------------------------------------


def source_of(name, kind, bits):
    return f"{name}.pdf" if kind == "protect" else f"{name}-e{bits}.pdf"


def commands(kind, bits, docseal, source, out):
    """The command of each tool for one job."""
    if kind == "protect":
        mutool_method = {40: "rc4-40", 128: "rc4-128", 256: "aes-256"}[bits]
        qpdf_method = ["--use-aes=n"] if bits < 256 else []
        return {
            "docseal": [docseal, "protect", "-q", "--bits", str(bits), source, out],
            "mutool": ["mutool", "clean", "-E", mutool_method, "-O", "owner", "-U", "user",
                       source, out],
            "qpdf": ["qpdf", "--allow-weak-crypto", "--stream-data=preserve", "--encrypt", "user",
                     "owner", str(bits), *qpdf_method, "--", source, out],
        }
    return {
        "docseal": [docseal, "decrypt", "-q", source, out],
        "mutool": ["mutool", "clean", "-D", "-p", "user", source, out],
        "qpdf": ["qpdf", "--stream-data=preserve", "--password=user", "--decrypt", source, out],
    }


def make_aes_input(name):
    target = f"{name}-e256.pdf"
    if not os.path.isfile(target):
        log(f"making {target} with qpdf")
        subprocess.run(["qpdf", "--stream-data=preserve", "--encrypt", "user", "owner", "256",
                        "--", f"{name}.pdf", target + ".part"], check=True)
        os.replace(target + ".part", target)


def measure_job(kind, bits, name, arguments, folder, env):
    source = source_of(name, kind, bits)
    out = os.path.join(folder, "out.pdf")
    jobs = commands(kind, bits, arguments.docseal, source, out)
    samples = {tool: [] for tool in TOOLS}
    for run in range(arguments.runs):
        for tool in TOOLS:
            if tool != "docseal" and run >= arguments.peer_runs:
                continue
            if samples[tool] and samples[tool][-1] is None:
                continue
            samples[tool].append(run_once(jobs[tool], env, arguments.timeout))
            if os.path.exists(out):
                os.remove(out)
    return {tool: summarise(samples[tool]) for tool in TOOLS}


def copy_seconds(source, folder, runs):
    copy = os.path.join(folder, "floor-copy.pdf")
    samples = []
    for _ in range(runs):
        samples.append(run_once(["dd", f"if={source}", f"of={copy}", "bs=1M", "status=none"],
                                None, 600))
        os.remove(copy)
    return summarise(samples)[0]


# ---- report ------------------------------------------------------------------------------------


def shown(figure):
    return f"{figure[0]:.2f} s / {figure[1]:.0f} MiB" if figure else "failed"


def ratio(a, b):
    return f"{a / b:.2f}x" if a and b else ""


def print_table(rows, inputs):
    print("| input | size | objects | streams | stream data |")
    print("|---|---|---|---|---|")
    for name, (size, objects, content) in inputs.items():
        print(f"| {name} | {size / 1e6:.0f} MB | {objects} | {content[0]} | "
              f"{content[1] / 1e6:.0f} MB |")
    print()
    print("Wall time is the median of the runs, memory the highest peak RSS (MiB).")
    print()
    print("| input | job | docseal | mutool | qpdf | floor | docseal / floor | mutool / docseal | "
          "qpdf / docseal | RSS target | docseal RSS / target |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for name, job, figures, floor, target in rows:
        ours = figures["docseal"]
        wall = ours[0] if ours else None
        print(f"| {name} | {job} | {shown(ours)} | {shown(figures['mutool'])} | "
              f"{shown(figures['qpdf'])} | {floor:.2f} s | {ratio(wall, floor)} | "
              f"{ratio(figures['mutool'] and figures['mutool'][0], wall)} | "
              f"{ratio(figures['qpdf'] and figures['qpdf'][0], wall)} | {target:.0f} MiB | "
              f"{ratio(ours and ours[1], target)} |")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--docseal", default=os.path.join(here, "..", "build", "docseal"))
    parser.add_argument("--crypto-bench",
                        default=os.path.join(here, "..", "build", "bench", "crypto_bench"))
    parser.add_argument("--bench-dir", default=os.environ.get(
        "BENCH_DIR", os.path.join(os.environ.get("TMPDIR", "/tmp"), "docseal-bench")))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--peer-runs", type=int, help="runs of mutool and qpdf (default --runs)")
    parser.add_argument("--inputs", default="small,mixed,huge")
    parser.add_argument("--jobs", default="protect,decrypt")
    parser.add_argument("--bits", default="128,256")
    parser.add_argument("--timeout", type=int, default=900, help="seconds before a run is killed")
    arguments = parser.parse_args()
    arguments.docseal = os.path.abspath(arguments.docseal)
    arguments.peer_runs = arguments.peer_runs or arguments.runs

    for tool in (arguments.docseal, "qpdf", "mutool", "dd", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed (apt-get install qpdf mupdf-tools time)")
    if not os.access(arguments.crypto_bench, os.X_OK):
        sys.exit(f"{arguments.crypto_bench} is missing: configure with -DDOCSEAL_BUILD_BENCH=ON")
    if not os.path.isfile(os.path.join(arguments.bench_dir, "small.pdf")):
        sys.exit(f"no inputs in {arguments.bench_dir}: run ../shared/bench/make_inputs.sh")
    os.chdir(arguments.bench_dir)
    env = dict(os.environ, **PASSWORDS)
    bits_list = [int(bits) for bits in arguments.bits.split(",")]
    kinds = arguments.jobs.split(",")

    rows, inputs = [], {}
    with tempfile.TemporaryDirectory(prefix="job-bench-", dir=arguments.bench_dir) as folder:
        for name in arguments.inputs.split(","):
            if 256 in bits_list and "decrypt" in kinds:
                make_aes_input(name)
            plain = f"{name}.pdf"
            inputs[name] = (os.path.getsize(plain), object_count(plain), ciphered_content(plain))
            copies, contents = {}, {}
            # measured again for each input, under the load the jobs then meet
            rates = cipher_rates(arguments.crypto_bench)
            log(f"{name}: docseal's ciphers: " + ", ".join(
                f"{key} {value / 1e6:.0f} M/s" for key, value in rates.items()))
            for kind in kinds:
                for bits in bits_list:
                    source = source_of(name, kind, bits)
                    if source not in copies:
                        copies[source] = copy_seconds(source, folder, arguments.runs)
                        contents[source] = ciphered_content(source)
                    floor = copies[source] + cipher_seconds(contents[source], kind, bits, rates)
                    target = 64 + 128 * object_count(source) / MIB
                    job = f"{kind} {bits}"
                    figures = measure_job(kind, bits, name, arguments, folder, env)
                    log(f"{name:6} {job:12} " + "  ".join(
                        f"{tool} {shown(figures[tool])}" for tool in TOOLS) +
                        f"  floor {floor:.2f} s")
                    rows.append((name, job, figures, floor, target))
    print_table(rows, inputs)


if __name__ == "__main__":
    main()
