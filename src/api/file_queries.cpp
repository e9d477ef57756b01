#include "api/file_queries.h"

#include "document/open_document.h"

namespace docseal {

std::int32_t isValidFile(const char* path) {
  PdfDocument document;
  return openDocument(document, path);
}

std::int32_t isEncryptedFile(const char* path) {
  PdfDocument document;
  if (openDocument(document, path) == 0) return 0;
  return document.xref.encrypted ? 1 : 0;
}

}  // namespace docseal
