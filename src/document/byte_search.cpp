/*
 * Finds keys, object references and stream data in raw PDF bytes without building a parse tree.
 * findFirst and findLast are plain substring searches that test sixteen starting places at once
 * where SSE2 is present and finish with a bytewise loop. findKey repeats findFirst until a
 * delimiter follows the hit, and findLengthKey instead walks token by token so that strings and
 * comments are skipped. The functions share no state: each takes a view, checks its bounds before
 * reading and reports a miss as an empty optional.
 */
#include "document/byte_search.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "document/string_token.h"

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
  // The size check above keeps this subtraction from wrapping around.
  const std::size_t lastStart = range.size() - key.size();
  const auto first = static_cast<std::uint8_t>(key[0]);
  std::size_t at = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen starting places at a time: only those whose first and last bytes are the key's are
  // compared in full. Keys such as "/Length" begin with a byte that every name begins with; the
  // last byte rules out nearly all of those places at once.
  if (key.size() >= 2) {
    const std::size_t tail = key.size() - 1;
    const __m128i firsts = _mm_set1_epi8(static_cast<char>(first));
    const __m128i lasts = _mm_set1_epi8(key[tail]);
    // All sixteen starting places must be valid, which also keeps the load at tail inside the
    // range. With 40 bytes and a 7-byte key, lastStart is 33: blocks run at 0 and 16, and places
    // 32 and 33 are left to the loop below.
    for (; at + 16 <= lastStart + 1; at += 16) {
      const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
      const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + tail));
      auto places = static_cast<std::uint32_t>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(heads, firsts), _mm_cmpeq_epi8(ends, lasts))));
      // Clearing the lowest set bit each time visits the places in ascending order, so the first
      // full match is the earliest one.
      for (; places != 0; places &= places - 1) {
        const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(places));
        // The first and last bytes are already known to match, so only the tail - 1 bytes between
        // them are compared; for a two-byte key that is none.
        if (std::memcmp(base + place + 1, key.data() + 1, tail - 1) == 0) return place;
      }
    }
  }
#endif
  while (at <= lastStart) {
    // The length given to memchr covers starting places only, so the memcmp after a hit cannot run
    // past the range.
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
  const auto* base = range.data();
  const auto first = static_cast<std::uint8_t>(key[0]);
  // The starting places not yet looked at are [0, end).
  std::size_t end = range.size() - key.size() + 1;
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen starting places at a time from the end, as findFirst goes from the start: the
  // highest place whose first and last bytes are the key's is compared in full first.
  if (key.size() >= 2) {
    const std::size_t tail = key.size() - 1;
    const __m128i firsts = _mm_set1_epi8(static_cast<char>(first));
    const __m128i lasts = _mm_set1_epi8(key[tail]);
    for (; end >= 16; end -= 16) {
      const std::size_t at = end - 16;
      const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
      const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + tail));
      auto places = static_cast<std::uint32_t>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(heads, firsts), _mm_cmpeq_epi8(ends, lasts))));
      while (places != 0) {
        // The mask uses only its low 16 bits, so this lies between 0 and 15: for 0x50, 31 - 25
        // gives 6.
        const auto highest = static_cast<std::size_t>(31 - std::countl_zero(places));
        if (std::memcmp(base + at + highest + 1, key.data() + 1, tail - 1) == 0) {
          return at + highest;
        }
        places &= ~(std::uint32_t{1} << highest);
      }
    }
  }
#endif
  // Takes the places the blocks left over, or all of them for a one-byte key. The test comes
  // before the decrement, so place 0 is still examined.
  while (end-- > 0) {
    if (base[end] == first && std::memcmp(base + end, key.data(), key.size()) == 0) return end;
  }
  return std::nullopt;
}

std::optional<std::size_t> findKey(const ObjectBuffer& buffer, std::string_view key) {
  if (buffer.notLoaded) return std::nullopt;
  return findKey(ByteView(buffer.bytes), key);
}

// Strings are not skipped here. In "/Pages /P 5" the key "/P" first hits at 0, where "a" follows,
// then at 7, where a space follows at 9; the result is 10. A key that ends the range has no
// delimiter and does not count.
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

bool isReference(ByteView text) { return referenceEnd(text).has_value(); }

std::optional<std::size_t> referenceEnd(ByteView text) {
  const auto skipWhiteSpace = [&](std::size_t i) {
    while (i < text.size() && isPdfWhiteSpace(text[i])) ++i;
    return i;
  };
  std::size_t i = skipWhiteSpace(0);
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  i = skipWhiteSpace(i);
  // The digit loop took every digit, so one found here proves that an object number and white
  // space came before it: "120 R" is refused.
  if (i >= text.size() || (text[i] != '0' && text[i] != '1')) return std::nullopt;
  const bool blankAfter = i + 1 < text.size() && isPdfWhiteSpace(text[i + 1]);
  // In "12 0 R" the generation is at 3 and the word at 5, so the result is 6. Without a blank, i +
  // 2 may pass the end, hence the bounds checks below.
  const std::size_t word = blankAfter ? skipWhiteSpace(i + 1) : i + 2;
  if (word < text.size() && text[word] == 'R') return word + 1;
  if (word + 3 <= text.size() && asText(text.subspan(word, 3)) == "obj") return word + 3;
  return std::nullopt;
}

std::optional<std::size_t> findLengthKey(ByteView bytes, std::size_t rangeEnd) {
  static constexpr std::string_view kLengthKey = "/Length";
  const ByteView range = bytes.first(std::min(rangeEnd, bytes.size()));
  std::size_t position = 0;
  // Only strings, comments, "<<" and names matter; every other byte is passed over.
  while ((position = findKeyMark(range, position)) < range.size()) {
    const auto after = skipStringOrComment(range, position);
    if (!after) return std::nullopt;
    // An unchanged position means that no string or comment starts here.
    if (*after != position) {
      position = *after;
      continue;
    }
    const std::uint8_t byte = range[position];
    if (byte == '<') {  // a lone "<" opened a string above: this is a dictionary's "<<"
      position += 2;
    } else if (byte == '/' && asText(range.subspan(position)).starts_with(kLengthKey)) {
      const std::size_t end = position + kLengthKey.size();
      // Reads from bytes, not range: the key itself must fit before rangeEnd, but its delimiter
      // need not.
      if (end < bytes.size() && (bytes[end] == ' ' || bytes[end] == '\r' || bytes[end] == '\n')) {
        return position;
      }
      position = end;
    } else {
      ++position;
    }
  }
  return std::nullopt;
}

// Takes at most one CR and one LF, so further line ends count as data. For "stream", a space, CR,
// LF and afterKeyword 6, the result is 9.
std::size_t streamDataStart(ByteView bytes, std::size_t afterKeyword) {
  std::size_t position = afterKeyword;
  while (position < bytes.size() && (bytes[position] == ' ' || bytes[position] == '\t')) {
    ++position;
  }
  if (position < bytes.size() && bytes[position] == '\r') ++position;
  if (position < bytes.size() && bytes[position] == '\n') ++position;
  return position;
}

}  // namespace docseal
