#pragma once

#include <cstddef>

#include "document/bytes.h"

namespace docseal {

// Decoders of one PDF string token (ISO 32000-1, 7.3.4). text is the whole range [begin, end);
// positions are indices into it. They append the decoded bytes to output and return where
// decoding stopped: the closing bracket, or text.size() when the token is not closed.

// Finds the opening bracket at or just before position and runs the matching decoder.
std::size_t decodeStringToken(Bytes& output, std::size_t position, ByteView text);
std::size_t decodeHexString(Bytes& output, std::size_t position, ByteView text);
std::size_t decodeLiteralString(Bytes& output, std::size_t position, ByteView text);

}  // namespace docseal
