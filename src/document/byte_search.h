#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "document/bytes.h"
#include "document/object_loader.h"

namespace docseal {

// Positions are indices into the range searched.
std::optional<std::size_t> findFirst(ByteView range, std::string_view key);
std::optional<std::size_t> findLast(ByteView range, std::string_view key);

// Position just after the delimiter (<, space, (, [, /, CR or LF) that follows the first
// properly delimited occurrence of key; none for a buffer that was never loaded.
std::optional<std::size_t> findKey(const ObjectBuffer& buffer, std::string_view key);
std::optional<std::size_t> findKey(ByteView bytes, std::string_view key);

// Whether text reads, from its first byte, as an object number, a generation of 0 or 1, and
// R or obj. The tokens may be separated by any white space (ISO 32000-1, 7.2.3), line ends
// included; a byte right after the generation that is no white space is passed over unexamined
// (one byte, so a generation of two digits reads as none). Never looks past the end of text.
bool isReference(ByteView text);
// The same test; where it holds, the position just past the R or the "obj".
std::optional<std::size_t> referenceEnd(ByteView text);

// Position of the first "/Length" key in bytes[0, rangeEnd) that a space, CR or LF follows (so
// /Length1 and the like are passed over), or none. Strings and comments are passed over whole,
// by the steps of string_token.h: a "/Length" inside a string is no key. The byte after the
// key may lie at rangeEnd or beyond.
std::optional<std::size_t> findLengthKey(ByteView bytes, std::size_t rangeEnd);

// Where the data of a stream begins, given the position right after its "stream" keyword, as
// readers find it: spaces and tabs after the keyword are passed over, then an end of line (CR
// LF, LF, or a lone CR); where none follows, the data begins right after the blanks.
std::size_t streamDataStart(ByteView bytes, std::size_t afterKeyword);

}  // namespace docseal
