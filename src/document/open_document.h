#pragma once

#include <cstdint>

#include "document/pdf_document.h"

namespace docseal {

// Opens path into a freshly constructed document: head and tail checks, the cross-reference
// chain, every present object's bytes, and for an encrypted file its Encrypt dictionary.
std::int32_t openDocument(PdfDocument& document, const char* path);

// 1 when the head and tail are acceptable and the stream stands at the startxref offset.
std::int32_t checkHeaderAndTail(PdfDocument& document);

// Fills the Encrypt-dictionary fields of the table; a missing dictionary leaves them as they were.
void readEncryptDictionary(XrefTable& table);

}  // namespace docseal
