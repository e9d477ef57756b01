#pragma once

#include <cstdint>
#include <optional>

#include "document/bytes.h"
#include "document/pdf_document.h"

namespace docseal {

// The text of a compressed object (ISO 32000-1, 7.5.7): the object that row number of the
// table says is kept in an object stream, as that stream holds it (the value alone, without
// "n g obj"). None when the row is no compressed object or its stream cannot be decoded: an
// object stream of an encrypted file is readable only once deciphered.
std::optional<Bytes> loadCompressedObject(PdfDocument& document, std::int64_t number);

// Decodes the object stream whose loaded bytes are object into cache; false when the bytes
// are no object stream that can be decoded.
bool decodeObjectStream(ByteView object, DecodedObjectStream& cache);

}  // namespace docseal
