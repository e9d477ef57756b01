#pragma once

#include <cstddef>
#include <cstdint>

#include "document/bytes.h"
#include "document/pdf_document.h"

namespace docseal {

// Ciphers the stream data and the strings of every object in place, with each object's key.
// RC4 is its own inverse: the same pass encrypts and decrypts.
void cipherAllObjects(PdfDocument& document);

// The stream length number at the start of text (blanks skipped, a minus sign passed over,
// digits before any point); 0 when no number stands there.
std::int32_t readLengthNumber(ByteView text);

// First position at or after position that is not a space, CR, LF or tab.
std::size_t skipBlanks(ByteView text, std::size_t position);

}  // namespace docseal
