#pragma once

#include <cstdint>
#include <span>

#include "document/input_stream.h"
#include "document/pdf_document.h"

namespace docseal {

// Reads the cross-reference chain from the stream's current position (the startxref offset),
// newest section first. Returns the number of rows of the object table, or 0 on failure.
std::int32_t parseXref(PdfDocument& document);

// Reads one line (ended by CR, LF, or a pair of them) into buffer; returns the bytes stored.
std::int32_t readLine(std::span<std::uint8_t> buffer, InputStream& stream);

}  // namespace docseal
