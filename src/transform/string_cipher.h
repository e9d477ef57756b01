#pragma once

#include <cstddef>

#include "document/bytes.h"
#include "document/pdf_document.h"

namespace docseal {

// Object without a stream: rebuilds its text with every string ciphered, as a hexadecimal
// string of uppercase digits. Does nothing to bytes that hold "endstream" or no "endobj".
void cipherTextObject(PdfDocument& document, XrefEntry& row);

// The rebuild itself, for an object already known to have no stream (its "endstream", if
// any, lies inside a string).
void rebuildTextObject(PdfDocument& document, XrefEntry& row);
// The same, building the new text in scratch, a buffer the caller keeps across objects.
void rebuildTextObject(PdfDocument& document, XrefEntry& row, Bytes& scratch);

// Stream object: ciphers the strings of its dictionary, in place where the new token fits.
// The object grows only where a token needs more room; the stream data's bytes move with it
// but never change.
void cipherDictionaryStrings(PdfDocument& document, XrefEntry& row);

// The same over the dictionary region [0, regionEnd) that the caller has delimited.
void cipherDictionaryRegion(PdfDocument& document, XrefEntry& row, std::size_t regionEnd);

// Keys the object cipher for the row, ciphers decoded (not empty) and appends its hex form.
void appendCipheredString(PdfDocument& document, ByteView decoded, Bytes& output,
                          const XrefEntry& row);

}  // namespace docseal
