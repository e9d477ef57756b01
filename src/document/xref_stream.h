#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "document/bytes.h"

namespace docseal {

struct PdfDocument;

// The parts of a loaded stream object ("n g obj << ... >> stream ... endstream endobj"):
// its dictionary ("<<" through ">>") and its raw data. The data runs for the direct /Length
// when an "endstream" follows it, else up to the last "endstream" before the object's end.
struct StreamParts {
  std::int64_t number = -1;  // from the object's header
  ByteView dictionary;
  ByteView data;
};
std::optional<StreamParts> splitStreamObject(ByteView object);

// One row of a cross-reference stream (ISO 32000-1, 7.5.8.3): the type (0 free, 1 in use at
// an offset, 2 compressed in an object stream) and the two fields that follow it.
struct XrefStreamRow {
  std::int64_t number = 0;
  std::uint64_t type = 1;
  std::uint64_t second = 0;
  std::uint64_t third = 0;
};

// A cross-reference stream as read: the object's own number, its dictionary (whose keys
// are the trailer's) and its rows in the order of its /Index subsections.
struct XrefStreamSection {
  std::int64_t objectNumber = -1;
  Bytes dictionary;
  std::vector<XrefStreamRow> rows;
};

// Reads the cross-reference stream object at offset (a file position). rowLimit bounds the
// rows it may produce; it grows with the file, so it is 64-bit whatever the host. None when the
// bytes there are no such stream or cannot be decoded.
std::optional<XrefStreamSection> readXrefStream(PdfDocument& document, std::int64_t offset,
                                                std::int64_t rowLimit);

}  // namespace docseal
