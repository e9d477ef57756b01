#pragma once

#include <cstdint>

#include "document/pdf_document.h"

namespace docseal {

// How much of a file an open reads. An inspection needs the head, the tail, the
// cross-reference chain and the Encrypt dictionary; a job needs every object's bytes as well,
// and a job that writes through the document's input leaves large stream data there
// (StreamPlace) for the writer to copy.
enum class OpenDepth { wholeDocument, tables, objectTexts };

// Opens path into a freshly constructed document: head and tail checks, the cross-reference
// chain, every present object's bytes (unless depth is tables; the text of each, its large
// stream data left in the input, for objectTexts), and for an encrypted file its Encrypt
// dictionary.
std::int32_t openDocument(PdfDocument& document, const char* path,
                          OpenDepth depth = OpenDepth::wholeDocument);
// The same over the bytes of a file held in memory; the path stays empty.
std::int32_t openDocument(PdfDocument& document, ByteView bytes,
                          OpenDepth depth = OpenDepth::wholeDocument);

// 1 when the head and tail are acceptable and the stream stands at the startxref offset.
std::int32_t checkHeaderAndTail(PdfDocument& document);

// Fills the Encrypt-dictionary fields of the table; a missing dictionary leaves them as they were.
void readEncryptDictionary(XrefTable& table);

}  // namespace docseal
