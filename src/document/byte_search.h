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
// R or obj. Never looks past the end of text.
bool isReference(ByteView text);

}  // namespace docseal
