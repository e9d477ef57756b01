#pragma once

#include "document/pdf_document.h"
#include "writer/output_stream.h"

namespace docseal {

// Writes the object of a row whose stream data was left in the input (a StreamPlace): the text
// before the data, the data copied from the input through a fixed buffer and ciphered on the
// way as the walker settled it, then the rest of the text. An output that only counts its bytes
// reads nothing. buffer is the copy buffer, kept from one object to the next (it grows to at
// most 1 MiB and two AES blocks). ciphered, when given, holds the data as cipherLeftStreamData
// made it, written in place of the copy. False when the input gave fewer bytes than its size
// promised.
bool writeLeftStreamObject(OutputStream& out, PdfDocument& document, const XrefEntry& row,
                           Bytes& buffer, const Bytes* ciphered = nullptr);

// The data that writeLeftStreamObject writes for row of table, once the walker settled it, into
// ciphered: read through reader's input, ciphered with reader's security context (a copy of
// the document's). Reads and changes nothing of table. False when the input gave fewer bytes
// than its size promised.
bool cipherLeftStreamData(PdfDocument& reader, const XrefTable& table, const XrefEntry& row,
                          Bytes& buffer, Bytes& ciphered);

}  // namespace docseal
