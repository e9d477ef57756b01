#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace docseal
