#!/usr/bin/env python3
"""Decryption of the files other software encrypts with AES and crypt filters, made at test time:
qpdf (R4 with and without metadata in the clear, R5, R6, R6 with an empty user password, R6
with object streams), MuPDF (AES-128 and AES-256) and pikepdf (R4 and R6), with ASCII and
non-ASCII passwords. Each must test and decrypt with each password, equal to the maker's own
reading object for object; wrong passwords give 0 and no file. Then AES data that is damaged
(cut blocks, bad padding) must decrypt as qpdf reads it. Needs qpdf, pdftotext and mutool;
pikepdf is used through /usr/bin/python3 where it has it.

usage: aes_interop_test.py --lib libdocseal.so
"""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile

import fixtures_test as fixtures
from interop_checks import WRONG, prove_decryption
from interop_common import (
    Library,
    Tally,
    common_arguments,
    compare_views,
    qpdf_objects,
    read_bytes,
    require_tools,
    run,
    run_all,
    skip,
    workdir,
    worker_count,
    write_bytes,
)

PIKEPDF_PYTHON = "/usr/bin/python3"

XMP = (b"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
       b"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>"
       b"<?xpacket end='w'?>")

ASCII = ("user", "owner")
NON_ASCII = ("p\u00e4ssw\u00f6rd", "\u20acuro")
# A ligature, which SASLprep turns into two letters: writers that skip SASLprep hash it as is.
LIGATURE = ("\ufb01le", "\ufb02ow")


def source_pdf():
    """The fixtures' two-page file with strings of every form, and an XMP metadata stream."""
    objects = [(number, body) for number, body in fixtures.simple_objects() if number != 1]
    objects.insert(0, (1, b"<< /Type /Catalog /Pages 2 0 R /Extra 10 0 R /Metadata 11 0 R >>"))
    objects.append((11, fixtures.stream(b"/Type /Metadata /Subtype /XML", XMP)))
    return fixtures.build_pdf(objects, b" /Info 6 0 R")


def qpdf_maker(options, general=()):
    def make(source, target, user, owner):
        arguments = ["qpdf", *general, "--encrypt", user, owner, *options, "--", source, target]
        return run(arguments).returncode == 0
    return make


def mutool_maker(method):
    def make(source, target, user, owner):
        arguments = ["mutool", "clean", "-E", method, "-O", owner]
        if user:
            arguments += ["-U", user]
        return run(arguments + [source, target]).returncode == 0
    return make


PIKEPDF_SCRIPT = """
import sys, pikepdf
source, target, user, owner, revision = sys.argv[1:6]
with pikepdf.open(source) as pdf:
    pdf.save(target, encryption=pikepdf.Encryption(user=user, owner=owner, R=int(revision),
                                                   aes=True))
"""


def have_pikepdf():
    return run([PIKEPDF_PYTHON, "-c", "import pikepdf"]).returncode == 0


def pikepdf_maker(revision):
    def make(source, target, user, owner):
        arguments = [PIKEPDF_PYTHON, "-c", PIKEPDF_SCRIPT, source, target, user, owner,
                     str(revision)]
        return run(arguments).returncode == 0
    return make


def makers(with_pikepdf):
    table = [
        ("qpdf-R4", qpdf_maker(["128", "--use-aes=y"])),
        ("qpdf-R4-clear-metadata", qpdf_maker(["128", "--use-aes=y", "--cleartext-metadata"])),
        ("qpdf-R4-rc4-crypt-filter", qpdf_maker(["128", "--use-aes=n", "--force-V4"],
                                                 ["--allow-weak-crypto"])),
        ("qpdf-R5", qpdf_maker(["256", "--force-R5"])),
        ("qpdf-R6", qpdf_maker(["256"])),
        ("qpdf-R6-object-streams", qpdf_maker(["256"], ["--object-streams=generate"])),
        ("mutool-aes-128", mutool_maker("aes-128")),
        ("mutool-aes-256", mutool_maker("aes-256")),
    ]
    if with_pikepdf:
        table += [("pikepdf-R4", pikepdf_maker(4)), ("pikepdf-R6", pikepdf_maker(6))]
    return table


def mutool_agrees(tally, lib, name, path, user, folder):
    """MuPDF's own decryption keeps the object numbers: ours must equal it object for object."""
    theirs = os.path.join(folder, "mutool-decrypted.pdf")
    ours = os.path.join(folder, "ours.pdf")
    if not tally.check(run(["mutool", "clean", "-D", "-p", user, path, theirs]).returncode == 0,
                       f"{name}: MuPDF decrypts its own file"):
        return
    if not tally.check(lib.decrypt(path, ours, None, user) == 1, f"{name}: we decrypt it"):
        return
    problems = compare_views(qpdf_objects(theirs), qpdf_objects(ours))
    tally.check(not problems, f"{name}: equals MuPDF's own decryption", problems)


def encrypted_files(tally, lib, folder, with_pikepdf):
    source = os.path.join(folder, "source.pdf")
    write_bytes(source, source_pdf())
    tasks = []
    for maker_name, make in makers(with_pikepdf):
        for user, owner in (ASCII, NON_ASCII, LIGATURE, ("", "owner")):
            label = f"{maker_name} {user or '(empty)'}/{owner}"
            path = os.path.join(folder, hashlib.sha1(label.encode()).hexdigest()[:12] + ".pdf")
            if not tally.check(make(source, path, user, owner), f"{label}: the maker writes it"):
                continue

            def check(label=label, path=path, user=user, owner=owner, maker_name=maker_name):
                with workdir("aes") as out:
                    # The passwords as a user types them: UTF-8.
                    prove_decryption(tally, label, lib, path, user.encode(), owner.encode(), out)
                    if maker_name.startswith("mutool"):
                        mutool_agrees(tally, lib, label, path, user.encode(), out)
                    ours = os.path.join(out, "ours.pdf")
                    lib.decrypt(path, ours, None, user.encode())
                    # The first element of /ID is the one the keys hash; the writer repeats it.
                    identifier = [(view["trailer"]["value"].get("/ID") or [None])[0]
                                  if view else None
                                  for view in (qpdf_objects(path, user.encode()),
                                               qpdf_objects(ours))]
                    tally.check(identifier[0] == identifier[1],
                                f"{label}: the output keeps the input's /ID", str(identifier))
                    if "clear-metadata" in maker_name:
                        tally.check(XMP in read_bytes(path) and XMP in read_bytes(ours),
                                    f"{label}: the metadata stays in the clear")

            tasks.append((label, check))
    return tasks


# --- damaged AES data ----------------------------------------------------------------------------

OBJECT = re.compile(rb"(\d+) 0 obj\s*(.*?)\s*endobj", re.S)


def rebuilt(pdf, replace):
    """The objects of a file qpdf wrote without object streams, with some replaced, in a new
    file with a fresh table and the old trailer's entries."""
    objects = [(int(m.group(1)), replace.get(int(m.group(1)), m.group(2)))
               for m in OBJECT.finditer(pdf)]
    trailer = re.search(rb"trailer\s*<<(.*)>>\s*startxref", pdf, re.S).group(1)
    trailer = re.sub(rb"/Size \d+|/Root \d+ 0 R", b"", trailer)
    return fixtures.build_pdf(objects, b" " + trailer, b"1.6")


def aes_encrypt(key, iv, data):
    """AES-128-CBC of whole blocks, no padding added, by the openssl tool."""
    result = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-nopad", "-K", key.hex(), "-iv",
                             iv.hex()], input=data, capture_output=True, check=False)
    assert result.returncode == 0, result.stderr
    return result.stdout


def damaged_cases():
    """name -> the bytes that replace a string's (or a stream's) ciphertext, from the object
    key: cut blocks, a lone IV, bad and zero padding."""
    iv = bytes(range(16))
    return {
        "a last block cut short":
            lambda k: iv + aes_encrypt(k, iv, b"sixteen bytes ok" + b"\x10" * 16)[:-5],
        "only an IV": lambda k: iv,
        "less than an IV": lambda k: iv[:9],
        "padding that is not valid": lambda k: iv + aes_encrypt(k, iv, b"thirteen bytes\x02\x03"),
        "a padding byte of 0": lambda k: iv + aes_encrypt(k, iv, b"fifteen bytes!!\x00"),
        "a padding byte above 16": lambda k: iv + aes_encrypt(k, iv, b"fifteen bytes!!\x11"),
    }


def damaged_files(tally, lib, folder):
    """AESV2 strings and streams whose data is damaged: our reading must be qpdf's."""
    source = os.path.join(folder, "damage-source.pdf")
    write_bytes(source, source_pdf())
    made = os.path.join(folder, "damage-made.pdf")
    if not tally.check(qpdf_maker(["128", "--use-aes=y"], ["--object-streams=disable"])(
            source, made, "user", "owner"), "qpdf writes the file to damage"):
        return []
    result = run(["qpdf", "--password=user", "--show-encryption-key", "--show-encryption", made])
    key = bytes.fromhex(re.search(rb"Encryption key = ([0-9a-f]+)", result.stdout).group(1).decode())
    pdf = read_bytes(made)
    tasks = []
    for index, (name, damage) in enumerate(damaged_cases().items()):
        for kind in ("string", "stream"):
            number = 8 if kind == "string" else 4
            object_key = hashlib.md5(key + number.to_bytes(3, "little") + b"\0\0" + b"sAlT").digest()
            data = damage(object_key)
            if kind == "string":
                body = (b"<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents <"
                        + data.hex().encode() + b"> >>")
            else:
                body = b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
            path = os.path.join(folder, f"damaged-{index}-{kind}.pdf")
            write_bytes(path, rebuilt(pdf, {number: body}))

            def check(path=path, label=f"damaged AES {kind}: {name}"):
                reference = qpdf_objects(path, b"user")
                if not tally.check(reference is not None, f"{label}: qpdf reads it"):
                    return
                with workdir("damage") as out:
                    ours = os.path.join(out, "ours.pdf")
                    if not tally.check(lib.decrypt(path, ours, None, b"user") == 1,
                                       f"{label}: decrypt gives 1"):
                        return
                    problems = compare_views(reference, qpdf_objects(ours))
                    tally.check(not problems, f"{label}: equals qpdf's reading", problems)

            tasks.append((f"damage {index} {kind}", check))
    return tasks


def main():
    arguments = common_arguments(__doc__).parse_args()
    require_tools()
    damage = shutil.which("openssl") is not None
    if not damage:
        print("note: no openssl tool, the damaged AES files are not made")
    with_pikepdf = have_pikepdf()
    if not with_pikepdf:
        print(f"note: {PIKEPDF_PYTHON} has no pikepdf, its files are not made")
    lib = Library(arguments.lib)
    tally = Tally()
    with tempfile.TemporaryDirectory(prefix="docseal-interop-aes-") as folder:
        tasks = encrypted_files(tally, lib, folder, with_pikepdf)
        if damage:
            tasks += damaged_files(tally, lib, folder)
        if not tasks:
            skip("no file could be made")
        run_all(tally, tasks, worker_count(arguments.jobs))
    tally.finish()


if __name__ == "__main__":
    main()
