#!/usr/bin/env python3
"""Non-ASCII passwords given as UTF-8 text: files the docseal tool protects open with the same
text in qpdf and MuPDF, and with the bytes the file's revision defines in pikepdf (which passes
bytes through); files those three protect open in docseal with the text. RC4 files keep the
password in PDFDocEncoding, AES-256 files in UTF-8; qpdf shows the stored user password's
bytes, which tells the two apart.

usage: passwords_interop_test.py DOCSEAL_BINARY SAMPLE_PDF
"""
import os
import shutil
import subprocess
import sys
import tempfile

TOOL, SAMPLE = sys.argv[1], sys.argv[2]
USER, OWNER = "Zürich-ß€", "Öwner-ÆØ"  # every character has a PDFDocEncoding byte (€ is 0xA0)
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(name)
        print(f"FAIL {name} {detail}")


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, **kwargs)


def pdfdoc(text):
    """PDFDocEncoding of text: Latin-1 for these characters, with the euro sign at 0xA0."""
    return text.replace("€", "\xa0").encode("latin-1")


def password_files(folder):
    paths = []
    for name, text in (("user", USER), ("owner", OWNER)):
        paths.append(os.path.join(folder, name + ".txt"))
        with open(paths[-1], "w", encoding="utf-8") as f:
            f.write(text + "\n")
    return paths


def docseal_opens(path, folder):
    user_file, owner_file = password_files(folder)
    for option, which in (("--user-password-file", user_file), ("--owner-password-file", owner_file)):
        result = run(TOOL, "test", option, which, path)
        check(f"docseal opens {os.path.basename(path)} with {option}", result.returncode == 0,
              result.stdout + result.stderr)


def peers_open(path, stored):
    if shutil.which("qpdf"):
        check("qpdf opens it with the user password",
              run("qpdf", "--check", "--password=" + USER, path).returncode == 0)
        shown = run("qpdf", "--show-encryption", "--password=" + OWNER, path).stdout
        if b"R = 6" in shown:
            # Revision 6 cannot give the user password back; opening with it must do.
            shown = run("qpdf", "--show-encryption", "--password=" + USER, path).stdout
            check("qpdf takes the user password as such",
                  b"Supplied password is user password" in shown, repr(shown))
        else:
            check("the stored user password has the expected bytes",
                  b"User password = " + stored(USER) + b"\n" in shown, repr(shown))
    if shutil.which("mutool"):
        result = run("mutool", "draw", "-q", "-p", USER, "-o", os.devnull, path, "1")
        check("MuPDF opens it with the user password", result.returncode == 0, result.stderr)
    try:
        import pikepdf
    except ImportError:
        print("pikepdf not found: skipped (apt-get install python3-pikepdf)")
        return
    # pikepdf hands qpdf's library the bytes it is given: for an RC4 file those are the
    # PDFDocEncoding bytes the file defines, which is what docseal must have stored.
    for password in (stored(USER), stored(OWNER)):
        try:
            with pikepdf.open(path, password=password) as pdf:
                check("pikepdf reads the pages", len(pdf.pages) >= 1)
        except pikepdf.PasswordError:
            check(f"pikepdf opens it with {password!r}", False)


help_text = run(TOOL, "protect", "--help", text=True).stdout
sizes = [("128", lambda t: pdfdoc(t))]
if "256" in help_text:
    sizes.append(("256", lambda t: t.encode("utf-8")))

work = tempfile.mkdtemp()
try:
    user_file, owner_file = password_files(work)
    for bits, stored in sizes:
        ours = os.path.join(work, f"ours-{bits}.pdf")
        result = run(TOOL, "protect", "--bits", bits, "--user-password-file", user_file,
                     "--owner-password-file", owner_file, SAMPLE, ours)
        check(f"docseal protects with --bits {bits}", result.returncode == 0, result.stderr)
        if result.returncode == 0:
            peers_open(ours, stored)
            docseal_opens(ours, work)

    made = []
    if shutil.which("qpdf"):
        qpdf_file = os.path.join(work, "qpdf-rc4.pdf")
        run("qpdf", "--allow-weak-crypto", "--encrypt", USER, OWNER, "128", "--use-aes=n", "--",
            SAMPLE, qpdf_file)
        made.append(qpdf_file)
    if shutil.which("mutool"):
        mutool_file = os.path.join(work, "mutool-rc4.pdf")
        run("mutool", "clean", "-E", "rc4-128", "-U", USER, "-O", OWNER, SAMPLE, mutool_file)
        made.append(mutool_file)
    try:
        import pikepdf
        pikepdf_file = os.path.join(work, "pikepdf-rc4.pdf")
        with pikepdf.open(SAMPLE) as pdf:
            pdf.save(pikepdf_file, encryption=pikepdf.Encryption(user=USER, owner=OWNER, R=3, aes=False, metadata=False))
        made.append(pikepdf_file)
    except ImportError:
        pass
    for path in made:
        check(f"{os.path.basename(path)} was made", os.path.exists(path))
        if os.path.exists(path):
            docseal_opens(path, work)
finally:
    shutil.rmtree(work)

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
