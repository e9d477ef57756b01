#!/usr/bin/env python3
"""Small PDF files of several GiB, nearly all of it a hole (sparse where the file system
allows), whose size alone is what a 32-bit host must not wrap:

  sparse_shapes.py xref-stream PATH   a sound file of about 3 GiB whose table is a
                                      cross-reference stream, objects at both ends
  sparse_shapes.py damaged PATH       a damaged file of 4.5 GiB (startxref names no table),
                                      objects at both ends

run_large_file_test.sh runs the 32-bit DLL on them.
"""

import sys

CATALOG = b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
PAGES = b"2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
NOTE = b"3 0 obj\n(past the hole)\nendobj\n"

# The reader bounds the rows of a cross-reference stream by a count that grows with the file
# (half its size and some) and the bytes they decode to by that count times the row size; with
# rows of 16 bytes, at this size that product is 0 modulo 2^32. Counted in 32 bits, the bound
# would refuse the table, and with it a sound file.
XREF_STREAM_FILE_SIZE = (6 << 29) - 2105344


def row(kind, second, third):
    """One row of /W [1 8 7]."""
    return bytes([kind]) + second.to_bytes(8, "big") + third.to_bytes(7, "big")


def xref_stream(path):
    head = b"%PDF-1.5\n" + CATALOG
    size = XREF_STREAM_FILE_SIZE

    def tail(note_at):
        table_at = note_at + len(NOTE)
        rows = (row(0, 0, 65535) + row(1, 9, 0) + row(1, len(head), 0) + row(1, note_at, 0) +
                row(1, table_at, 0))
        return (NOTE + b"4 0 obj\n<< /Type /XRef /Size 5 /W [1 8 7] /Root 1 0 R /Length %d >>\n"
                b"stream\n" % len(rows) + rows +
                b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % table_at)

    note_at = size
    for _ in range(2):  # the digits of startxref depend on where the table goes
        note_at = size - len(tail(note_at))
    with open(path, "wb") as out:
        out.write(head + PAGES)
        out.seek(note_at)
        out.write(tail(note_at))


def damaged(path):
    with open(path, "wb") as out:
        out.write(b"%PDF-1.4\n" + CATALOG + PAGES + b"trailer\n<< /Size 4 /Root 1 0 R >>\n")
        out.seek(9 << 29)
        out.write(NOTE + b"startxref\n9\n%%EOF\n")


def main():
    shapes = {"xref-stream": xref_stream, "damaged": damaged}
    if len(sys.argv) != 3 or sys.argv[1] not in shapes:
        sys.exit(__doc__)
    shapes[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    main()
