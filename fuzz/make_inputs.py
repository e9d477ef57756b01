#!/usr/bin/env python3
"""Writes the hand-made input files of the fuzz targets into fuzz/inputs/.

The PDF inputs are written here as readable object text; offsets, cross-reference sections and
trailers are computed. Encrypted inputs of the open target are made from them with the docseal
tool when its path is given: make_inputs.py [path/to/docseal]
"""
import os
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
INPUTS = os.path.join(HERE, "inputs")


def pdf(objects, version="1.4", updates=()):
    """objects: {number: (generation, text)}; updates: lists of the same, appended with /Prev."""
    out = bytearray(b"%PDF-" + version.encode() + b"\n%\xe2\xe3\xcf\xd3\n")
    prev = None
    size = 0
    for section in [objects, *updates]:
        offsets = {}
        for number, (generation, text) in sorted(section.items()):
            offsets[number] = (len(out), generation)
            out += b"%d %d obj\n" % (number, generation) + text + b"\nendobj\n"
        size = max(size, max(section) + 1)
        xref = len(out)
        out += b"xref\n"
        if prev is None:
            out += b"0 %d\n0000000000 65535 f \n" % size
            for number in range(1, size):
                offset, generation = offsets.get(number, (0, 65535))
                kind = b"n" if number in offsets else b"f"
                out += b"%010d %05d %s \n" % (offset, generation, kind)
        else:
            for number, (offset, generation) in sorted(offsets.items()):
                out += b"%d 1\n%010d %05d n \n" % (number, offset, generation)
        out += b"trailer\n<< /Size %d /Root 1 0 R /Info 2 0 R" % size
        if prev is not None:
            out += b" /Prev %d" % prev
        out += b" /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>] >>\n"
        out += b"startxref\n%d\n%%%%EOF\n" % xref
        prev = xref
    return bytes(out)


def compressed_pdf(plain, packed, hybrid=False):
    """plain objects as in pdf(); packed: {number: text} kept in object stream 9. The table is a
    cross-reference stream with PNG Up rows, or (hybrid) a classic table listing the packed
    objects as free and naming the stream under /XRefStm."""
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    rows = {}
    for number, (generation, text) in sorted(plain.items()):
        rows[number] = (1, len(out), generation)
        out += b"%d %d obj\n" % (number, generation) + text + b"\nendobj\n"
    header, body = b"", b""
    for index, (number, text) in enumerate(sorted(packed.items())):
        header += b"%d %d " % (number, len(body))
        body += text + b"\n"
        rows[number] = (2, 9, index)
    data = zlib.compress(header + body)
    rows[9] = (1, len(out), 0)
    out += b"9 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (
        len(packed), len(header), len(data)) + data + b"\nendstream\nendobj\n"
    size = max(rows) + 2
    rows[size - 1] = (1, len(out), 0)
    raw = b"".join(bytes([t]) + f.to_bytes(3, "big") + g.to_bytes(2, "big")
                   for t, f, g in (rows.get(n, (0, 0, 65535 if n == 0 else 0)) for n in range(size)))
    up = b"".join(bytes([2]) + bytes((raw[i + k] - (raw[i + k - 6] if i else 0)) & 255 for k in range(6))
                  for i in range(0, len(raw), 6))
    packed_rows = zlib.compress(up)
    xref_stream = len(out)
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 3 2] /Root 1 0 R /Info 2 0 R"
            b" /ID [<00112233445566778899AABBCCDDEEFF> <00>] /Filter /FlateDecode"
            b" /DecodeParms << /Predictor 12 /Columns 6 >> /Length %d >>\nstream\n" % (
                size - 1, size, len(packed_rows)) + packed_rows + b"\nendstream\nendobj\n")
    if not hybrid:
        return bytes(out + b"startxref\n%d\n%%%%EOF\n" % xref_stream)
    table = len(out)
    out += b"xref\n0 %d\n" % size
    for n in range(size):
        kind, offset, generation = rows.get(n, (0, 0, 65535 if n == 0 else 0))
        if kind == 1 and n != size - 1:
            out += b"%010d %05d n\r\n" % (offset, generation)
        else:
            out += b"%010d %05d f\r\n" % (0, 65535 if n == 0 else 0)
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 2 0 R /XRefStm %d >>\n" % (size, xref_stream)
    return bytes(out + b"startxref\n%d\n%%%%EOF\n" % table)


def stream(dictionary, data, eol=b"\n"):
    return b"<< " + dictionary + b" >>\nstream" + eol + data + eol + b"endstream"


CONTENT = b"BT /F1 12 Tf 72 712 Td (Hello \\(world\\)) Tj ET"
CATALOG = (0, b"<< /Type /Catalog /Pages 3 0 R >>")
PAGES = (0, b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>")
PAGE = (0, b"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>")

LARGE_DATA = zlib.compress(b"q 1 0 0 1 0 0 cm BT /F1 12 Tf (large) Tj ET Q\n" * 12)
MARKED_DATA = b"(open ) endobj [<< stream\nendstream\r%%EOF\n" * 3 + bytes(range(256))

PACKED = {2: b"<< /Title (packed) /Author <414243> >>", 3: b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
          6: b"%d" % len(CONTENT)}

PDFS = {
    # Strings of every form in an object without a stream, a content stream with a direct length.
    "strings.pdf": pdf({
        1: CATALOG,
        2: (0, b"<< /Title (Hello) /Author (a\\(b\\)c (nested) \\\\) /Subject (oct \\101\\0\\777 \\18)"
               b" /Keywords (line\\\ncontinued\\r\\n) /Creator <48656c6c6f> /Producer <41 42\n43>"
               b" /Odd <414> /Empty () /EmptyHex <> % a comment (not a string\n"
               b" /Array [<AB><CD> (x)] >>"),
        3: PAGES,
        4: PAGE,
        5: (0, stream(b"/Length %d" % len(CONTENT), CONTENT)),
    }),
    # An indirect length, /Length1 before /Length, strings in a stream dictionary, CR LF ends of
    # line, an object of generation 1 and a free row.
    "streams.pdf": pdf({
        1: CATALOG,
        2: (0, b"<< /Producer (demo) >>"),
        3: PAGES,
        4: PAGE,
        5: (0, stream(b"/Length 6 0 R", CONTENT, b"\r\n")),
        6: (0, b"%d" % len(CONTENT)),
        7: (1, stream(b"/Length1 3 /Length 10 /Title (in \\(dict\\)) /Hex <00ff 10>",
                      b"\x00\x01endobj \xff\x10stream", b"\n")),
        9: (0, b"[(endstream) (stream) <656E646F626A>]"),
    }, version="1.3"),
    # An incremental update: objects replaced and added through /Prev.
    "update.pdf": pdf({1: CATALOG, 2: (0, b"<< /Title (old) >>"), 3: PAGES, 4: PAGE,
                       5: (0, stream(b"/Length %d" % len(CONTENT), CONTENT))},
                      version="1.5",
                      updates=[{2: (0, b"<< /Title (new) /Mod <4E4557> >>"),
                                6: (0, b"(added)")}]),
    # Objects kept in an object stream, a cross-reference stream with PNG rows, a stream whose
    # length is one of the packed objects; and the same as a hybrid file.
    "object-streams.pdf": compressed_pdf({1: CATALOG, 4: PAGE,
                                          5: (0, stream(b"/Length 6 0 R", CONTENT))}, PACKED),
    "hybrid.pdf": compressed_pdf({1: CATALOG, 4: PAGE, 5: (0, stream(b"/Length 6 0 R", CONTENT))},
                                 PACKED, hybrid=True),
    # Streams whose data a job leaves in the input and copies through the cipher: direct and
    # indirect lengths, binary data holding marks and brackets, CR LF ends of line, and one whose
    # /Length is too short to be taken as it stands.
    "large-streams.pdf": pdf({
        1: CATALOG,
        2: (0, b"<< /Producer (large) >>"),
        3: PAGES,
        4: PAGE,
        5: (0, stream(b"/Length %d" % (3 * len(CONTENT) + 2), b"\n".join([CONTENT] * 3))),
        6: (0, stream(b"/Length 7 0 R /Filter /FlateDecode", LARGE_DATA, b"\r\n")),
        7: (0, b"%d" % len(LARGE_DATA)),
        8: (0, stream(b"/Length %d /Note (in the dictionary)" % len(MARKED_DATA), MARKED_DATA)),
        9: (0, stream(b"/Length 70", MARKED_DATA)),
    }),
}


def with_generation(doc, number, field):
    """doc with the generation field of object number's cross-reference line replaced."""
    lines = doc.split(b"\n")
    row = lines.index(b"xref") + 2 + number
    lines[row] = lines[row][:11] + field + lines[row][11 + len(field):]
    return b"\n".join(lines)


PLAIN = {1: CATALOG, 2: (0, b"<< /Producer (demo) >>"), 3: (0, b"<< /Type /Pages /Kids [] /Count 0 >>")}

# Files that made the round trip fail; each stays among the inputs.
FAULTS = {
    # A literal string left open in one object: the loader follows it through the next
    # objects, and where it closes depends on stream data that protection changes.
    "fault-open-string-before-stream.pdf": pdf(PLAIN | {
        2: (0, b"<< /Title (unbalanced \\051 ( paren) >>"),
        4: (0, stream(b"/Length 12", b"x\x9c)\x01\x02 binary"))}),
    # A stream keyword with no end of line after it: the loader does not take it for one, so
    # it reads the ciphered data as text and a "(" there carries the object on past "endobj".
    "fault-stream-keyword-without-eol-runs-on.pdf": pdf(PLAIN | {
        4: (0, b"<< /Length 19 >>\nstreamBT (case 140) Tj ET\nendstream")}),
    # The same keyword again: the ciphered data's first byte comes out as CR, which the next
    # reading takes for the keyword's end of line, so decryption starts one byte late.
    "fault-stream-keyword-without-eol-data-start.pdf": pdf(PLAIN | {
        4: (0, b"<< >>\nstream" + b"Q" * 20 + b"endstream")}),
    # A lone CR after the keyword: when the ciphered data begins with LF, the next reading takes
    # CR LF for the keyword's end of line.
    "fault-stream-keyword-lone-cr-data-start.pdf": pdf(PLAIN | {
        4: (0, stream(b"/Length 6", b"yq 1 Q", b"\r"))}),
    # A "(" inside a hexadecimal string opens a literal to the loader, which then reads the next
    # object into this one; the decrypted file, where that string is rewritten, reads it alone.
    "fault-paren-in-hex-string-before-stream.pdf": pdf(PLAIN | {
        4: (0, stream(b"/Length 3 /Key <4(1>", b"q Q")),
        5: (0, stream(b"/Length 5", b"x\x9c\x01)\x02"))}),
    # A generation of six digits: the objects are ciphered with it, the output's table holds
    # another, so their keys differ on decryption.
    "fault-generation-above-99999.pdf": with_generation(
        pdf(PLAIN | {2: (0, b"<< /Title (Hello) >>")}), 2, b"100000 n"),
    # Two rows whose generations need more than five digits: the output's table must still be
    # one that reads back.
    "fault-two-generations-beyond-five-digits.pdf": with_generation(with_generation(
        pdf(PLAIN | {2: (0, b"<< /Title (Hello) >>"), 5: (0, b"(five)")}), 2, b"910000 n"),
        4, b"6553535 f"),
    # A string opened in a dictionary that never closes holds the stream keyword and closes in
    # the data; a bracket then holds the first "endobj" and closes after it. The loader ran the
    # object on to the second "endobj", but the cipher takes the bytes after the keyword for
    # data, and once they were ciphered the string no longer closed: the protected file read
    # back shorter than it was written.
    "fault-string-closing-in-data-carries-the-object-on.pdf": pdf(PLAIN | {
        4: (0, b"<< /Title (a >>\nstream\nx) q\nendstream\nendobj\n]")}),
    # A stream without "endstream" whose /Length is longer than what stands before "endobj":
    # taken for text on protection, whose strings then grew in hexadecimal form until the
    # length fitted, so decryption took the object for a stream and garbled it.
    "fault-stream-without-end-keyword-grows-to-its-length.pdf": pdf(PLAIN | {
        4: (0, b"<< /Length 20 >>\nstream\n(aaaaaaaaaa)")}),
    # Two streams whose /Length names the same object: AES rewrote it for each, so decryption
    # read the second one's length for the first.
    "fault-aes-two-streams-share-a-length-object.pdf": pdf(PLAIN | {
        4: (0, stream(b"/Length 6 0 R", b"q 1 0 0 1 0 0 cm Q")),
        5: (0, stream(b"/Length 6 0 R", CONTENT)),
        6: (0, b"%d" % len(CONTENT))}),
    # A /Length that is no number: the AES data ends with the LF put before "endstream", which
    # decryption took for a byte of the data, so the data came back with a garbled block.
    "fault-aes-length-that-is-no-number.pdf": pdf(PLAIN | {
        4: (0, stream(b"/Length /Junk", CONTENT))}),
    # A /Length reference to no object with a digit right after its R: the length written in
    # its place ran on into that digit.
    "fault-aes-length-reference-followed-by-a-digit.pdf": pdf(PLAIN | {
        4: (0, stream(b"/Length 9 0 R0", CONTENT))}),
    # No "endstream", and a dictionary that cannot be delimited: the loader passed over the
    # data by its /Length to a misspelt end keyword, while the cipher took the object for text
    # and wrote its strings anew, after which the /Length ended elsewhere.
    "fault-undelimited-dictionary-length-past-a-mark.pdf": pdf(PLAIN | {
        4: (0, b"<< /Length 37 >\xbc\nstream\nBT 72 71endobj\nxreo \\(world\\)) Tj ET\n")}),
}

# Object texts that made two passes of the walker give back something else.
WALKER_FAULTS = {
    # "3 0(R": the reference rule passes over the "(", so the value read as a reference to an
    # object that is not there (a text object), until the string was rewritten in hexadecimal
    # and the value read as the direct length 3 (a stream).
    "fault-reference-whose-r-is-in-a-string": b"1 0 obj\n<< /Length 3 0(R) >>\nstream\nBT (x) ET\nendobj\n",
    # The length object's number read from the string right after "obj", whose hexadecimal
    # digits change with each pass.
    "fault-length-read-from-a-string-after-obj": b"1 0 obj(l)\nendobj\n2 0 obj\n<< /Length 1 0 R >>\nstream\n"
                                                 b"BT (case) Tj ET\nendobj\n",
    # The length object's "obj" and number inside a hexadecimal string that never closes: read
    # as a length before the pass wrote the string anew, and as none after (found by libFuzzer,
    # minimized).
    "fault-length-object-header-inside-a-string": b"endobj2 0 obj<</Length 3 0 obj>>streamm\nendobj<obj\n2endobj",
}

# Files with more rows than the threads_fuzz target cuts into shares of 1 to 5: pages whose
# content streams have direct and indirect lengths, strings, an object of generation 1, free rows
# between, and an update that replaces some objects (the threaded open of both sections).
def many_objects(pages):
    objects = {1: CATALOG, 2: (0, b"<< /Title (many \\(objects\\)) /Author <414243> >>")}
    kids = b" ".join(b"%d %d R" % (10 + 3 * page, page % 2) for page in range(pages))
    objects[3] = (0, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages))
    for page in range(pages):
        number = 10 + 3 * page
        data = b"BT /F1 12 Tf 72 %d Td (page %d) Tj ET" % (700 - page, page)
        contents = b"%d %d R" % (number + 1, page % 3 == 0)
        objects[number] = (page % 2, b"<< /Type /Page /Parent 3 0 R /Contents %s >>" % contents)
        length = b"%d 0 R" % (number + 2) if page % 2 else b"%d" % len(data)
        objects[number + 1] = (int(page % 3 == 0), stream(b"/Length " + length, data))
        if page % 2:
            objects[number + 2] = (0, b"%d" % len(data))
    return objects


THREADS = {
    "many-objects.pdf": pdf(many_objects(12)),
    "many-objects-update.pdf": pdf(many_objects(6), version="1.5", updates=[
        {2: (0, b"<< /Title (replaced) >>"), 11: (0, stream(b"/Length 8 0 R", CONTENT)),
         8: (0, b"%d" % len(CONTENT))}]),
}


TOKENS = {
    "literal.txt": b"(a(b)c\\)\\101\\0\\777 \\18\\\r\n\\q x) tail",
    "hex.txt": b"<48 65\n6C 6f ZZ 4G 414> <> <4142",
    "key_value.txt": b"/Key<414>/Other  (x) /Cut (never closed \\",
    "nul.txt": b"(\x00)<\x00\x00>\x00 (\r\n)",
}

KEYS = {
    "dictionary.txt": b"<< /Length1 14 /Length 20 /Root\t1 0 R /Root 2 0 R /ID[<00>] >>",
    "references.txt": b"7 0 R 12 1 obj 0 R 3 2 R  44  1 obj endobj %%EOF",
    "edges.txt": b"/Length",
}


def write(folder, name, data):
    path = os.path.join(INPUTS, folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def main():
    for name, data in PDFS.items():
        write("roundtrip_fuzz", name, data)
        write("open_fuzz", name, data)
        write("threads_fuzz", name, data)
    for name, data in THREADS.items():
        write("threads_fuzz", name, data)
    for name, data in FAULTS.items():
        write("roundtrip_fuzz", name, data)
    for name, data in WALKER_FAULTS.items():
        write("walker_roundtrip_fuzz", name, data)
    for name, data in TOKENS.items():
        write("string_token_fuzz", name, data)
    for name, data in KEYS.items():
        write("find_key_fuzz", name, data)
    if len(sys.argv) > 1:
        # Encrypted inputs: an empty user password opens one, the input passwords the other.
        source = os.path.join(INPUTS, "open_fuzz", "strings.pdf")
        jobs = [("protected-40.pdf", "40", "", "owner"), ("protected-128.pdf", "128", "user", "owner")]
        for name, bits, user, owner in jobs:
            env = dict(os.environ, DOCSEAL_USER_PASSWORD=user, DOCSEAL_OWNER_PASSWORD=owner)
            target = os.path.join(INPUTS, "open_fuzz", name)
            subprocess.run([sys.argv[1], "protect", source, target, "--bits", bits], env=env, check=True)
        # Streams that a decryption job copies through the cipher, at each key length.
        large = os.path.join(INPUTS, "open_fuzz", "large-streams.pdf")
        for bits in ("40", "128", "256"):
            env = dict(os.environ, DOCSEAL_USER_PASSWORD="user", DOCSEAL_OWNER_PASSWORD="owner")
            target = os.path.join(INPUTS, "open_fuzz", "protected-large-streams-%s.pdf" % bits)
            subprocess.run([sys.argv[1], "protect", large, target, "--bits", bits], env=env, check=True)
        # AES inputs of another writer, qpdf: crypt filters of revision 4 and AES-256 of revision 6.
        aes = [("aes-128.pdf", "user", ["128", "--use-aes=y"]), ("aes-256.pdf", "", ["256"])]
        for name, user, options in aes:
            target = os.path.join(INPUTS, "open_fuzz", name)
            subprocess.run(["qpdf", "--object-streams=disable", "--encrypt", user, "owner", *options,
                            "--", source, target], check=True)
        # The round trip decrypts the encrypted inputs as jobs, and so does the threads target.
        for name in os.listdir(os.path.join(INPUTS, "open_fuzz")):
            if name.startswith(("protected-", "aes-")):
                with open(os.path.join(INPUTS, "open_fuzz", name), "rb") as f:
                    data = f.read()
                write("roundtrip_fuzz", name, data)
                write("threads_fuzz", name, data)


if __name__ == "__main__":
    main()
