#include "api/file_queries.h"

#include "document/open_document.h"

namespace docseal {

// Both questions are answered from the head, the tail, the cross-reference chain and the
// trailer: no object's bytes are loaded, so the time and memory of an answer follow the size
// of the tables, not of the file.
std::int32_t isValidFile(const char* path) {
  PdfDocument document;
  return openDocument(document, path, OpenDepth::tables);
}

std::int32_t isEncryptedFile(const char* path) {
  PdfDocument document;
  if (openDocument(document, path, OpenDepth::tables) == 0) return 0;
  return document.xref.encrypted ? 1 : 0;
}

}  // namespace docseal
