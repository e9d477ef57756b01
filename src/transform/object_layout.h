#pragma once

#include <cstddef>
#include <optional>

#include "document/bytes.h"

namespace docseal {

// Where the parts of a stream object lie in its bytes.
struct StreamLayout {
  std::size_t keyword = 0;     // the "stream" keyword
  std::size_t dataStart = 0;   // first data byte, after the keyword's end of line
  std::size_t endKeyword = 0;  // the last "endstream"
  // End (exclusive) of the dictionary whose strings are ciphered in place.
  std::size_t dictionaryEnd = 0;
  // Whether the keyword was found after a dictionary delimited by its brackets; otherwise by
  // the plain rule, on bytes too malformed for that.
  bool delimited = false;
};

enum class ObjectShape {
  text,    // no stream: every string of the whole text is ciphered
  stream,  // a stream: data and dictionary strings are ciphered
  opaque,  // "endstream" without a stream keyword before it: left as it is
};

struct ObjectLayout {
  ObjectShape shape = ObjectShape::text;
  StreamLayout stream;
};

// Decides what an object's bytes hold. The stream keyword is the one that follows the object's
// dictionary (found by a balanced scan that skips strings and comments), so that stream data
// or a dictionary string holding the word "stream" does not mislead it; where the dictionary
// cannot be delimited, it is the last "stream" before the last "endstream", and the dictionary
// region ends at the first "stream".
ObjectLayout examineObject(ByteView bytes);

// White space of ISO 32000-1, 7.2.2: NUL, tab, LF, FF, CR and space.
inline bool isPdfWhiteSpace(std::uint8_t byte) {
  return byte == 0x20 || byte == 0x0A || byte == 0x0D || byte == 0x09 || byte == 0x0C ||
         byte == 0x00;
}

// Position just past the literal string that opens at open (its closing parenthesis
// included), or none when it is not closed before the end of bytes.
std::optional<std::size_t> skipLiteralString(ByteView bytes, std::size_t open);
// The same for a hexadecimal string opening at open.
std::optional<std::size_t> skipHexString(ByteView bytes, std::size_t open);
// Position of the end of line (or the end of bytes) that ends the comment opening at percent.
std::size_t skipComment(ByteView bytes, std::size_t percent);

// Where a scan of object text goes on when it stands at position: just past the literal
// string, hexadecimal string or comment that opens there, or position itself when none does
// (a "<<" opens no string). None for a string that does not close before the end of bytes.
std::optional<std::size_t> skipStringOrComment(ByteView bytes, std::size_t position);

}  // namespace docseal
