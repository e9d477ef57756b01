#pragma once

#include <cstdint>

#include "document/pdf_document.h"

namespace docseal {

// Writes the whole document as a new PDF at outputPath: header, every present row, one
// cross-reference section and the trailer with the file identifier. The output is complete
// or absent: it is written beside the target (a symbolic link's final target) and moved into
// place only once every write and the close succeeded; a device or a pipe that has a reader is
// written directly. 1 on success, else 0.
std::int32_t writeDocument(PdfDocument& document, const char* outputPath);

// The same layout into output (emptied first); on failure output is left empty.
std::int32_t writeDocumentToMemory(PdfDocument& document, Bytes& output);

// Runs the same byte layout into nothing and reports whether it could be produced; for
// testing passwords without leaving a file behind.
std::int32_t writeDocumentToNowhere(PdfDocument& document);

}  // namespace docseal
