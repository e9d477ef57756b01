#!/usr/bin/env python3
"""Time and peak memory of the exported functions on hostile inputs: one forked child per call,
the library loaded through ctypes in the child; wall time, ru_maxrss of the child (the Python
child that only loads the library is the first row, its baseline) and the result, with
qpdf --check on protected outputs.

  bench/hostile_inputs.py build/libdocseal.so WORK_DIR

WORK_DIR needs room for one 1 GiB output (inputs are sparse where they can be). Prints a
Markdown table.
"""
import ctypes
import os
import resource
import signal
import subprocess
import sys
import time

LIB = sys.argv[1]
WORK = sys.argv[2]
GIB = 1 << 30
LOADS = []  # os.getloadavg() (what uptime shows) right before each call


CATALOG = b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
PAGES = b"2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"


def xref_entry(offset, gen, kind):
    return b"%010d %05d %c\r\n" % (offset, gen, ord(kind))


def well_formed(path):
    """One stream of 1 GiB (its data a hole of the file) with a catalog and a page tree."""
    head = b"%PDF-1.4\n"
    catalog, pages = CATALOG, PAGES
    stream = b"3 0 obj\n<< /Length %d >>\nstream\n" % GIB
    with open(path, "wb") as out:
        out.write(head + catalog + pages + stream + b"FIRST-BYTES")
        start = len(head + catalog + pages + stream)
        out.seek(start + GIB - 10)
        out.write(b"LAST-BYTES\nendstream\nendobj\n")
        xref = start + GIB + 18
        out.write(b"xref\n0 4\n" + xref_entry(0, 65535, "f") + xref_entry(9, 0, "n") +
                  xref_entry(len(head + catalog), 0, "n") +
                  xref_entry(len(head + catalog + pages), 0, "n") +
                  b"trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref)


def unended(path):
    """1 GiB whose first object never ends: its string runs on to the table at the end."""
    with open(path, "wb") as out:
        out.write(b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Data (")
        out.seek(GIB)
        out.write(b"xref\n0 2\n" + xref_entry(0, 65535, "f") + xref_entry(9, 0, "n") +
                  b"trailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % GIB)


def catalog_with(third):
    """A header, a catalog, an empty page tree and object 3, then the table of the three
    objects and the start of its trailer: the body, and where the table starts."""
    body = b"%PDF-1.4\n"
    offsets = []
    for text in (CATALOG, PAGES, third):
        offsets.append(len(body))
        body += text
    xref = len(body)
    body += b"xref\n0 4\n" + xref_entry(0, 65535, "f")
    body += b"".join(xref_entry(o, 0, "n") for o in offsets)
    return body + b"trailer\n<< /Size 4 /Root 1 0 R", xref


def small(path, size=8 << 20):
    """A sound file with one stream of size bytes."""
    body, xref = catalog_with(b"3 0 obj\n<< /Length %d >>\nstream\n" % size + b"x" * size +
                              b"\nendstream\nendobj\n")
    body += b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    with open(path, "wb") as out:
        out.write(body)


def chain(path, sections=1025):
    """A catalog and page tree, then sections - 1 updates, each rewriting object 3 and adding a
    section whose /Prev names the one before."""
    body, prev = catalog_with(b"3 0 obj\n(revision 0)\nendobj\n")
    body += b" >>\n"
    for revision in range(1, sections):
        at = len(body)
        body += b"3 0 obj\n(revision %d)\nendobj\n" % revision
        start = len(body)
        body += b"xref\n3 1\n" + xref_entry(at, 0, "n")
        body += b"trailer\n<< /Size 4 /Root 1 0 R /Prev %d >>\n" % prev
        prev = start
    body += b"startxref\n%d\n%%%%EOF\n" % prev
    with open(path, "wb") as out:
        out.write(body)


def overlapping(path, rows=20000, text=200000):
    """rows table rows that all point into one unended object of text bytes."""
    body = b"%PDF-1.4\n"
    root = len(body)
    body += CATALOG
    pages = len(body)
    body += PAGES
    start = len(body)
    body += b"3 0 obj\n(" + b"y" * text + b"\n"
    xref = len(body)
    entries = [xref_entry(0, 65535, "f"), xref_entry(root, 0, "n"), xref_entry(pages, 0, "n")]
    entries += [xref_entry(start + (i * 7) % text, 0, "n") for i in range(rows)]
    body += b"xref\n0 %d\n" % len(entries) + b"".join(entries)
    body += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(entries), xref)
    with open(path, "wb") as out:
        out.write(body)


def call(function, args, before=None, during=None):
    """Runs function(*args) of the library in a child; before(child) runs in the child before
    the call, during(pid) in the parent while it runs."""
    pid = os.fork()
    if pid == 0:
        try:
            lib = ctypes.CDLL(LIB)
            if before is not None:
                before()
            if function is None:
                os._exit(0)
            f = getattr(lib, function)
            f.restype = ctypes.c_int32
            os._exit(f(*args) & 0xFF)
        except BaseException:
            os._exit(99)
    LOADS.append(os.getloadavg())
    start = time.perf_counter()
    if during is not None:
        during(pid)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return os.waitstatus_to_exitcode(status), wall, usage.ru_maxrss / 1024


def b(text):
    return text.encode()


def qpdf_check(path):
    if not os.path.exists(path):
        return "no output"
    q = subprocess.run(["qpdf", "--check", "--password=user", path], capture_output=True,
                       text=True)
    lines = (q.stdout + q.stderr).strip().splitlines()
    verdict = ("no errors" if "No syntax or stream encoding errors" in q.stdout
               else (lines[-1] if lines else ""))
    return "qpdf --check exit %d, %s; output %d B" % (q.returncode, verdict,
                                                    os.path.getsize(path))


def protect(src, out, **kw):
    return call("lumvexProtectPDF", (b(src), b(out), ctypes.c_int32(128), ctypes.c_int32(-4),
                                     b"owner", b"user"), **kw)


rows = []
_, wall, rss = call(None, ())
rows.append(("(baseline: the Python child loading the library)", "-", "-", wall, rss, ""))
src = os.path.join(WORK, "in.pdf")
out = os.path.join(WORK, "out.pdf")

for name, make in (("1 GiB well-formed stream", well_formed),
                   ("1 GiB file, first object without endobj", unended),
                   ("1,025-section cross-reference chain", chain),
                   ("20,000 rows pointing into one unended 200 KB object", overlapping)):
    make(src)
    for function in ("lumvexIsValidPDFFile", "lumvexIsPDFEncrypted"):
        r, wall, rss = call(function, (b(src),))
        rows.append((name, function[6:], r, wall, rss, ""))
    r, wall, rss = protect(src, out)
    rows.append((name, "ProtectPDF 128", r, wall, rss, qpdf_check(out)))
    if os.path.exists(out):
        os.remove(out)
    os.remove(src)

# A FIFO as input, with no writer: refused at once, nothing waits.
os.mkfifo(src)
for function in ("lumvexIsValidPDFFile", "lumvexIsPDFEncrypted"):
    r, wall, rss = call(function, (b(src),))
    rows.append(("FIFO as input, no writer", function[6:], r, wall, rss, ""))
r, wall, rss = protect(src, out)
rows.append(("FIFO as input, no writer", "ProtectPDF 128", r, wall, rss,
             "output left" if os.path.exists(out) else "no output"))
os.remove(src)

# A link as the output whose write fails half way (RLIMIT_FSIZE as a full disk): the target
# keeps its bytes and no file is left beside it.
small(src)
target = os.path.join(WORK, "target.pdf")
link = os.path.join(WORK, "link.pdf")
with open(target, "wb") as keep:
    keep.write(b"the target's own bytes")
os.symlink(target, link)


def full_disk():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))


before = set(os.listdir(WORK))
r, wall, rss = protect(src, link, before=full_disk)
kept = open(target, "rb").read() == b"the target's own bytes"
left = set(os.listdir(WORK)) - before
rows.append(("link as output, write fails after 1 MiB (8 MiB input)", "ProtectPDF 128", r, wall,
             rss, "target %s, link %s, %s" % ("unchanged" if kept else "CHANGED",
                                             "kept" if os.path.islink(link) else "GONE",
                                             "nothing left beside" if not left
                                             else "left: %s" % sorted(left))))
os.remove(link)
os.remove(target)
os.remove(src)

# The input cut to half while the job copies its stream data.
well_formed(src)


def cut_meanwhile(pid):
    time.sleep(0.5)
    os.truncate(src, GIB // 2)


r, wall, rss = protect(src, out, during=cut_meanwhile)
rows.append(("1 GiB well-formed stream, cut to 0.5 GiB 0.5 s into the job", "ProtectPDF 128", r,
             wall, rss, "output left" if os.path.exists(out) else "no output"))
if os.path.exists(out):
    os.remove(out)
os.remove(src)

print("| case | function | result | time | peak RSS | load (uptime 1/5/15 min) | check |")
print("|---|---|---|---|---|---|---|")
for (name, fn, r, wall, rss, check), load in zip(rows, LOADS):
    print("| %s | %s | %s | %.2f s | %.1f MiB | %.2f %.2f %.2f | %s |" %
          ((name, fn, r, wall, rss) + tuple(load) + (check,)))
