#pragma once

#include <cstddef>
#include <cstdint>

#include "document/bytes.h"
#include "document/pdf_document.h"
#include "transform/object_layout.h"

namespace docseal {

// Ciphers the stream data and the strings of every object in place, with each object's key,
// by the methods and in the direction of the document's SecurityContext. RC4 is its own
// inverse: the same pass encrypts and decrypts. AES data changes length, and the stream's
// /Length (direct, or the object it refers to) is rewritten to match. False when the system's
// random source failed to give an AES IV; the document is then unusable.
bool cipherAllObjects(PdfDocument& document);

// How cipherAllObjects takes an object's bytes: as examineObject lays them out, except that an
// object whose "endstream" is missing or misspelt is a stream when its delimited dictionary is
// followed by the stream keyword and a /Length that is a number, 0 or more; its data then runs up
// to "endobj". Whether the data fits its /Length plays no part: the text of the object changes
// length when its strings are written anew.
ObjectLayout cipherLayout(const PdfDocument& document, ByteView bytes);

// Writes newLength as the /Length of the stream object row: in its dictionary, or in the
// object a /Length reference names; a dictionary without /Length gets one. The data is made to
// end with an end of line before "endstream". A /Length that is no number is left as it is.
void rewriteStreamLength(PdfDocument& document, XrefEntry& row, std::size_t newLength);

// The stream length number at the start of text (blanks skipped, a minus sign passed over,
// digits before any point); 0 when no number stands there.
std::int32_t readLengthNumber(ByteView text);

// First position at or after position that is not a space, CR, LF or tab.
std::size_t skipBlanks(ByteView text, std::size_t position);

}  // namespace docseal
