#!/usr/bin/env python3
"""Large PDF files made at test time, and the checks of what a writer made of them.

A file holds one page, then big embedded-file streams, then many small objects ("notes", a
dictionary with a literal and a hex string each) that come after the streams, so that with
streams of a few GiB the notes sit beyond the 4 GiB mark and their offsets need more than 32
bits. The stream data is zero except for marks: patterned bytes at the start and the end of
each stream and around every 2 GiB and 4 GiB point of the file, the places where 32-bit
arithmetic would break. The zeros are left as a hole, so that the input takes almost no disk
where the file system keeps sparse files.

usage: large_pdf.py OUTPUT --streams BYTES[,BYTES...] [--notes N]
       large_pdf.py check FILE --streams BYTES[,...] [--notes N] [--password PW]

Both sides know a file's shape from the stream lengths and the note count alone: the object
numbers, the marks and the text of every note follow from them.
"""

import argparse
import hashlib
import os
import subprocess
import sys

MARK = 64 * 1024
GIB = 1 << 30
FIRST_STREAM = 5  # objects 1-4: catalog, pages, page, page content


def stream_object(index):
    """The object number of the index-th big stream (the /Filespec naming it is the one before)."""
    return FIRST_STREAM + 2 * index + 1


def note_object(streams, index):
    return FIRST_STREAM + 2 * streams + index


def note_text(number):
    return f"note {number}, after the big streams"


def pattern(number, begin, end):
    """The marked bytes [begin, end) of stream object number: 32-byte SHA-256 blocks."""
    out = bytearray()
    for block in range(begin // 32, (end + 31) // 32):
        out += hashlib.sha256(f"{number}:{block}".encode()).digest()
    skip = begin - (begin // 32) * 32
    return bytes(out[skip:skip + end - begin])


def marks(data_offset, length):
    """The marked ranges of a stream's data, in stream positions, sorted and disjoint."""
    wanted = [(0, MARK), (length - MARK, length)]
    for point in range(2 * GIB, data_offset + length + 1, 2 * GIB):
        at = point - data_offset
        wanted.append((at - MARK // 2, at + MARK // 2))
    ranges = []
    for begin, end in sorted((max(0, b), min(length, e)) for b, e in wanted):
        if begin >= end:
            continue
        if ranges and begin <= ranges[-1][1]:
            ranges[-1] = (ranges[-1][0], max(ranges[-1][1], end))
        else:
            ranges.append((begin, end))
    return ranges


# ---- the generator -----------------------------------------------------------------------------


def write_large_pdf(path, lengths, notes):
    """Writes the file; returns {stream object: data offset in the file}."""
    with open(path, "wb") as out:
        return lay_out(out, lengths, notes)


def lay_out(out, lengths, notes):
    """Writes the file to out (write, seek, tell); returns {stream object: data offset}."""
    offsets = {}
    data_offsets = {}

    def start(number):
        offsets[number] = out.tell()
        out.write(f"{number} 0 obj\n".encode())

    out.write(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    names = " ".join(f"(big-{i}.bin) {stream_object(i) - 1} 0 R" for i in range(len(lengths)))
    start(1)
    out.write(f"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [{names}]"
              f" >> >> >>\nendobj\n".encode())
    start(2)
    out.write(b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n")
    start(3)
    out.write(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\n"
              b"endobj\n")
    content = b"0 0 m 612 792 l S\n"
    start(4)
    out.write(b"<< /Length %d >>\nstream\n%s\nendstream\nendobj\n" % (len(content), content))
    for index, length in enumerate(lengths):
        number = stream_object(index)
        start(number - 1)
        out.write(f"<< /Type /Filespec /F (big-{index}.bin) /UF (big-{index}.bin) "
                  f"/EF << /F {number} 0 R >> >>\nendobj\n".encode())
        start(number)
        out.write(f"<< /Type /EmbeddedFile /Length {length} >>\nstream\n".encode())
        data = out.tell()
        data_offsets[number] = data
        for begin, end in marks(data, length):
            out.seek(data + begin)
            out.write(pattern(number, begin, end))
        out.seek(data + length)
        out.write(b"\nendstream\nendobj\n")
    for index in range(notes):
        number = note_object(len(lengths), index)
        start(number)
        out.write(f"<< /Type /Note /Text ({note_text(number)}) /Digest <{number:08x}> >>\n"
                  f"endobj\n".encode())
    size = max(offsets) + 1
    xref = out.tell()
    out.write(f"xref\n0 {size}\n0000000000 65535 f\r\n".encode())
    out.write(b"".join(b"%010d 00000 n\r\n" % offsets[n] for n in range(1, size)))
    out.write(f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode())
    return data_offsets


# ---- the checks --------------------------------------------------------------------------------


def qpdf(arguments, password):
    return ["qpdf", *([f"--password={password}"] if password else []), *arguments]


def check_stream(path, number, length, data_offset, password):
    """Reads the stream's data through qpdf (which deciphers it) and compares every byte with
    the input's: the marks, and zeros between them. Returns a fault, or None."""
    ranges = marks(data_offset, length)
    zeros = bytes(1 << 20)
    process = subprocess.Popen(
        qpdf([f"--show-object={number}", "--raw-stream-data", path], password),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    position = 0
    fault = None
    while True:
        chunk = process.stdout.read(1 << 20)
        if not chunk:
            break
        if fault is None:
            fault = _compare(chunk, position, number, ranges, zeros)
        position += len(chunk)
    stderr = process.stderr.read().decode(errors="replace")
    if process.wait() != 0:
        return f"qpdf cannot read stream {number}: {stderr.strip()}"
    if fault is None and position != length:
        fault = f"stream {number} holds {position} bytes, not {length}"
    return fault


def _compare(chunk, position, number, ranges, zeros):
    end = position + len(chunk)
    cursor = position
    for begin, stop in ranges + [(end, end)]:
        if stop <= cursor:
            continue
        # zeros up to the next mark, then the mark
        gap_end = min(max(begin, cursor), end)
        if chunk[cursor - position:gap_end - position] != zeros[:gap_end - cursor]:
            return f"stream {number}: bytes {cursor}..{gap_end} are not the input's zeros"
        cursor = gap_end
        mark_end = min(stop, end)
        if cursor < mark_end:
            if chunk[cursor - position:mark_end - position] != pattern(number, cursor, mark_end):
                return f"stream {number}: bytes {cursor}..{mark_end} differ from the input's"
            cursor = mark_end
        if cursor >= end:
            break
    return None


def check_notes(path, streams, notes, password, beyond=0):
    """A few notes, read through qpdf, hold their text; each sits beyond `beyond` in the file."""
    if notes == 0:
        return None
    xref = subprocess.run(qpdf(["--show-xref", path], password), capture_output=True, text=True)
    if xref.returncode != 0:
        return f"qpdf --show-xref: {xref.stderr.strip()}"
    offsets = {}
    for line in xref.stdout.splitlines():
        number, _, rest = line.partition("/")
        if "offset = " in rest:
            offsets[int(number)] = int(rest.rsplit("offset = ", 1)[1])
    picks = sorted({0, 1, notes // 2, notes - 1})
    for index in picks:
        number = note_object(streams, index)
        if offsets.get(number, 0) < beyond:
            return f"note {number} is at {offsets.get(number)}, not beyond {beyond}"
        shown = subprocess.run(qpdf([f"--show-object={number}", path], password),
                               capture_output=True, text=True)
        if shown.returncode != 0 or f"({note_text(number)})" not in shown.stdout or \
                f"<{number:08x}>" not in shown.stdout:
            return f"note {number} reads {shown.stdout.strip()!r} {shown.stderr.strip()!r}"
    return None


class _Position:
    """A file that keeps only its position: the layout of a file without writing it."""

    def __init__(self):
        self.position = 0

    def write(self, data):
        self.position += len(data)

    def seek(self, position):
        self.position = position

    def tell(self):
        return self.position


def data_offsets_of(lengths, notes):
    """The data offset of each big stream, as write_large_pdf lays the file out."""
    return lay_out(_Position(), lengths, notes)


def check_file(path, lengths, notes, password, beyond=0):
    """Every big stream and a few notes of a writer's version of the file; a fault or None."""
    for number, data_offset in data_offsets_of(lengths, notes).items():
        fault = check_stream(path, number, lengths[(number - FIRST_STREAM - 1) // 2], data_offset,
                             password)
        if fault:
            return fault
    return check_notes(path, len(lengths), notes, password, beyond)


def main():
    command = sys.argv[1:2] == ["check"]
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path")
    parser.add_argument("--streams", required=True, help="comma-separated stream lengths")
    parser.add_argument("--notes", type=int, default=0)
    parser.add_argument("--password", default="")
    arguments = parser.parse_args(sys.argv[2:] if command else sys.argv[1:])
    lengths = [int(length) for length in arguments.streams.split(",")]
    if command:
        fault = check_file(arguments.path, lengths, arguments.notes, arguments.password)
        print(fault or f"{arguments.path}: every stream byte and the notes read back")
        return 1 if fault else 0
    write_large_pdf(arguments.path, lengths, arguments.notes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
