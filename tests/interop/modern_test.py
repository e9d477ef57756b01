#!/usr/bin/env python3
"""The corpus's modern/ files, as the world writes them: every file that qpdf reads is protected
(an unencrypted one) or decrypted with its password (an encrypted one). A refusal is allowed and
recorded with the reason the command-line tool gives; a 1 must be proven in full: qpdf --check no
worse than the input, the same pages, and every object equal by number in qpdf's view. Closes
with the share served and a summary of the refusals.

A file listed in modern_known_faults.txt has its failed checks shown as KNOWN and not counted,
until the fault is mended; a listed file that passes in full fails the run, so that the list
stays true.

usage: modern_test.py --lib libdocseal.so [--cli docseal] [--shared DIR] [--shard I/N]
                      [--file NAME]...
"""

import collections
import json
import os
import subprocess
import threading
import time

import interop_common
from interop_checks import baseline_of, protect_jobs_for, prove_decryption, prove_protected
from interop_common import (
    Library,
    Tally,
    common_arguments,
    digest,
    qpdf_objects,
    require_tools,
    run_all,
    shared_dir,
    signature_contents_keys,
    skip,
    workdir,
    worker_count,
)


# The readers take a second or two on these small files, ten times that on a loaded machine; one
# that runs for longer has met a loop (pdftotext spins on some damaged files for minutes).
TOOL_TIMEOUT = 90
SLOW_FILE_SECONDS = 60
KNOWN_FAULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "modern_known_faults.txt")


def known_faults():
    """File name -> what is wrong, from the list (one file a line, then the reason; # comments)."""
    faults = {}
    with open(KNOWN_FAULTS, encoding="utf-8") as handle:
        for line in handle:
            line = line.split("#", 1)[0].strip()
            if line:
                name, _, reason = line.partition(" ")
                faults[name] = reason.strip()
    return faults


class FileTally:
    """The checks of one file, held until the file is done: then passed on to the run's tally,
    or, for a known fault, shown without counting."""

    def __init__(self):
        self.passed = 0
        self.failures = []

    def check(self, condition, name, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failures.append(f"{name}" + (f": {detail}" if detail else ""))
        return bool(condition)

    def settle(self, tally, name, known):
        for _ in range(self.passed):
            tally.check(True, name)
        if known is None:
            for failure in self.failures:
                tally.check(False, failure)
        elif self.failures:
            for failure in self.failures:
                print(f"KNOWN {failure}", flush=True)
        else:
            tally.check(False, f"{name}: listed in modern_known_faults.txt ({known}) but every "
                               "check passes; take it off the list")


class Outcomes:
    """What became of each file: served, refused (with a reason), served wrongly (a 1 whose
    output fails a check), or not read by qpdf."""

    def __init__(self):
        self._lock = threading.Lock()
        self.served = []
        self.refused = collections.defaultdict(list)
        self.wrong = []
        self.unread = []

    def record(self, name, served, reason=None):
        with self._lock:
            if served:
                self.served.append(name)
            else:
                self.refused[reason or "no reason given"].append(name)

    def record_wrong(self, name):
        with self._lock:
            self.wrong.append(name)

    def record_unread(self, name):
        with self._lock:
            self.unread.append(name)

    def report(self, label, entries):
        read = len(self.served) + len(self.wrong) + sum(len(v) for v in self.refused.values())
        print(f"{label}: served {len(self.served)}/{read} of the files qpdf reads, "
              f"{len(self.wrong)} served wrongly ({len(self.unread)} more that qpdf does not "
              "read)", flush=True)
        for name in sorted(self.wrong):
            print(f"  served wrongly: {name}", flush=True)
        traits = {entry["file"]: _traits(entry) for entry in entries}
        for reason, names in sorted(self.refused.items(), key=lambda item: -len(item[1])):
            counts = collections.Counter(trait for name in names for trait in traits[name])
            shown = ", ".join(f"{trait} {count}" for trait, count in counts.most_common())
            print(f"  refused {len(names)}: {reason} [{shown}]", flush=True)
            for name in sorted(names):
                print(f"    {name}", flush=True)
        for name in sorted(self.unread):
            print(f"  not read by qpdf: {name}", flush=True)


def _traits(entry):
    """What the manifest says about a file's form, to see at a glance what a refusal is about."""
    traits = [f"header {entry.get('header')}", f"xref {entry.get('xref')}"]
    if entry.get("compressed_objects"):
        traits.append("object streams")
    if entry.get("qpdf_repairs"):
        traits.append("qpdf repairs")
    if entry.get("linearized"):
        traits.append("linearized")
    if entry.get("encryption"):
        traits.append(entry["encryption"])
    return traits


def refusal_reason(cli, mode, path, password, folder):
    """The command-line tool's message for the job the library refused, with the file's path
    taken out so that equal reasons group."""
    if not cli:
        return None
    environment = dict(os.environ, DOCSEAL_USER_PASSWORD=password.decode("latin-1"),
                       DOCSEAL_OWNER_PASSWORD="owner")
    output = os.path.join(folder, "cli-output.pdf")
    try:
        result = subprocess.run([cli, mode, path, output], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=environment, timeout=120, check=False)
    except subprocess.TimeoutExpired:
        return "the command-line tool timed out"
    if os.path.lexists(output):
        os.remove(output)
    lines = [line for line in result.stderr.decode("utf-8", "replace").splitlines()
             if "warning:" not in line]
    message = lines[-1] if lines else f"exit {result.returncode} without a message"
    return message.replace(path, "FILE").replace(output, "OUTPUT")


def check_file(run_tally, lib, cli, outcomes, faults, entry, path, index):
    name = entry["file"]
    tally = FileTally()
    started = time.monotonic()
    try:
        served = serve_file(tally, lib, cli, outcomes, entry, path, index)
    finally:
        tally.settle(run_tally, name, faults.get(name))
    seconds = time.monotonic() - started
    if seconds > SLOW_FILE_SECONDS:
        print(f"SLOW {name}: {seconds:.0f} s (a reader timed out?)", flush=True)
    if served is None:
        outcomes.record_unread(name)
    elif served and tally.failures:
        outcomes.record_wrong(name)
    elif served:
        outcomes.record(name, True)


def serve_file(tally, lib, cli, outcomes, entry, path, index):
    """Protects or decrypts one file and proves what comes out. True when every job gave 1,
    False when one was refused (recorded here with its reason), None when qpdf does not read
    the file."""
    name = entry["file"]
    before = digest(path)
    password = (entry.get("password") or "").encode("latin-1")
    served = None
    with workdir("modern") as folder:
        if entry.get("encryption"):
            if qpdf_objects(path, password) is not None:
                served = prove_decryption(tally, name, lib, path, password, None, folder,
                                          required=False)
                if not served:
                    outcomes.record(name, False,
                                    refusal_reason(cli, "decrypt", path, password, folder))
        else:
            baseline = baseline_of(path)
            if baseline.view is not None:
                keys = signature_contents_keys(baseline.view)
                results = [prove_protected(tally, name, lib, path, job, baseline, folder, keys,
                                           required=False) for job in protect_jobs_for(index)]
                served = all(results)
                if not served:
                    outcomes.record(name, False,
                                    refusal_reason(cli, "protect", path, b"user", folder))
    tally.check(digest(path) == before, f"{name}: the input is never changed")
    return served


def main():
    parser = common_arguments(__doc__)
    parser.add_argument("--cli", default=None, help="the docseal tool, to tell why a job failed")
    parser.add_argument("--shard", default="0/1", help="I/N: run every N-th file from the I-th")
    parser.add_argument("--file", action="append", default=[],
                        help="run only this file of modern/ (may repeat)")
    arguments = parser.parse_args()
    require_tools()
    interop_common.TOOL_TIMEOUT = TOOL_TIMEOUT
    corpus = os.path.join(shared_dir(arguments.shared), "corpus", "modern")
    manifest_path = os.path.join(corpus, "manifest.json")
    if not os.path.isfile(manifest_path):
        skip(f"no modern corpus at {corpus} (set DOCSEAL_SHARED_DIR)")
    with open(manifest_path, encoding="utf-8") as handle:
        entries = json.load(handle)["files"]
    shard, shards = (int(part) for part in arguments.shard.split("/"))
    wanted = {os.path.basename(name) for name in arguments.file}

    chosen = [(index, entry) for index, entry in enumerate(entries)
              if (entry["file"] in wanted if wanted else index % shards == shard)]
    if wanted and len(chosen) != len(wanted):
        missing = wanted - {entry["file"] for _, entry in chosen}
        print(f"not in the manifest: {', '.join(sorted(missing))}")
        raise SystemExit(1)
    # The biggest files first, so that the pool is not left waiting on one at the end.
    chosen.sort(key=lambda pair: -pair[1].get("size", 0))

    lib = Library(arguments.lib)
    tally = Tally()
    outcomes = Outcomes()
    faults = known_faults()
    tasks = [(entry["file"], lambda i=index, e=entry:
              check_file(tally, lib, arguments.cli, outcomes, faults, e,
                         os.path.join(corpus, e["file"]), i))
             for index, entry in chosen]
    label = f"modern {arguments.shard}" if not wanted else "modern"
    print(f"{label}: {len(tasks)} files", flush=True)
    run_all(tally, tasks, worker_count(arguments.jobs))
    outcomes.report(label, [entry for _, entry in chosen])
    tally.finish()


if __name__ == "__main__":
    main()
