#pragma once

// The check of a written output before it replaces its target: the output's own table, read
// back from the bytes as written, must lead every in-use row to the header of its number and
// generation, and must list every object that the document holds. A job answers 1 only for an
// output that passes.

#include <cstdint>
#include <vector>

#include "document/bytes.h"
#include "document/pdf_document.h"

namespace docseal {

// What the writer keeps of the output as it writes it: where each object began, with the
// header that its bytes begin with, and the bytes from "xref" to the end of the file.
struct OutputRecord {
  struct Object {
    std::int64_t offset = 0;
    // -1: the bytes written there begin with no object header, or with a number beyond any
    // row's (rows are numbered in 32 bits): no row leads to it either way.
    std::int32_t number = -1;
    std::int32_t generation = -1;
  };
  std::vector<Object> objects;  // in the order written, so by rising offset
  std::int64_t crossReferenceOffset = 0;
  Bytes tail;  // "xref" through "%%EOF" and its line end
};

// What recordObject notes of the bytes of an object written at offset.
OutputRecord::Object objectRecord(std::int64_t offset, ByteView bytes);

// Notes the object whose bytes are written at offset.
void recordObject(OutputRecord& record, std::int64_t offset, ByteView bytes);

// Whether the output that record describes holds every object of the table: every in-use row
// of its cross-reference section at an object of its own number and generation, every object
// the table holds listed in use with its generation, /Size the row count, the trailer's /Root
// (and /Encrypt) at objects the output holds, and startxref at the section. A large table's
// rows are read and checked in shares over threads (1: all on the calling thread).
bool outputHoldsEveryObject(const XrefTable& table, const OutputRecord& record,
                            unsigned threads = 1);

}  // namespace docseal
