#!/usr/bin/env python3
"""The five functions on files made at test time: small PDFs written here byte for byte, and
RC4 files that qpdf and MuPDF encrypt from them. Needs qpdf, pdftotext and mutool, not the corpus.

usage: fixtures_test.py --lib libdocseal.so
"""

import hashlib
import os
import re
import shutil
import stat
import struct
import tempfile
import threading
import zlib

from interop_checks import (
    PROTECT_JOBS_40,
    PROTECT_JOBS_128,
    PROTECT_JOBS_256,
    WRONG,
    baseline_of,
    expect_refusal,
    prove_decryption,
    prove_protected,
)
from interop_common import (
    Library,
    Tally,
    common_arguments,
    compare_views,
    digest,
    encrypt_object_key,
    qpdf_encryption,
    qpdf_objects,
    read_bytes,
    require_tools,
    run,
    run_all,
    workdir,
    worker_count,
    write_bytes,
)

# --- writing PDFs byte for byte ----------------------------------------------------------------


def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def _xref_rows(offsets, first, count, generations=None):
    rows = b""
    for number in range(first, first + count):
        if number in offsets:
            generation = (generations or {}).get(number, 0)
            rows += b"%010d %05d n \n" % (offsets[number], generation)
        else:
            rows += b"0000000000 65535 f \n"
    return rows


def build_pdf(objects, trailer=b"", version=b"1.4", generations=None):
    """One body, one xref section with a row for every number up to the highest, one trailer.
    generations: object number -> generation, for the objects not of generation 0."""
    generations = generations or {}
    out = bytearray(b"%PDF-" + version + b"\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number, body in objects:
        offsets[number] = len(out)
        out += b"%d %d obj\n" % (number, generations.get(number, 0)) + body + b"\nendobj\n"
    size = max(offsets) + 1
    start = len(out)
    out += b"xref\n0 %d\n" % size + _xref_rows(offsets, 0, size, generations)
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\n" % (size, trailer)
    out += b"startxref\n%d\n%%%%EOF\n" % start
    return bytes(out)


def append_update(pdf, objects, trailer=b""):
    """An incremental update: the objects, an xref section with one subsection per object and a
    trailer whose /Prev names the previous section."""
    previous = int(re.findall(rb"startxref\s+(\d+)", pdf)[-1])
    size = int(re.findall(rb"/Size (\d+)", pdf)[-1])
    out = bytearray(pdf)
    offsets = {}
    for number, body in objects:
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    size = max(size, max(offsets) + 1)
    start = len(out)
    out += b"xref\n"
    for number in sorted(offsets):
        out += b"%d 1\n" % number + _xref_rows(offsets, number, 1)
    out += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d%s >>\n" % (size, previous, trailer)
    out += b"startxref\n%d\n%%%%EOF\n" % start
    return bytes(out)


PAGE_ONE = (b"BT /F1 18 Tf 72 720 Td (Interop fixture: upstream and downstream) Tj ET\n"
            b"BT /F1 12 Tf 72 700 Td (Parens \\(kept\\) and a backslash \\\\ too) Tj ET\n")
PAGE_TWO = b"BT /F1 14 Tf 72 720 Td (Second page, deflated) Tj ET\n"


def simple_objects():
    """Two pages (one raw, one deflated content stream), strings of every form in dictionaries,
    arrays and a stream dictionary."""
    return [
        (1, b"<< /Type /Catalog /Pages 2 0 R /Extra 10 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>"),
        (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R"
            b" >> >> /Contents 4 0 R /Annots [8 0 R] >>"),
        (4, stream(b"/Note (a literal in a stream dictionary) /Hex <6869>", PAGE_ONE)),
        (5, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
        (6, b"<< /Title (Fixture \\(one\\)) /Author <446f637365616c> /Subject (octal \\351t\\351 "
            b"and a\\nline) /Keywords (tab\there) /CreationDate (D:20260101000000Z) >>"),
        (7, stream(b"/Filter /FlateDecode", zlib.compress(PAGE_TWO))),
        (8, b"<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (Note with \\) "
            b"paren) /T (Author) >>"),
        (9, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R"
            b" >> >> /Contents 7 0 R >>"),
        (10, b"[ (one) <74776f> (three) << /Nested (four) >> 42 /Name ]"),
    ]


def simple_pdf():
    return build_pdf(simple_objects(), b" /Info 6 0 R")


def incremental_pdf():
    update = [
        (6, b"<< /Title (Fixture, updated) /Producer (interop test) >>"),
        (11, stream(b"", b"appended stream data\n")),
        (1, b"<< /Type /Catalog /Pages 2 0 R /Extra 10 0 R /Appended 11 0 R >>"),
    ]
    return append_update(simple_pdf(), update, b" /Info 6 0 R")


def _one_page(contents, extra_objects, trailer=b"", generations=None):
    """A page whose /Contents are the given references, with its font and extra objects; the
    catalog is 1, the pages 2, the page 3, the font 5."""
    objects = [
        (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R"
            b" >> >> /Contents [" + contents + b"] >>"),
        (5, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
    ]
    return build_pdf(sorted(objects + extra_objects), trailer, generations=generations)


CUT_TEXT = b"BT /F1 12 Tf 72 720 Td (endobj and %%EOF inside) Tj ET\n% endobj\n%%EOF\n"


def edge_pdfs():
    """Small files, each at one edge of the format that a byte-search reader can get wrong."""
    long_literals = b" ".join(b"/K%d (%s)" % (i, bytes(range(32 + i, 127))) for i in range(6))
    return {
        # "endobj" and "%%EOF" lines inside stream data, with a direct and an indirect /Length.
        "data-holds-endobj-direct-length": _one_page(b"4 0 R", [
            (4, stream(b"/Note (direct length)", CUT_TEXT))]),
        "data-holds-endobj-indirect-length": _one_page(b"4 0 R", [
            (4, b"<< /Length 6 0 R >>\nstream\n" + CUT_TEXT + b"\nendstream"),
            (6, b"%d" % len(CUT_TEXT))]),
        # Lengths that are absent or negative, the word "stream" in a dictionary and in the data.
        "unusable-lengths": _one_page(b"4 0 R 6 0 R 7 0 R", [
            (4, b"<< /Note (no length here) >>\nstream\nBT /F1 10 Tf 72 600 Td (upstream) Tj ET\n"
                b"\nendstream"),
            (6, b"<< /Length -5 /Note (stream) >>\nstream\nBT /F1 10 Tf 72 580 Td (negative) Tj ET"
                b"\n\nendstream"),
            (7, stream(b"/Raw (line\rend and\r\nanother)", b"BT ET\n"))]),
        # Empty streams, with /Length 0 and an end of line before "endstream".
        "empty-streams": _one_page(b"4 0 R 6 0 R", [
            (4, stream(b"/Note (an empty stream)", b"")),
            (6, b"<< /Length 0 >>\nstream\n\nendstream")]),
        # Strings of every form in an object without a stream; long strings in a stream
        # dictionary, whose ciphered bytes need escapes; numbers that no row fills.
        "strings": _one_page(b"4 0 R", [
            (4, stream(long_literals + b" /Hex <00ff28295c>", b"BT ET\n")),
            (9, b"[ <414> <41 4\n2\t43> () <> (raw\rCR) (raw\r\nCRLF) (esc\\\r\nape) (\\0\\053) ]"),
            (12, b"<< /Nested << /Deeper [(a) (b)] >> /Text (\\(paren\\)) >>")],
            b" /Info 12 0 R"),
        # An Info dictionary of generation 2.
        "info-generation-2": _one_page(b"4 0 R", [
            (4, stream(b"", b"BT /F1 10 Tf 72 600 Td (generation) Tj ET\n")),
            (8, b"<< /Title (generation 2) >>")], b" /Info 8 2 R", generations={8: 2}),
    }


# --- RC4 files of other key lengths, written here ----------------------------------------------
# qpdf and MuPDF write revision 3 with 128-bit keys only; other software writes 40 to 128 bits.
# These files follow the Standard security handler of ISO 32000-1 (7.6.3, algorithms 1 to 5);
# qpdf's reading of them with the password is the reference for ours.

PADDING = bytes.fromhex("28bf4e5e4e758a4164004e56fffa01082e2e00b6d0683e802f0ca9fe6453697a")


def rc4(key, data):
    state = list(range(256))
    j = 0
    for i in range(256):
        j = (j + state[i] + key[i % len(key)]) & 0xFF
        state[i], state[j] = state[j], state[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + state[i]) & 0xFF
        state[i], state[j] = state[j], state[i]
        out.append(byte ^ state[(state[i] + state[j]) & 0xFF])
    return bytes(out)


def _padded(password):
    return (password + PADDING)[:32]


def _md5(data):
    return hashlib.md5(data).digest()


def standard_entries(user, owner, permissions, key_bytes, file_id):
    """O, U and the file key of revision 3 for a key of key_bytes bytes."""
    digest_ = _md5(_padded(owner or user))
    for _ in range(50):
        digest_ = _md5(digest_[:key_bytes])
    owner_key = digest_[:key_bytes]
    owner_entry = rc4(owner_key, _padded(user))
    for step in range(1, 20):
        owner_entry = rc4(bytes(b ^ step for b in owner_key), owner_entry)
    key = _md5(_padded(user) + owner_entry + struct.pack("<i", permissions) + file_id)
    for _ in range(50):
        key = _md5(key[:key_bytes])
    key = key[:key_bytes]
    user_entry = rc4(key, _md5(PADDING + file_id))
    for step in range(1, 20):
        user_entry = rc4(bytes(b ^ step for b in key), user_entry)
    return owner_entry, user_entry + bytes(16), key


def object_key(key, number, generation):
    extended = key + struct.pack("<i", number)[:3] + struct.pack("<i", generation)[:2]
    return _md5(extended)[: min(len(key) + 5, 16)]


def revision3_pdf(key_bits, user, owner, handler=b"/Filter /Standard /V 2 /R 3"):
    """A two-object-string, one-stream document encrypted with revision 3 and key_bits bits;
    handler is what the Encrypt dictionary says of itself."""
    file_id = bytes.fromhex("5f3a9c2e11d04b7a8e6f0c1d2b3a4958")
    permissions = -3904
    owner_entry, user_entry, key = standard_entries(user, owner, permissions, key_bits // 8,
                                                    file_id)

    def text(number, value):
        return b"<" + rc4(object_key(key, number, 0), value).hex().encode() + b">"

    content = rc4(object_key(key, 4, 0), PAGE_ONE)
    objects = [
        (1, b"<< /Type /Catalog /Pages 2 0 R >>"),
        (2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"),
        (3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R"
            b" >> >> /Contents 4 0 R >>"),
        (4, stream(b"/Note " + text(4, b"a ciphered string in a stream dictionary"), content)),
        (5, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"),
        (6, b"<< /Title " + text(6, b"Revision 3, %d-bit key" % key_bits) + b" /Author " +
            text(6, b"interop") + b" >>"),
        (7, b"<< %s /Length %d /P %d /O <%s> /U <%s> >>" % (
            handler, key_bits, permissions, owner_entry.hex().encode(), user_entry.hex().encode())),
    ]
    identifier = b"<" + file_id.hex().encode() + b">"
    return build_pdf(objects, b" /Info 6 0 R /Encrypt 7 0 R /ID [" + identifier + identifier + b"]")


# --- the tests ---------------------------------------------------------------------------------


class Fixtures:
    """The files every test reads, made once; tests copy what they change."""

    def __init__(self, folder):
        self.folder = folder
        self.simple = self._write("simple.pdf", simple_pdf())
        self.incremental = self._write("incremental.pdf", incremental_pdf())
        self.edges = {name: self._write(f"edge-{name}.pdf", data)
                      for name, data in edge_pdfs().items()}
        self.newer = self._write("version-2.1.pdf", build_pdf(simple_objects(), b"", b"2.1"))
        self.versions = {v: self._write(f"version-{v}.pdf", build_pdf(simple_objects(), b"", v.encode()))
                         for v in ("1.6", "1.7", "2.0")}
        self.empty = self._write("empty.pdf", b"")
        self.encrypted = {}  # name -> (path, user, owner)

    def _write(self, name, data):
        path = os.path.join(self.folder, name)
        write_bytes(path, data)
        return path

    def encrypt_with_peers(self):
        """RC4 files from qpdf and MuPDF, with the passwords they were keyed with."""
        makers = [
            ("qpdf-40", b"user40", b"owner40", ["40"]),
            ("qpdf-128-empty-user", b"", b"owner", ["128", "--use-aes=n"]),
            ("qpdf-128-32-byte", b"U" * 32, b"O" * 32, ["128", "--use-aes=n"]),
        ]
        for name, user, owner, options in makers:
            path = os.path.join(self.folder, name + ".pdf")
            result = run(["qpdf", "--allow-weak-crypto", "--encrypt", user, owner, *options, "--",
                          self.simple, path])
            assert result.returncode == 0, result.stderr
            self.encrypted[name] = (path, user, owner)
        for bits, user in ((40, b"user"), (56, b""), (96, b"user")):
            path = self._write(f"revision-3-{bits}-bit.pdf", revision3_pdf(bits, user, b"owner"))
            self.encrypted[f"revision-3-{bits}-bit"] = (path, user, b"owner")
        for method, user, owner in (("rc4-40", b"user", b"owner"), ("rc4-128", b"", b"owner")):
            path = os.path.join(self.folder, f"mutool-{method}.pdf")
            options = ["-E", method, "-O", owner] + (["-U", user] if user else [])
            result = run(["mutool", "clean", *options, self.simple, path])
            assert result.returncode == 0, result.stderr
            self.encrypted[f"mutool-{method}"] = (path, user, owner)


def oracle_self_check(tally, fixtures):
    """The comparison must say "equal" for qpdf's own RC4 round trip and "different" when one
    stream or string byte changes, or every other verdict means nothing. qpdf renumbers the
    objects it writes, so its round trip is held against qpdf's plain rewrite of the original."""
    path, user, owner = fixtures.encrypted["qpdf-128-32-byte"]
    with workdir("oracle") as folder:
        rewritten, decrypted = os.path.join(folder, "rewritten.pdf"), os.path.join(folder, "d.pdf")
        run(["qpdf", fixtures.simple, rewritten])
        run(["qpdf", b"--password=" + owner, "--decrypt", path, decrypted])
        original = qpdf_objects(rewritten)
        for label, view in (("user password", qpdf_objects(path, user)),
                            ("owner password", qpdf_objects(path, owner)),
                            ("qpdf --decrypt", qpdf_objects(decrypted))):
            problems = compare_views(original, view or {})
            tally.check(not problems, f"oracle: qpdf's encryption read with the {label} is equal",
                        problems)

        original = qpdf_objects(fixtures.simple)
        changed = os.path.join(folder, "changed.pdf")
        for label, old, new, key in (("stream", b"upstream and", b"upstream und", "obj:4 0 R"),
                                     ("string", b"(Fixture \\(one", b"(Fixture \\(One", "obj:6 0 R")):
            write_bytes(changed, simple_pdf().replace(old, new, 1))
            problems = compare_views(original, qpdf_objects(changed) or {})
            tally.check(f"{key} differs" in problems, f"oracle: one changed {label} byte is seen",
                        problems or "no difference found")


def protect_matrix(tally, lib, fixtures, source, jobs):
    baseline = baseline_of(source)
    name = os.path.basename(source)
    with workdir("protect") as folder:
        for job in jobs:
            prove_protected(tally, name, lib, source, job, baseline, folder)


def key_length_table(tally, lib, fixtures):
    """128 gives a 128-bit RC4 key, 256 AES-256 with revision 6; every other value gives 40 bits
    and revision 2."""
    identifiers = set()
    with workdir("bits") as folder:
        for bits, revision, key_bytes in ((128, 3, 16), (40, 2, 5), (0, 2, 5), (256, 6, 32),
                                          (-128, 2, 5)):
            output = os.path.join(folder, f"bits-{bits}.pdf")
            source = fixtures.simple if bits > 0 else fixtures.incremental
            result = lib.protect(source, output, bits, 0, b"owner", b"user")
            report = qpdf_encryption(output, b"user") if result == 1 else {}
            found = (result, report.get("R"), report.get("key_bytes"), report.get("P"))
            tally.check(found == (1, revision, key_bytes, -64), f"key length {bits}",
                        f"(result, R, key bytes, P) = {found}")
            identifiers.add(written_identifier(output))
    # Every encrypted output carries an identifier of its own, the same 16 bytes twice (a
    # fixed-identifier build: one for all).
    expected = 1 if os.environ.get("DOCSEAL_FIXED_FILE_ID") else 5
    tally.check(len(identifiers) == expected and all(i and i[0] == i[1] and len(i[0]) == 32
                                              for i in identifiers),
                "a 16-byte identifier of its own for each output", str(identifiers))


def written_identifier(path):
    """The last /ID the file's trailer writes, as its two hexadecimal strings. Read from the
    bytes rather than from qpdf's JSON, which shows random bytes that happen to decode as text
    in a "u:" form."""
    with open(path, "rb") as file:
        found = re.findall(rb"/ID\s*\[\s*<([0-9A-Fa-f]*)>\s*<([0-9A-Fa-f]*)>\s*\]", file.read())
    return tuple(part.decode().lower() for part in found[-1]) if found else None


def inspection_table(tally, lib, fixtures):
    cases = [
        ("simple", fixtures.simple, 1, 0),
        ("incremental", fixtures.incremental, 1, 0),
        ("version 2.1", fixtures.newer, 0, 0),
        ("empty file", fixtures.empty, 0, 0),
        ("missing file", os.path.join(fixtures.folder, "missing.pdf"), 0, 0),
        ("a directory", fixtures.folder, 0, 0),
        ("null path", None, 0, 0),
    ]
    cases += [(name, path, 1, 1) for name, (path, _, _) in fixtures.encrypted.items()]
    cases += [(f"edge {name}", path, 1, 0) for name, path in fixtures.edges.items()]
    cases += [(f"version {v}", path, 1, 0) for v, path in fixtures.versions.items()]
    for name, path, valid, encrypted in cases:
        before = digest(path) if path and os.path.isfile(path) else None
        got = (lib.is_valid(path), lib.is_encrypted(path))
        tally.check(got == (valid, encrypted), f"inspection of {name}",
                    f"(is_valid, is_encrypted) = {got}, expected {(valid, encrypted)}")
        if before:
            tally.check(digest(path) == before, f"inspection of {name} leaves the file as it was")


def refusals(tally, lib, fixtures):
    """Every refusal gives 0 and leaves the output path as it was."""
    encrypted = fixtures.encrypted["qpdf-40"][0]
    missing = os.path.join(fixtures.folder, "missing.pdf")
    with workdir("refuse") as folder:
        jobs = {
            "protect an encrypted file": lambda o: lib.protect(encrypted, o, 128, 0, b"o", b"u"),
            "decrypt a file that is not encrypted": lambda o: lib.decrypt(fixtures.simple, o,
                                                                          b"owner", b"user"),
            "decrypt with wrong passwords": lambda o: lib.decrypt(encrypted, o, WRONG, WRONG),
            "protect a missing input": lambda o: lib.protect(missing, o, 40, 0, b"o", b"u"),
            "decrypt a missing input": lambda o: lib.decrypt(missing, o, b"o", b"u"),
            "protect a directory": lambda o: lib.protect(fixtures.folder, o, 40, 0, b"o", b"u"),
            "protect an empty file": lambda o: lib.protect(fixtures.empty, o, 40, 0, b"o", b"u"),
            "protect a null input": lambda o: lib.protect(None, o, 40, 0, b"o", b"u"),
            "decrypt a null input": lambda o: lib.decrypt(None, o, b"o", b"u"),
            "protect a 2.1 file": lambda o: lib.protect(fixtures.newer, o, 128, 0, b"o", b"u"),
        }
        for name, job in jobs.items():
            expect_refusal(tally, name, folder, job)

        absent_dir = os.path.join(folder, "no-such-dir", "out.pdf")
        result = lib.protect(fixtures.simple, absent_dir, 128, 0, b"o", b"u")
        tally.check(result == 0 and not os.path.lexists(os.path.dirname(absent_dir)),
                    "output in a missing directory is refused", f"result {result}")
        directory = os.path.join(folder, "a-directory")
        os.mkdir(directory)
        for name, job in (("protect", lambda o: lib.protect(fixtures.simple, o, 40, 0, b"o", b"u")),
                          ("decrypt", lambda o: lib.decrypt(encrypted, o, b"owner40", b"user40"))):
            result = job(directory)
            tally.check(result == 0 and os.path.isdir(directory) and not os.listdir(directory),
                        f"{name} onto a directory is refused and leaves it", f"result {result}")
            result = job(None)
            tally.check(result == 0, f"{name} to a null output path is refused", f"result {result}")
        if os.geteuid() != 0:
            locked = os.path.join(folder, "locked")
            os.mkdir(locked, 0o500)
            result = lib.protect(fixtures.simple, os.path.join(locked, "o.pdf"), 40, 0, b"", b"")
            tally.check(result == 0 and not os.listdir(locked),
                        "output in a read-only directory is refused", f"result {result}")
            os.chmod(locked, 0o700)


def unknown_handlers(tally, lib, fixtures):
    """An Encrypt dictionary that names another handler, a /V or an /R this one does not know
    is refused, even though the RC4 keys under it would fit."""
    with workdir("handlers") as folder:
        for handler in (b"/Filter /Custom /V 2 /R 3", b"/Filter /Standard /V 4 /R 3",
                        b"/Filter /Standard /V 2 /R 4", b"/Filter /Standard /V 3 /R 3"):
            path = os.path.join(folder, "handler.pdf")
            write_bytes(path, revision3_pdf(128, b"user", b"owner", handler))
            name = handler.decode()
            tally.check(lib.test(path, b"owner", b"user") == 0, f"{name}: test gives 0")
            expect_refusal(tally, f"{name}: decrypt", folder,
                           lambda out, p=path: lib.decrypt(p, out, b"owner", b"user"))
            os.remove(path)


def in_place(tally, lib, fixtures):
    """An output path naming the input replaces it with the result."""
    original = qpdf_objects(fixtures.simple)
    with workdir("in-place") as folder:
        path = os.path.join(folder, "document.pdf")
        shutil.copyfile(fixtures.simple, path)
        result = lib.protect(path, path, 128, 4, b"owner", b"user")
        report = qpdf_encryption(path, b"user") or {}
        tally.check(result == 1 and report.get("R") == 3, "protect in place",
                    f"result {result}, {report}")
        protected = qpdf_objects(path, b"owner") or {}
        problems = compare_views(original, protected)
        tally.check(not problems, "protect in place keeps every object", problems)
        result = lib.decrypt(path, path, b"owner", WRONG)
        problems = compare_views(original, qpdf_objects(path) or {},
                                 drop={encrypt_object_key(protected)})
        tally.check(result == 1 and not problems, "decrypt in place gives the original's objects",
                    f"result {result}; {problems}")
        tally.check(sorted(os.listdir(folder)) == ["document.pdf"],
                    "jobs in place leave no stray files", str(os.listdir(folder)))


def output_kinds(tally, lib, fixtures):
    """An existing output file is replaced keeping its permissions; a pipe is written into
    directly, never renamed over."""
    with workdir("kinds") as folder:
        existing = os.path.join(folder, "existing.pdf")
        write_bytes(existing, b"old bytes\n")
        os.chmod(existing, 0o640)
        result = lib.protect(fixtures.simple, existing, 128, 0, b"owner", b"user")
        mode = stat.S_IMODE(os.stat(existing).st_mode)
        tally.check(result == 1 and mode == 0o640 and qpdf_encryption(existing, b"user"),
                    "an existing output keeps its permissions", f"result {result}, mode {mode:o}")

        pipe = os.path.join(folder, "pipe")
        os.mkfifo(pipe)
        received = []
        reader = threading.Thread(target=lambda: received.append(read_bytes(pipe)), daemon=True)
        reader.start()
        result = lib.protect(fixtures.simple, pipe, 40, 0, b"owner", b"user")
        if result != 1:
            with open(pipe, "wb"):  # let the reader finish
                pass
        reader.join(timeout=60)
        copy = os.path.join(folder, "from-pipe.pdf")
        write_bytes(copy, received[0] if received else b"")
        report = qpdf_encryption(copy, b"user") or {}
        tally.check(result == 1 and stat.S_ISFIFO(os.stat(pipe).st_mode) and report.get("R") == 2,
                    "a pipe as output is written into and stays a pipe",
                    f"result {result}, read back {report}")


def mupdf_decryption_agrees(tally, lib, fixtures):
    """For MuPDF's files the maker's own decryption (mutool clean -D) keeps the object numbers:
    ours must hold the same objects."""
    for name in ("mutool-rc4-40", "mutool-rc4-128"):
        path, user, owner = fixtures.encrypted[name]
        with workdir("mupdf") as folder:
            theirs, ours = os.path.join(folder, "theirs.pdf"), os.path.join(folder, "ours.pdf")
            run(["mutool", "clean", "-D", "-p", owner, path, theirs])
            result = lib.decrypt(path, ours, owner, WRONG)
            if tally.check(result == 1, f"{name}: decrypt with the owner password", f"{result}"):
                problems = compare_views(qpdf_objects(theirs) or {}, qpdf_objects(ours) or {})
                tally.check(not problems, f"{name}: equals mutool clean -D", problems)


def test_function_leaves_nothing(tally, lib, fixtures, temporary):
    path, user, owner = fixtures.encrypted["qpdf-40"]
    before = sorted(os.listdir(fixtures.folder))
    results = (lib.test(path, None, user), lib.test(path, owner, WRONG), lib.test(path, WRONG, WRONG))
    tally.check(results == (1, 1, 0), "test function: user, owner, wrong", str(results))
    tally.check(sorted(os.listdir(fixtures.folder)) == before and not os.listdir(temporary),
                "test function leaves no file behind", str(os.listdir(temporary)))


def main():
    arguments = common_arguments(__doc__).parse_args()
    require_tools()
    lib = Library(arguments.lib)
    tally = Tally()
    with tempfile.TemporaryDirectory(prefix="docseal-interop-fixtures-") as folder:
        # Where a temporary file would go; the test function must leave it empty.
        temporary = os.path.join(folder, "tmp")
        os.mkdir(temporary)
        os.environ["TMP"] = os.environ["TMPDIR"] = temporary
        files = os.path.join(folder, "files")
        os.mkdir(files)
        fixtures = Fixtures(files)
        fixtures.encrypt_with_peers()

        tasks = [
            ("oracle", lambda: oracle_self_check(tally, fixtures)),
            ("key lengths", lambda: key_length_table(tally, lib, fixtures)),
            ("inspection", lambda: inspection_table(tally, lib, fixtures)),
            ("refusals", lambda: refusals(tally, lib, fixtures)),
            ("in place", lambda: in_place(tally, lib, fixtures)),
            ("handlers", lambda: unknown_handlers(tally, lib, fixtures)),
            ("output kinds", lambda: output_kinds(tally, lib, fixtures)),
            ("mupdf", lambda: mupdf_decryption_agrees(tally, lib, fixtures)),
            ("test function", lambda: test_function_leaves_nothing(tally, lib, fixtures, temporary)),
            ("incremental", lambda: protect_matrix(tally, lib, fixtures, fixtures.incremental,
                                                   [PROTECT_JOBS_40[1], PROTECT_JOBS_128[2],
                                                    PROTECT_JOBS_256[0]])),
        ]
        for index, path in enumerate(fixtures.edges.values()):
            jobs = [PROTECT_JOBS_40[index % 4], PROTECT_JOBS_128[(index + 1) % 4],
                    PROTECT_JOBS_256[(index + 2) % 4]]
            tasks.append((path, lambda p=path, j=jobs: protect_matrix(tally, lib, fixtures, p, j)))
        for job in PROTECT_JOBS_40 + PROTECT_JOBS_128 + PROTECT_JOBS_256:
            tasks.append((f"simple {job.label}",
                          lambda j=job: protect_matrix(tally, lib, fixtures, fixtures.simple, [j])))
        for name, (path, user, owner) in fixtures.encrypted.items():

            def decryption(name=name, path=path, user=user, owner=owner):
                with workdir("decrypt") as out:
                    prove_decryption(tally, name, lib, path, user, owner, out)

            tasks.append((name, decryption))
        run_all(tally, tasks, worker_count(arguments.jobs))
    tally.finish()


if __name__ == "__main__":
    main()
