#include "document/byte_search.h"

#include <cstring>

namespace docseal {
namespace {

bool isKeyDelimiter(std::uint8_t byte) {
  return byte == '<' || byte == ' ' || byte == '(' || byte == '[' || byte == '/' || byte == '\r' ||
         byte == '\n';
}

}  // namespace

std::optional<std::size_t> findFirst(ByteView range, std::string_view key) {
  if (key.empty() || range.size() < key.size()) return std::nullopt;
  const auto* base = range.data();
  const std::size_t lastStart = range.size() - key.size();
  const auto first = static_cast<std::uint8_t>(key[0]);
  std::size_t at = 0;
  while (at <= lastStart) {
    const void* hit = std::memchr(base + at, first, lastStart - at + 1);
    if (hit == nullptr) return std::nullopt;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (std::memcmp(base + at, key.data(), key.size()) == 0) return at;
    ++at;
  }
  return std::nullopt;
}

std::optional<std::size_t> findLast(ByteView range, std::string_view key) {
  if (key.empty() || range.size() < key.size()) return std::nullopt;
  for (std::size_t at = range.size() - key.size() + 1; at-- > 0;) {
    if (range[at] == static_cast<std::uint8_t>(key[0]) &&
        std::memcmp(range.data() + at, key.data(), key.size()) == 0) {
      return at;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> findKey(const ObjectBuffer& buffer, std::string_view key) {
  if (buffer.notLoaded) return std::nullopt;
  return findKey(ByteView(buffer.bytes), key);
}

std::optional<std::size_t> findKey(ByteView bytes, std::string_view key) {
  if (key.empty()) return std::nullopt;
  std::size_t from = 0;
  while (from < bytes.size()) {
    const auto hit = findFirst(bytes.subspan(from), key);
    if (!hit) return std::nullopt;
    const std::size_t after = from + *hit + key.size();
    if (after < bytes.size() && isKeyDelimiter(bytes[after])) return after + 1;
    from = after;
  }
  return std::nullopt;
}

bool isReference(ByteView text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i >= text.size() || (text[i] != '0' && text[i] != '1')) return false;
  const std::size_t word = i + 2;
  if (word < text.size() && text[word] == 'R') return true;
  return word + 3 <= text.size() && text[word] == 'o' && text[word + 1] == 'b' &&
         text[word + 2] == 'j';
}

}  // namespace docseal
