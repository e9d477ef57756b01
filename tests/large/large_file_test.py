#!/usr/bin/env python3
"""The docseal tool (or a host program of the library) on a file of several GiB: protect it,
check the protected file with qpdf (every object opens, every stream byte deciphers to the
input's), decrypt it back and check that too, while the tool's peak memory stays under a bound
whatever the size of the streams.

usage: large_file_test.py (--docseal PATH | --host COMMAND...) --work DIR --streams BYTES[,...]
                          [--notes N] [--bits 128,256] [--max-rss-mib 128] [--notes-beyond BYTES]

The input is made by large_pdf.py in DIR (sparse where the file system allows); each output is
removed as soon as it is checked. Exit status 77 (skipped) when qpdf is missing or the file
system cannot hold the files.
"""

import argparse
import errno
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import large_pdf  # noqa: E402

SKIP = 77
PASSWORDS = {"DOCSEAL_USER_PASSWORD": "user", "DOCSEAL_OWNER_PASSWORD": "owner"}
MIB = 1 << 20


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def keeps_holes(folder):
    """Whether the file system stores a file with a hole in less space than its size."""
    probe = os.path.join(folder, "hole-probe")
    with open(probe, "wb") as out:
        out.seek(64 * MIB)
        out.write(b"\0")
    holds = os.stat(probe).st_blocks * 512 < MIB
    os.remove(probe)
    return holds


def run_measured(command, env, folder):
    """(exit status, wall seconds, peak RSS in MiB, output) of a command run in folder."""
    begin = time.perf_counter()
    process = subprocess.Popen(command, env=env, cwd=folder, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    output = process.stdout.read().decode(errors="replace")
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, time.perf_counter() - begin, usage.ru_maxrss / 1024, output


def qpdf_check(path, password):
    begin = time.perf_counter()
    result = subprocess.run(["qpdf", "--check", f"--password={password}", path],
                            capture_output=True, text=True)
    seconds = time.perf_counter() - begin
    said = (result.stdout + result.stderr).strip().splitlines()
    # qpdf: 0 clean, 3 warnings only; either way every object was read
    if result.returncode not in (0, 3):
        return f"qpdf --check: {' / '.join(said[-5:])}", seconds
    print(f"  qpdf --check ({seconds:.1f} s): {said[-2] if len(said) > 1 else said}")
    return None, seconds


class Job:
    def __init__(self, arguments):
        self.arguments = arguments
        self.failures = []

    def fail(self, text):
        print(f"FAIL: {text}")
        self.failures.append(text)

    def tool(self, verb, bits, source, target):
        """Runs the docseal tool or the host on two names in the work folder; True when it
        succeeded within the memory bound."""
        if self.arguments.host:
            command = [*self.arguments.host, verb, *([bits] if bits else []), source, target]
        else:
            command = [self.arguments.docseal, verb, "-q", *(["--bits", bits] if bits else []),
                       source, target]
        who = "host" if self.arguments.host else "docseal"
        what = f"{who} {verb} {bits}" if bits else f"{who} {verb}"
        status, seconds, peak, output = run_measured(command, dict(os.environ, **PASSWORDS),
                                                     self.arguments.work)
        print(f"  {what}: {seconds:.1f} s, peak RSS {peak:.0f} MiB, status {status}")
        if self.arguments.host:
            print("".join(f"    {line}\n" for line in output.strip().splitlines()), end="")
        if status != 0:
            self.fail(f"{what} exits {status}: {output.strip()[-400:]}")
            return False
        bound = self.arguments.max_rss_mib
        if bound and peak > bound:
            self.fail(f"{what} peaks at {peak:.0f} MiB, above {bound} MiB")
        return True

    def check(self, path, password, what):
        begin = time.perf_counter()
        fault = large_pdf.check_file(path, self.arguments.lengths, self.arguments.notes, password,
                                     self.arguments.notes_beyond)
        print(f"  {what}: streams and notes read back through qpdf "
              f"({time.perf_counter() - begin:.1f} s)" if not fault else f"  {what}: {fault}")
        if fault:
            self.fail(f"{what}: {fault}")

    def round_trip(self, source, bits):
        protected = os.path.join(self.arguments.work, f"protected-{bits}.pdf")
        back = os.path.join(self.arguments.work, f"decrypted-{bits}.pdf")
        print(f"{bits} bits:")
        try:
            if not self.tool("protect", bits, os.path.basename(source),
                             os.path.basename(protected)):
                return
            print(f"  protected file: {os.path.getsize(protected)} bytes")
            fault, _ = qpdf_check(protected, "user")
            if fault:
                self.fail(f"{bits} bits: {fault}")
            self.check(protected, "user", "protected file")
            if not self.tool("decrypt", None, os.path.basename(protected), os.path.basename(back)):
                return
            os.remove(protected)
            self.check(back, "", "decrypted file")
        finally:
            for path in (protected, back):
                if os.path.exists(path):
                    os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    runner = parser.add_mutually_exclusive_group(required=True)
    runner.add_argument("--docseal", help="the docseal tool")
    runner.add_argument("--host", nargs="+", help="a host program of the library and what runs it"
                        " (such as wine large_host.exe): HOST... protect BITS IN OUT, HOST..."
                        " decrypt IN OUT, passwords user and owner")
    parser.add_argument("--work", required=True)
    parser.add_argument("--streams", required=True, help="comma-separated stream lengths")
    parser.add_argument("--notes", type=int, default=0)
    parser.add_argument("--bits", default="128,256")
    parser.add_argument("--max-rss-mib", type=int, default=128, help="0: no bound")
    parser.add_argument("--notes-beyond", type=int, default=0,
                        help="the notes of the protected file must lie beyond this offset")
    arguments = parser.parse_args()
    arguments.lengths = [int(length) for length in arguments.streams.split(",")]
    # the jobs run in the work folder
    arguments.work = os.path.abspath(arguments.work)
    if arguments.docseal:
        arguments.docseal = os.path.abspath(arguments.docseal)
    if shutil.which("qpdf") is None:
        skip("qpdf not found")
    os.makedirs(arguments.work, exist_ok=True)

    data = sum(arguments.lengths)
    sparse = keeps_holes(arguments.work)
    # the input (unless sparse), the protected file and its decryption, and some room
    needed = (0 if sparse else data) + 2 * data + 256 * MIB
    free = shutil.disk_usage(arguments.work).free
    if free < needed:
        skip(f"{arguments.work} has {free / MIB:.0f} MiB free, the files need {needed / MIB:.0f}")

    source = os.path.join(arguments.work, "large-input.pdf")
    try:
        large_pdf.write_large_pdf(source, arguments.lengths, arguments.notes)
    except OSError as error:
        if os.path.exists(source):
            os.remove(source)
        if error.errno in (errno.EFBIG, errno.ENOSPC):
            skip(f"the file system cannot hold a {data / MIB:.0f} MiB file: {error}")
        raise
    print(f"input: {os.path.getsize(source)} bytes, {os.stat(source).st_blocks * 512} on disk, "
          f"{len(arguments.lengths)} big streams, {arguments.notes} notes")
    job = Job(arguments)
    try:
        for bits in arguments.bits.split(","):
            job.round_trip(source, bits)
    finally:
        os.remove(source)
    if job.failures:
        print(f"{len(job.failures)} failures")
        return 1
    print("every check held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
