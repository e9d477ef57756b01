#pragma once

#include <cstdint>

#include "document/pdf_document.h"

namespace docseal {

// Told the name of the temporary file the writer makes beside the target once it exists, and
// again once it is gone (moved into place or deleted), so that a tool stopped by a signal can
// remove it. Both calls come on the writing thread; either pointer may be null.
struct TemporaryFileHook {
  void (*created)(void* context, const char* name) = nullptr;
  void (*gone)(void* context, const char* name) = nullptr;
  void* context = nullptr;
};

// Writes the whole document as a new PDF at outputPath: header, every present row, one
// cross-reference section and the trailer with the file identifier. The output is complete
// or absent: it is written beside the target (a symbolic link's final target) and moved into
// place only once every write and the close succeeded; a device or a pipe that has a reader is
// written directly. 1 on success, else 0.
std::int32_t writeDocument(PdfDocument& document, const char* outputPath,
                           const TemporaryFileHook* hook = nullptr);

// The same layout into output (emptied first); on failure output is left empty.
std::int32_t writeDocumentToMemory(PdfDocument& document, Bytes& output);

// Runs the same byte layout into nothing and reports whether it could be produced; for
// testing passwords without leaving a file behind.
std::int32_t writeDocumentToNowhere(PdfDocument& document);

}  // namespace docseal
