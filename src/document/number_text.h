#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "document/bytes.h"

namespace docseal {

// The white space that a plain ASCII-to-integer conversion skips: space, tab, LF, VT, FF, CR.
inline bool isBlank(std::uint8_t byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

inline bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// A decimal number at position as PDF writers' integers are read: blanks skipped, an optional
// sign, digits; 0 when there are none. The value wraps modulo 2^32, so an unsigned /P such as
// 4294967292 reads as -4. Never reads past the end of text.
std::int32_t readInteger(ByteView text, std::size_t position);

// The same without wrapping: the value saturates at the 64-bit limits, for offsets and counts
// that must never turn into small numbers. digits receives how many digits were read.
std::int64_t readWideInteger(ByteView text, std::size_t position, std::size_t* digits = nullptr,
                             std::size_t* stop = nullptr);

// The integer that a length object holds (an indirect /Length, ISO 32000-1, 7.3.8.2), read
// from the bytes right after the "obj" of its header: the first of them is passed over,
// whatever it is, unless it opens a string (whose digits the pass would change when it writes
// the string anew); then PDF white space (NUL and form feed included), an optional sign and
// the digits, their value saturating at the 64-bit limits. The loader and the cipher both read
// it so, and so agree on where a stream's data ends. None without digits; start and end are
// where the sign or first digit stands and where the digits end.
struct HeldLength {
  std::int64_t value = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};
std::optional<HeldLength> readHeldLength(ByteView afterObj);

}  // namespace docseal
