#pragma once

// Rebuilding the object table from the file's own bytes, as readers do when the
// cross-reference data do not lead where they must: every `N G obj` header outside stream data
// is an object, the last definition of a number wins, and the trailer dictionaries (and the
// dictionaries of cross-reference streams) give /Root, /Info, /Encrypt and /ID, newest first.

#include <cstdint>
#include <optional>
#include <vector>

#include "document/bytes.h"
#include "document/pdf_document.h"

namespace docseal {

// The header "N G obj" that opens an indirect object (ISO 32000-1, 7.3.10).
struct ObjectHeader {
  std::int64_t number = 0;
  std::int32_t generation = 0;
  std::size_t end = 0;  // just after "obj"
};

// The header at the very start of text: digits, white space, digits, white space, "obj", and
// then a delimiter, white space or the end of the text. None otherwise.
std::optional<ObjectHeader> readObjectHeader(ByteView text);

enum class FoundKind : std::uint8_t { plain, stream, objectStream, xrefStream };

// One object header that the scan met outside stream data, in file order.
struct FoundObject {
  std::int64_t number = 0;
  std::int32_t generation = 0;
  std::int64_t offset = 0;         // of the first digit of the number
  std::int64_t dictionaryEnd = 0;  // the stream keyword, or where the object's text ends
  std::int64_t dataEnd = 0;        // just after "endstream"; the dictionary's end without data
  FoundKind kind = FoundKind::plain;
};

struct FileScan {
  std::vector<FoundObject> objects;    // every definition, in file order
  std::vector<std::int64_t> trailers;  // offsets of the keyword "trailer", in file order
};

// One pass over the bytes of a whole file. Stream data is stepped over, so headers and
// keywords inside it do not count: its end is the "endstream" that the dictionary's /Length
// (direct, or an object found by the scan) places, else the first "endstream" after the data.
// Time and memory are linear in the size of the bytes, whatever they hold.
FileScan scanFile(ByteView file);

// Whether every row that holds an object begins with the header of its own number and
// generation (its loaded bytes, or the file's bytes at its offset where objects are not
// loaded); rows of a table whose offsets lead elsewhere fail.
bool rowsAreAtTheirObjects(PdfDocument& document);

// Rebuilds the document's object table and trailer values from the input's bytes (the table
// as it stood is dropped). Objects kept in object streams become compressed rows. 0 when the
// file cannot be rebuilt: no object, no trailer dictionary, no catalog, an object stream that
// cannot be decoded, or object numbers beyond 8,388,607. Sets the table's repaired flag on success.
std::int32_t rebuildXrefTable(PdfDocument& document);

}  // namespace docseal
