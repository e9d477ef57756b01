"""The proofs that the fixture and the corpus tests share: a protected file read back by qpdf,
poppler and MuPDF; a decryption compared with qpdf's own; refusals that leave the output path
as it was."""

import os
import re
from dataclasses import dataclass

from interop_common import (
    compare_views,
    digest,
    encrypt_object_key,
    mutool_text,
    pdftotext,
    qpdf_check,
    qpdf_decrypt,
    qpdf_encrypt_aes256,
    qpdf_encryption,
    qpdf_objects,
    qpdf_pages,
    write_bytes,
)

WRONG = b"not-the-password"


@dataclass(frozen=True)
class ProtectJob:
    label: str
    bits: int
    permissions: int
    owner: bytes
    user: bytes

    @property
    def revision(self):
        return {128: 3, 256: 6}.get(self.bits, 2)

    @property
    def key_bytes(self):
        return {128: 16, 256: 32}.get(self.bits, 5)

    def header_for(self, source_header):
        """AES-256 is revision 6 of ISO 32000-2: the output says 2.0 unless the input says more.
        Every other job keeps the input's version."""
        if self.bits == 256 and source_header < b"%PDF-2.0":
            return b"%PDF-2.0"
        return source_header

    @property
    def expected_p(self):
        # Only print, modify, copy and annotate come from the caller; every other bit is granted.
        return -64 | (self.permissions & 0x3C)

    @property
    def owner_password(self):
        # An empty owner password is keyed as the user password.
        return self.owner or self.user


PASSWORD_32 = b"0123456789abcdef0123456789ABCDEF"
PASSWORD_40 = b"forty-byte-password-of-which-32-count!!!"
assert len(PASSWORD_32) == 32 and len(PASSWORD_40) == 40

# The combinations are spread over the files: each file gets one 40-bit and one 128-bit job.
PROTECT_JOBS_40 = [
    ProtectJob("40/empty-user/P0", 40, 0, b"owner-40", b""),
    ProtectJob("40/32-40/P60", 40, 60, PASSWORD_40, PASSWORD_32),
    ProtectJob("40/empty-owner/P4", 40, 4, b"", b"only-user"),
    ProtectJob("40/same/Pall", 40, 0xFFFFFFFF, b"same", b"same"),
]
PROTECT_JOBS_128 = [
    ProtectJob("128/user-owner/P4", 128, 4, b"owner", b"user"),
    ProtectJob("128/40-32/Pall", 128, 0xFFFFFFFF, PASSWORD_32, PASSWORD_40),
    ProtectJob("128/empty-user/P0", 128, 0, b"\xe9t\xe9-owner\x01", b""),
    ProtectJob("128/32-40/P60", 128, 60, PASSWORD_40, PASSWORD_32),
]

# Revision 6 hashes up to 127 bytes of UTF-8: 40-byte passwords count whole, and non-ASCII text
# is hashed as its UTF-8 bytes by every reader.
PASSWORD_UTF8 = "pässwörd €uro".encode("utf-8")
PROTECT_JOBS_256 = [
    ProtectJob("256/user-owner/P4", 256, 4, b"owner", b"user"),
    ProtectJob("256/40-32/Pall", 256, 0xFFFFFFFF, PASSWORD_32, PASSWORD_40),
    ProtectJob("256/empty-user/P0", 256, 0, PASSWORD_UTF8, b""),
    ProtectJob("256/empty-owner/P60", 256, 60, b"", b"only-user"),
]


def protect_jobs_for(index):
    return [PROTECT_JOBS_40[index % 4], PROTECT_JOBS_128[(index // 4 + index) % 4],
            PROTECT_JOBS_256[(index // 2 + index) % 4]]


def _optional(password):
    return password if password else None


@dataclass
class Baseline:
    """What the readers make of the original file."""

    view: dict
    check: int
    poppler: tuple  # None where pdftotext never finishes on the original
    mupdf: tuple  # None where mutool never finishes on the original
    pages: int


def _finished(result):
    # run() gives exit code -1 when a tool ran out of time: a reader that loops on the original
    # says nothing about the output, and would only spend its time limit again on each one.
    return None if result[0] == -1 else result


def baseline_of(path):
    return Baseline(qpdf_objects(path), qpdf_check(path), _finished(pdftotext(path)),
                    _finished(mutool_text(path)), qpdf_pages(path))


# qpdf --check's exit codes from best to worst: clean, warnings, errors.
_CHECK_RANK = {0: 0, 3: 1, 2: 2}


def check_no_worse(tally, tag, check, baseline_check):
    """qpdf --check of an output must not be worse than of its input."""
    worst = _CHECK_RANK.get(baseline_check, 0)
    allowed = [code for code, rank in _CHECK_RANK.items() if rank <= worst]
    tally.check(check in allowed, f"{tag}: qpdf --check passes", f"exit code {check}")


def expect_refusal(tally, name, folder, job):
    """job(output_path) must give 0 and leave the output path as it was: a missing output stays
    missing, an existing file keeps its bytes, and nothing is left beside it."""
    before = sorted(os.listdir(folder))
    missing = os.path.join(folder, "refused-missing.pdf")
    result = job(missing)
    tally.check(result == 0 and not os.path.lexists(missing), f"{name}: refused, no output",
                f"result {result}, output exists: {os.path.lexists(missing)}")
    if os.path.lexists(missing):
        os.remove(missing)
    existing = os.path.join(folder, "refused-existing.pdf")
    write_bytes(existing, b"an existing output file\n")
    kept = digest(existing)
    result = job(existing)
    tally.check(result == 0 and digest(existing) == kept,
                f"{name}: refused, existing output kept", f"result {result}")
    os.remove(existing)
    after = sorted(os.listdir(folder))
    tally.check(after == before, f"{name}: refusal leaves no stray files",
                f"new: {sorted(set(after) - set(before))}")


def prove_protected(tally, name, lib, source, job, baseline, folder, signature_keys=None,
                    required=True):
    """Protects source with the job and proves the output against the three readers and against
    our own decryption. signature_keys: object keys whose /Contents qpdf never deciphers. When
    the protection is not required, a refusal must leave no output, and a success is proven.
    True when the library protected the file."""
    tag = f"{name} [{job.label}]"
    output = os.path.join(folder, "protected-" + job.label.replace("/", "_") + ".pdf")
    before = digest(source)
    result = lib.protect(source, output, job.bits, job.permissions, job.owner, job.user)
    tally.check(digest(source) == before, f"{tag}: protect leaves the input as it was")
    if not required and result == 0:
        tally.check(not os.path.lexists(output), f"{tag}: a refused protection leaves no output")
        return False
    if not tally.check(result == 1 and os.path.isfile(output), f"{tag}: protect gives 1",
                       f"result {result}"):
        return False
    tally.check(lib.is_encrypted(output) == 1, f"{tag}: our output is encrypted for us")
    wanted = job.header_for(_header(source))
    tally.check(_header(output) == wanted, f"{tag}: the output has the PDF version it needs",
                f"{_header(output)} against {wanted}")
    with open(output, "rb") as handle:
        sections = handle.read().count(b"startxref")
    tally.check(sections == 1, f"{tag}: the output has one cross-reference section",
                f"{sections} startxref keywords")

    encrypt_keys = set()
    texts = _texts_for(job, baseline, source, output, folder)
    for role, password in (("user", job.user), ("owner", job.owner_password)):
        encrypt_keys.add(_prove_readers_open(tally, f"{tag} {role} password", output, job, role,
                                             password, baseline, signature_keys, texts,
                                             _length_objects(source) if job.bits == 256 else ()))
    if job.user:
        _prove_readers_refuse(tally, f"{tag} wrong password", output)
    # The given user password is what is tried, even where the empty one would open the file.
    tally.check(lib.test(output, WRONG, WRONG) == 0, f"{tag}: test rejects wrong passwords")
    tally.check(lib.test(output, _optional(job.owner_password), WRONG) == 1,
                f"{tag}: test accepts the owner password alone")

    back = os.path.join(folder, "round-trip-" + job.label.replace("/", "_") + ".pdf")
    result = lib.decrypt(output, back, None, _optional(job.user))
    if tally.check(result == 1, f"{tag}: our decryption of our output gives 1", f"result {result}"):
        # The Encrypt dictionary may stay behind as an object that nothing refers to.
        problems = compare_views(baseline.view, qpdf_objects(back) or {}, drop=encrypt_keys)
        tally.check(not problems, f"{tag}: encrypt then decrypt gives back every object", problems)
        os.remove(back)
    os.remove(output)
    return True


def _header(path):
    """The "%PDF-x.y" header, wherever in the first 1024 bytes it stands (bytes may come before
    it in an input; an output always begins with it)."""
    with open(path, "rb") as handle:
        head = handle.read(1024)
    at = head.find(b"%PDF-")
    return head[at:at + 8] if at >= 0 else head[:8]


def _length_objects(path):
    """The keys of the objects that hold a stream's length. AES data is longer than the plain
    data, so an AES-256 protection writes these with the new length: they are the objects whose
    values are meant to differ from the original's."""
    with open(path, "rb") as handle:
        found = re.findall(rb"/Length\s+(\d+)\s+(\d+)\s+R", handle.read())
    return {f"obj:{int(number)} {int(generation)} R" for number, generation in found}


def _texts_for(job, baseline, source, output, folder):
    """The text poppler and MuPDF must draw from the output (None: not compared). An RC4
    protection keeps every byte but the ciphered ones, so it is the original's text. An AES-256
    protection writes each stream's true length, which mends an unusable /Length of the
    original: there poppler's reference is its text of qpdf's decryption of our output (whose
    objects are proven equal to the original's through qpdf's view). MuPDF reads AES data in
    blocks, which changes how it recovers from broken content (an inline image cut across
    content streams): its reference is what it draws from qpdf's own AES-256 protection of the
    original."""
    if job.bits != 256:
        return baseline.poppler, baseline.mupdf
    tag = job.label.replace("/", "_")
    decrypted = os.path.join(folder, "qpdf-decrypted-" + tag + ".pdf")
    poppler = baseline.poppler
    if baseline.poppler is not None and qpdf_decrypt(output, decrypted, job.user):
        poppler = pdftotext(decrypted)
        os.remove(decrypted)
    theirs = os.path.join(folder, "qpdf-aes256-" + tag + ".pdf")
    mupdf = baseline.mupdf
    if baseline.mupdf is not None and qpdf_encrypt_aes256(source, theirs, "u", "o"):
        mupdf = mutool_text(theirs, b"u")
        os.remove(theirs)
    return poppler, mupdf


def _prove_readers_open(tally, tag, output, job, role, password, baseline, signature_keys,
                        texts, length_objects):
    check_no_worse(tally, tag, qpdf_check(output, password), baseline.check)
    pages = qpdf_pages(output, password)
    tally.check(pages == baseline.pages, f"{tag}: the output has the original's pages",
                f"{pages} pages against {baseline.pages}")

    report = qpdf_encryption(output, password) or {}
    expected = {"R": job.revision, "P": job.expected_p, "key_bytes": job.key_bytes}
    if job.bits == 256:
        expected.update(stream_method="AESv3", string_method="AESv3")
    found = {key: report.get(key) for key in expected}
    tally.check(found == expected, f"{tag}: qpdf --show-encryption", f"{found} != {expected}")
    if job.owner_password != job.user:
        tally.check(report.get("matched") == role, f"{tag}: qpdf takes it as the {role} password",
                    f"qpdf says {report.get('matched')}")

    poppler_text, mupdf_text = texts
    # poppler (22.12) refuses revision 6 passwords longer than 32 bytes, qpdf's files as well.
    if poppler_text is not None and (job.revision != 6 or len(password) <= 32):
        option = {"upw": password} if role == "user" else {"opw": password}
        poppler = pdftotext(output, **option)
        tally.check(poppler == poppler_text, f"{tag}: pdftotext gives the original's text",
                    f"exit {poppler[0]} vs {poppler_text[0]}, {len(poppler[1])} vs "
                    f"{len(poppler_text[1])} bytes")
    if mupdf_text is not None:
        mupdf = mutool_text(output, password or None)
        tally.check(mupdf == mupdf_text, f"{tag}: MuPDF draws the original's text",
                    f"exit {mupdf[0]} vs {mupdf_text[0]}, {len(mupdf[1])} vs "
                    f"{len(mupdf_text[1])} bytes")

    view = qpdf_objects(output, password)
    if not tally.check(view is not None, f"{tag}: qpdf reads every object"):
        return None
    problems = compare_views(baseline.view, view, drop=length_objects, drop_keys=signature_keys)
    tally.check(not problems, f"{tag}: qpdf's view equals the original's", problems)
    return encrypt_object_key(view)


def _prove_readers_refuse(tally, tag, output):
    check = qpdf_check(output, WRONG)
    tally.check(check == 2, f"{tag}: qpdf refuses", f"exit code {check}")
    for option in ("upw", "opw"):
        code, _ = pdftotext(output, **{option: WRONG})
        tally.check(code != 0, f"{tag}: pdftotext -{option} refuses", f"exit code {code}")
    code, _ = mutool_text(output, WRONG)
    tally.check(code != 0, f"{tag}: MuPDF refuses", f"exit code {code}")


def prove_decryption(tally, name, lib, source, user, owner, folder, required=True):
    """Our decryption of a file someone else encrypted, with the user password, with the owner
    password alone and (when the user password is empty) with none, must equal qpdf's reading of
    it with the password; wrong passwords give 0 and no output; protecting it is refused.
    user: bytes, or None when unknown; owner: bytes or None when unknown. When the decryption is
    not required, a refusal must leave no output and the test function must agree with it. True
    when every decryption gave 1."""
    known = user if user is not None else owner
    reference = qpdf_objects(source, known)
    if not tally.check(reference is not None, f"{name}: qpdf reads the encrypted original"):
        return False
    reference_check = qpdf_check(source, known)
    reference_pages = qpdf_pages(source, known)
    served = True
    # MuPDF reads qpdf's decryption and ours without passwords, which keeps it out of the
    # question of how it takes bytes that are not UTF-8.
    theirs = os.path.join(folder, "qpdf-decrypted.pdf")
    reference_text = mutool_text(theirs) if qpdf_decrypt(source, theirs, known) else None
    attempts = []
    if user is not None:
        attempts.append(("user password", WRONG if owner is not None else None, _optional(user)))
    if owner is not None:
        attempts.append(("owner password alone", owner, WRONG))
    if user == b"":
        attempts.append(("no password", None, None))
    for label, owner_given, user_given in attempts:
        output = os.path.join(folder, "decrypted.pdf")
        before = digest(source)
        result = lib.decrypt(source, output, owner_given, user_given)
        tally.check(digest(source) == before, f"{name} {label}: decrypt leaves the input as it was")
        if not required and result == 0:
            tally.check(not os.path.lexists(output), f"{name} {label}: a refusal leaves no output")
            tally.check(lib.test(source, owner_given, user_given) == 0,
                        f"{name} {label}: test agrees with the refused decryption")
            served = False
            continue
        if not tally.check(result == 1, f"{name} {label}: decrypt gives 1", f"result {result}"):
            served = False
            continue
        view = qpdf_objects(output)
        if tally.check(view is not None, f"{name} {label}: qpdf reads our output"):
            problems = compare_views(reference, view)
            tally.check(not problems, f"{name} {label}: equals qpdf's decryption", problems)
        check_no_worse(tally, f"{name} {label}", qpdf_check(output), reference_check)
        pages = qpdf_pages(output)
        tally.check(pages == reference_pages, f"{name} {label}: the output has the original's pages",
                    f"{pages} pages against {reference_pages}")
        tally.check(lib.is_encrypted(output) == 0, f"{name} {label}: our output is not encrypted")
        tally.check(mutool_text(output) == reference_text,
                    f"{name} {label}: MuPDF draws the same text as from the original")
        os.remove(output)
        tally.check(lib.test(source, owner_given, user_given) == 1, f"{name} {label}: test gives 1")

    tally.check(lib.test(source, WRONG, WRONG) == 0, f"{name}: test rejects wrong passwords")
    expect_refusal(tally, f"{name} wrong passwords", folder,
                   lambda out: lib.decrypt(source, out, WRONG, WRONG))
    expect_refusal(tally, f"{name} protect an encrypted file", folder,
                   lambda out: lib.protect(source, out, 128, 0, b"owner", b"user"))
    return served
