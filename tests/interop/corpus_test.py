#!/usr/bin/env python3
"""The five functions on the shared corpus, one category per run, against what the manifest
expects of each file and what qpdf, poppler and MuPDF read back.

usage: corpus_test.py --lib libdocseal.so [--shared DIR] [--shard I/N] CATEGORY
"""

import json
import os

from interop_checks import (
    baseline_of,
    expect_refusal,
    protect_jobs_for,
    prove_decryption,
    prove_protected,
)
from interop_common import (
    Library,
    Tally,
    common_arguments,
    digest,
    require_tools,
    run_all,
    shared_dir,
    skip,
    workdir,
    worker_count,
)

CATEGORIES = ("plain", "incremental", "hazard", "encrypted", "refuse", "outside")


def password(entry, role):
    value = (entry.get("passwords") or {}).get(role)
    return None if value is None else bytes.fromhex(value)


def signature_keys(entry, view):
    """qpdf never deciphers a signature's /Contents, so its value differs in qpdf's view of an
    encrypted file by design; those keys are left out of that comparison only."""
    numbers = (entry.get("hazards") or {}).get("signature-contents", [])
    keys = {}
    for key in (view or {}):
        parts = key.split()
        if key.startswith("obj:") and int(parts[0][4:]) in numbers:
            keys[key] = ["/Contents"]
    return keys


def check_inspection(tally, lib, name, path, expect):
    for function, field in ((lib.is_valid, "is_valid"), (lib.is_encrypted, "is_encrypted")):
        wanted = expect[field]
        if wanted == "any":
            continue
        got = function(path)
        tally.check(got == wanted, f"{name}: {field} is {wanted}", f"got {got}")


def unprotected_file(tally, lib, entry, path, index, folder):
    """plain, incremental, hazard: protected at both key lengths and proven; decryption and the
    test function refused."""
    name = entry["path"]
    baseline = baseline_of(path)
    if not tally.check(baseline.view is not None, f"{name}: qpdf reads the original"):
        return
    for job in protect_jobs_for(index):
        prove_protected(tally, name, lib, path, job, baseline, folder,
                        signature_keys(entry, baseline.view))
    tally.check(lib.test(path, b"owner", b"user") == 0, f"{name}: test gives 0")
    expect_refusal(tally, f"{name} decrypt a file that is not encrypted", folder,
                   lambda out: lib.decrypt(path, out, b"owner", b"user"))


def encrypted_file(tally, lib, entry, path, folder, required=True):
    # A user password the manifest does not know is the empty one, unless only the owner
    # password is known.
    user = password(entry, "user")
    if user is None and password(entry, "owner") is None:
        user = b""
    prove_decryption(tally, entry["path"], lib, path, user,
                     password(entry, "owner"), folder, required)


def refused_file(tally, lib, entry, path, folder):
    """refuse: every function gives 0 and nothing is written, whatever the passwords."""
    name = entry["path"]
    user, owner = password(entry, "user"), password(entry, "owner")
    tally.check(lib.test(path, owner, user) == 0 and lib.test(path, None, None) == 0,
                f"{name}: test gives 0")
    expect_refusal(tally, f"{name} decrypt", folder, lambda out: lib.decrypt(path, out, owner, user))
    expect_refusal(tally, f"{name} protect", folder,
                   lambda out: lib.protect(path, out, 128, 0, b"owner", b"user"))


def outside_file(tally, lib, entry, path, index, folder):
    """outside: never a wrong success. Encryptions other than the Standard security handler's
    are refused; every Standard handler file decrypts; everything else may go either way, but a
    1 must be right."""
    name = entry["path"]
    encryption = entry.get("encryption")
    if encryption is None:
        baseline = baseline_of(path)
        if baseline.view is None:
            expect_refusal(tally, f"{name} protect", folder,
                           lambda out: lib.protect(path, out, 128, 0, b"owner", b"user"))
            return
        for job in protect_jobs_for(index):
            prove_protected(tally, name, lib, path, job, baseline, folder, required=False)
        return
    # Every file of the Standard security handler that the reader reads must decrypt, equal to
    # qpdf's reading.
    standard = encryption.get("method") in ("RC4", "AESv2", "AESv3")
    if not standard:
        refused_file(tally, lib, entry, path, folder)
        return
    encrypted_file(tally, lib, entry, path, folder, required=lib.is_valid(path) == 1)


def check_file(tally, lib, category, entry, path, index):
    before = digest(path)
    check_inspection(tally, lib, entry["path"], path, entry["expect"])
    with workdir(category) as folder:
        if category in ("plain", "incremental", "hazard"):
            unprotected_file(tally, lib, entry, path, index, folder)
        elif category == "encrypted":
            encrypted_file(tally, lib, entry, path, folder)
        elif category == "refuse":
            refused_file(tally, lib, entry, path, folder)
        else:
            outside_file(tally, lib, entry, path, index, folder)
    tally.check(digest(path) == before, f"{entry['path']}: the input is never changed")


def main():
    parser = common_arguments(__doc__)
    parser.add_argument("--shard", default="0/1", help="I/N: run every N-th file from the I-th")
    parser.add_argument("category", choices=CATEGORIES)
    arguments = parser.parse_args()
    require_tools()
    corpus = os.path.join(shared_dir(arguments.shared), "corpus")
    manifest_path = os.path.join(corpus, "manifest.json")
    if not os.path.isfile(manifest_path):
        skip(f"no corpus at {corpus} (set DOCSEAL_SHARED_DIR)")
    with open(manifest_path, encoding="utf-8") as handle:
        entries = [e for e in json.load(handle)["files"] if e["category"] == arguments.category]
    shard, shards = (int(part) for part in arguments.shard.split("/"))

    lib = Library(arguments.lib)
    tally = Tally()
    chosen = [(index, entry) for index, entry in enumerate(entries) if index % shards == shard]
    # The biggest files first, so that the pool is not left waiting on one at the end.
    chosen.sort(key=lambda pair: -pair[1].get("size", 0))
    tasks = []
    for index, entry in chosen:
        path = os.path.join(corpus, entry["path"])
        tasks.append((entry["path"], lambda i=index, e=entry, p=path:
                      check_file(tally, lib, arguments.category, e, p, i)))
    print(f"{arguments.category} {arguments.shard}: {len(tasks)} files", flush=True)
    run_all(tally, tasks, worker_count(arguments.jobs))
    tally.finish()


if __name__ == "__main__":
    main()
