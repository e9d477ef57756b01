#!/usr/bin/env python3
"""Runs the docseal tool over PDF files and prints one line per job: the job and the SHA-256 of
its output (or the exit status when it made none). Run it with a build configured with
-DDOCSEAL_FIXED_FILE_ID=ON before and after a change and compare the two listings: outputs that
do not depend on random bytes must stay the same byte for byte.

Jobs per input: protect with RC4-40 and RC4-128 (their keys depend only on the passwords and the
fixed identifier), protect with AES-256 and decrypt that again, and decrypt (for encrypted
inputs). AES-256 draws its key, salts and IVs from the system: with --fixed-random (a build of
fixed_random.c, preloaded) they are the same in every run and the AES output compares byte for
byte; without it only the decrypted file, its kept Encrypt dictionary's random entries masked,
is meant to compare, and even that varies where an end of line depends on ciphered bytes.

  gcc -shared -fPIC -O2 bench/fixed_random.c -o /tmp/fixed_random.so
  output_hashes.py --docseal build/docseal --fixed-random /tmp/fixed_random.so \
      [--manifest corpus/manifest.json] [-j 4] FILE|DIR...
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import pathlib
import subprocess
import sys
import tempfile


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def masked_sha256(path):
    """The SHA-256 of a file whose Standard security handler dictionaries have their hex strings
    masked: a decryption keeps the Encrypt dictionary object, whose entries are random for
    AES-256."""
    data = bytearray(open(path, "rb").read())
    for found in re.finditer(rb"/Filter\s*/Standard", bytes(data)):
        start = data.rfind(b"obj", 0, found.start())
        end = data.find(b"endobj", found.end())
        if start < 0 or end < 0:
            continue
        region = re.sub(rb"<[0-9A-Fa-f]*>", lambda hex: b"<" + b"X" * (len(hex.group()) - 2) + b">",
                        bytes(data[start:end]))
        data[start:end] = region
    return hashlib.sha256(data).hexdigest()


PRELOAD = None


def run(tool, job, source, target, user, owner, extra=()):
    env = dict(os.environ, DOCSEAL_USER_PASSWORD=user, DOCSEAL_OWNER_PASSWORD=owner)
    if PRELOAD:
        env["LD_PRELOAD"] = PRELOAD
    result = subprocess.run([tool, job, "-q", *extra, str(source), str(target)], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    return result.returncode


def outcome(code, target):
    return sha256(target) if code == 0 and os.path.exists(target) else f"exit {code}"


def jobs_for(tool, path, passwords, work):
    user, owner = passwords.get(path.name, ("user", "owner"))
    lines = []
    with tempfile.TemporaryDirectory(dir=work) as folder:
        folder = pathlib.Path(folder)
        for bits in ("40", "128"):
            target = folder / f"p{bits}.pdf"
            code = run(tool, "protect", path, target, "usr", "own", ("--bits", bits))
            lines.append(f"{path.name} protect-{bits} {outcome(code, target)}")
        aes = folder / "p256.pdf"
        code = run(tool, "protect", path, aes, "usr", "own", ("--bits", "256"))
        lines.append(f"{path.name} protect-256 {outcome(code, aes)}")
        if code == 0:
            back = folder / "p256-back.pdf"
            code = run(tool, "decrypt", aes, back, "usr", "own")
            lines.append(f"{path.name} protect-256-decrypt "
                         f"{masked_sha256(back) if code == 0 else f'exit {code}'}")
        else:
            lines.append(f"{path.name} protect-256-decrypt exit {code}")
        plain = folder / "d.pdf"
        code = run(tool, "decrypt", path, plain, user, owner)
        lines.append(f"{path.name} decrypt {outcome(code, plain)}")
    return lines


def manifest_passwords(manifest):
    passwords = {}
    if not manifest:
        return passwords
    for entry in json.load(open(manifest))["files"]:
        given = entry.get("passwords")
        if not given:
            continue
        text = lambda value: bytes.fromhex(value).decode("latin-1") if value else ""
        passwords[pathlib.Path(entry["path"]).name] = (text(given.get("user")),
                                                       text(given.get("owner")))
    return passwords


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--docseal", required=True)
    parser.add_argument("--manifest")
    parser.add_argument("-j", type=int, default=4)
    parser.add_argument("--work", default=tempfile.gettempdir())
    parser.add_argument("--fixed-random", help="fixed_random.so, built from fixed_random.c")
    parser.add_argument("inputs", nargs="+")
    options = parser.parse_args()
    global PRELOAD
    PRELOAD = os.path.abspath(options.fixed_random) if options.fixed_random else None
    files = []
    for name in options.inputs:
        path = pathlib.Path(name)
        files += sorted(path.rglob("*.pdf")) if path.is_dir() else [path]
    passwords = manifest_passwords(options.manifest)
    tool = os.path.abspath(options.docseal)
    with concurrent.futures.ThreadPoolExecutor(options.j) as pool:
        results = pool.map(lambda p: jobs_for(tool, p, passwords, options.work), files)
        for lines in results:
            print("\n".join(lines))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
