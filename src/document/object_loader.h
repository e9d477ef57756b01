#pragma once

#include <cstdint>

#include "document/bytes.h"
#include "document/pdf_document.h"

namespace docseal {

// What the loader fills: loaded bytes in file order plus the "not loaded" flag, set until a
// load begins.
struct ObjectBuffer {
  Bytes bytes;
  bool notLoaded = true;
  // Set by the caller: stream data of more than kHeldDataLimit bytes whose /Length puts its end
  // right before "endstream" is left in the input, not read; bytes then hold the text before
  // and after it. Where it was left: dataAt in bytes, dataOffset in the input, dataSize long.
  bool leaveStreamData = false;
  std::size_t dataAt = 0;
  std::int64_t dataOffset = 0;
  std::int64_t dataSize = 0;  // 0: the bytes hold the whole object
};

// Stream data up to this size stays in the object's text: it costs no more than its place.
inline constexpr std::int64_t kHeldDataLimit = 64;

inline constexpr std::int64_t kCurrentPosition = -1;

// Empties the buffer and fills it with one object's bytes, through the first "endobj" or
// "%%EOF" that a space, CR, LF, 0 or the end of the file follows. offset -1 reads from the
// stream's current position. A mark inside stream data does not count when the dictionary's
// /Length (direct, or an indirect one that the object table resolves) puts the data's end at
// an "endstream" past it: the object then runs on through the first such mark after that
// "endstream". Nor does a mark inside a literal string written before any stream.
ObjectBuffer& loadObject(PdfDocument& document, ObjectBuffer& buffer, std::int64_t offset);

// loadObject that stops after limit bytes at most (trailer text, which never needs much).
// nextObject, when not -1, is the file offset where the table places the next object: a
// literal string that has not closed by then is taken for unbalanced, so the first mark met
// inside it ends the object. That decision then depends only on the object's own bytes and
// the table, and an object written out with the next one right after it reads back the same.
ObjectBuffer& loadObjectLimited(PdfDocument& document, ObjectBuffer& buffer, std::int64_t offset,
                                std::uint64_t limit, std::int64_t nextObject = -1);

// The same with the offset of row index of the object table (-1: the current position). An
// index outside the table, or a row whose offset is not above 0 (no object), leaves the buffer
// loaded and empty.
ObjectBuffer& loadObjectByIndex(PdfDocument& document, ObjectBuffer& buffer, std::int32_t index);

}  // namespace docseal
