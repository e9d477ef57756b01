#pragma once

#include "document/bytes.h"
#include "document/pdf_document.h"

namespace docseal {

// Object without a stream: rebuilds its text with every string ciphered, as a hexadecimal
// string of uppercase digits.
void cipherTextObject(PdfDocument& document, XrefEntry& row);

// Stream object: ciphers the strings of its dictionary, in place where the new token fits.
void cipherDictionaryStrings(PdfDocument& document, XrefEntry& row);

// Keys the object cipher for the row, ciphers decoded (not empty) and appends its hex form.
void appendCipheredString(PdfDocument& document, ByteView decoded, Bytes& output,
                          const XrefEntry& row);

}  // namespace docseal
