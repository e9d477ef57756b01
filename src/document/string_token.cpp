#include "document/string_token.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace docseal {
namespace {

constexpr int hexValue(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// The digit value of every byte, -1 for a byte that is no hexadecimal digit: hexadecimal
// strings are most of the text of a decrypted document, so a pair of digits costs two loads.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
  std::array<std::int8_t, 256> values{};
  for (int byte = 0; byte < 256; ++byte) values[byte] = std::int8_t(hexValue(std::uint8_t(byte)));
  return values;
}();

// One pair of a hexadecimal string read as a formatted "%x" scan reads two bytes: blanks, an
// optional sign, then the hexadecimal digits up to the first byte that is none. A pair that
// holds no number gives 0, so a stray byte never stops the decoding.
std::uint8_t scanHexPair(std::uint8_t high, std::uint8_t low) {
  const int highValue = kHexValues[high];
  const int lowValue = kHexValues[low];
  if ((highValue | lowValue) >= 0) return std::uint8_t(highValue * 16 + lowValue);
  const std::uint8_t pair[2] = {high, low};
  std::size_t i = 0;
  while (i < 2 && (pair[i] == ' ' || (pair[i] >= '\t' && pair[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < 2 && (pair[i] == '+' || pair[i] == '-')) {
    negative = pair[i] == '-';
    ++i;
  }
  unsigned value = 0;
  for (; i < 2 && hexValue(pair[i]) >= 0; ++i) value = value * 16 + unsigned(hexValue(pair[i]));
  if (negative) value = 0u - value;
  return static_cast<std::uint8_t>(value & 0xFF);
}

#if defined(__SSE2__)
// Decodes sixteen bytes of digits into eight bytes, when all sixteen are hexadecimal digits
// (the pairs then decode as the table does); false, and nothing written, otherwise. Only SSE2:
// a byte is a digit where byte - '0' is at most 9, a letter where (byte | 0x20) - 'a' is at
// most 5, both unsigned; pairs are joined in 16-bit lanes and packed to bytes.
bool decodeSixteenDigits(const std::uint8_t* in, std::uint8_t* out) {
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i zero = _mm_setzero_si128();
  const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_subs_epu8(digit, _mm_set1_epi8(9)), zero);
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_subs_epu8(letter, _mm_set1_epi8(5)), zero);
  if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) return false;
  const __m128i values =
      _mm_or_si128(_mm_and_si128(isDigit, digit),
                   _mm_andnot_si128(isDigit, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  // Little-endian lanes: the pair's first digit (the high one) is the lane's low byte.
  const __m128i high = _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4);
  const __m128i bytes = _mm_or_si128(high, _mm_srli_epi16(values, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(bytes, bytes));
  return true;
}
#endif

bool isOctalDigit(std::uint8_t byte) { return byte >= '0' && byte <= '7'; }

}  // namespace

std::optional<std::size_t> skipLiteralString(ByteView bytes, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t position = open; position < bytes.size(); ++position) {
    switch (bytes[position]) {
      case '\\':
        ++position;  // the escaped byte never opens or closes anything
        break;
      case '(':
        ++depth;
        break;
      case ')':
        if (--depth == 0) return position + 1;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> skipHexString(ByteView bytes, std::size_t open) {
  for (std::size_t position = open + 1; position < bytes.size(); ++position) {
    if (bytes[position] == '>') return position + 1;
  }
  return std::nullopt;
}

std::size_t skipComment(ByteView bytes, std::size_t percent) {
  std::size_t position = percent;
  while (position < bytes.size() && bytes[position] != '\r' && bytes[position] != '\n') {
    ++position;
  }
  return position;
}

std::optional<std::size_t> skipStringOrComment(ByteView bytes, std::size_t position) {
  const std::uint8_t byte = bytes[position];
  if (byte == '(') return skipLiteralString(bytes, position);
  if (byte == '%') return skipComment(bytes, position);
  const bool doubled = position + 1 < bytes.size() && bytes[position + 1] == '<';
  if (byte == '<' && !doubled) return skipHexString(bytes, position);
  return position;
}

namespace {

// Whether any byte of word equals byte (the classic test for a zero byte, on word ^ byte).
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr bool holdsByte(std::uint64_t word, std::uint8_t byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return ((x - kOnes) & ~x & (kOnes << 7)) != 0;
}

// The first position at or after position whose byte is one of marks, or
// bytes.size(). Object text is mostly plain: sixteen bytes are passed over at a time where
// SSE2 is there, else eight, where none of them is a mark.
template <std::uint8_t... Marks>
std::size_t findMark(ByteView bytes, std::size_t position) {
#if defined(__SSE2__)
  while (position + 16 <= bytes.size()) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + position));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(char(Marks))))), ...);
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (found != 0) return position + static_cast<std::size_t>(std::countr_zero(found));
    position += 16;
  }
#endif
  while (position + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + position, 8);
    if ((holdsByte(word, Marks) || ...)) break;
    position += 8;
  }
  while (position < bytes.size() && !((bytes[position] == Marks) || ...)) ++position;
  return std::min(position, bytes.size());
}

}  // namespace

std::size_t findStringOrCommentStart(ByteView bytes, std::size_t position) {
  for (;;) {
    position = findMark<'(', '<', '%'>(bytes, position);
    if (position + 1 < bytes.size() && bytes[position] == '<' && bytes[position + 1] == '<') {
      position += 2;
      continue;
    }
    return position;
  }
}

std::size_t findDictionaryMark(ByteView bytes, std::size_t position) {
  return findMark<'(', '<', '>', '%'>(bytes, position);
}

std::size_t findKeyMark(ByteView bytes, std::size_t position) {
  return findMark<'(', '<', '%', '/'>(bytes, position);
}

std::size_t findDictionaryOrKeyMark(ByteView bytes, std::size_t position) {
  return findMark<'(', '<', '>', '%', '/'>(bytes, position);
}

std::optional<TextSpan> nextTextSpan(ByteView bytes, std::size_t from) {
  const std::size_t begin = findStringOrCommentStart(bytes, from);
  if (begin >= bytes.size()) return std::nullopt;
  TextSpan span;
  span.begin = begin;
  const std::uint8_t byte = bytes[begin];
  span.kind = byte == '('   ? TextSpanKind::literal
              : byte == '<' ? TextSpanKind::hex
                            : TextSpanKind::comment;
  const auto end = skipStringOrComment(bytes, begin);
  span.closed = end.has_value();
  span.end = end.value_or(bytes.size());
  return span;
}

std::size_t decodeStringToken(Bytes& output, std::size_t position, ByteView text) {
  if (position >= text.size()) return text.size();
  if (text[position] == 0) return position;
  while (position > 0 && text[position] == ' ') --position;
  if (position > 0 && (text[position - 1] == '<' || text[position - 1] == '(')) --position;
  if (text[position] == '<') return decodeHexString(output, position, text);
  if (text[position] == '(') return decodeLiteralString(output, position, text);
  return position;
}

std::size_t decodeHexString(Bytes& output, std::size_t position, ByteView text) {
  if (position < text.size() && text[position] == '<') ++position;
  if (position >= text.size()) return text.size();
  // The string ends at the first ">" (or with the text): found at once, it bounds the output
  // to half the digits, rounded up, and the bytes are written straight into that room.
  const std::uint8_t* in = text.data() + position;
  const std::uint8_t* const end = text.data() + text.size();
  const void* const found = std::memchr(in, '>', static_cast<std::size_t>(end - in));
  const std::uint8_t* const close =
      found != nullptr ? static_cast<const std::uint8_t*>(found) : end;
  const std::size_t start = output.size();
  output.resize(start + static_cast<std::size_t>(close - in + 1) / 2);
  std::uint8_t* out = output.data() + start;
  int pending = -1;  // first byte of an unfinished pair
#if defined(__SSE2__)
  const std::uint8_t* byPairsUntil = in;
#endif
  while (in < close) {
#if defined(__SSE2__)
    // Most strings are digits only: sixteen at a time while they last. Sixteen bytes that hold
    // anything else are read pair by pair below before the next try.
    if (pending < 0 && in >= byPairsUntil) {
      while (close - in >= 16 && decodeSixteenDigits(in, out)) {
        in += 16;
        out += 8;
      }
      if (in >= close) break;
      byPairsUntil = in + 16;
    }
#endif
    // Most pairs are two digits side by side.
    if (pending < 0 && close - in >= 2) {
      const int high = kHexValues[in[0]];
      const int low = kHexValues[in[1]];
      if ((high | low) >= 0) {
        *out++ = static_cast<std::uint8_t>(high * 16 + low);
        in += 2;
        continue;
      }
    }
    const std::uint8_t byte = *in++;
    if (isPdfWhiteSpace(byte)) continue;
    if (pending < 0) {
      pending = byte;
    } else {
      *out++ = scanHexPair(std::uint8_t(pending), byte);
      pending = -1;
    }
  }
  // ISO 32000-1, 7.3.4.3: an odd final digit is read as if a 0 followed it.
  if (close != end && pending >= 0) *out++ = scanHexPair(std::uint8_t(pending), '0');
  output.resize(static_cast<std::size_t>(out - output.data()));
  return close != end ? static_cast<std::size_t>(close - text.data()) : text.size();
}

std::size_t decodeLiteralString(Bytes& output, std::size_t position, ByteView text) {
  if (position < text.size() && text[position] == '(') ++position;
  std::int32_t depth = 1;
  while (position < text.size()) {
    // A run of bytes that stand for themselves is appended at once: all but the brackets, the
    // backslash and the ends of line.
    const std::size_t run = findMark<'(', ')', '\\', '\r', '\n'>(text, position);
    output.insert(output.end(), text.begin() + static_cast<std::ptrdiff_t>(position),
                  text.begin() + static_cast<std::ptrdiff_t>(run));
    position = run;
    if (position >= text.size()) break;
    const std::uint8_t byte = text[position++];
    if (byte == '(') {
      if (depth < INT32_MAX) ++depth;
      output.push_back(byte);
    } else if (byte == ')') {
      if (--depth == 0) return position - 1;
      output.push_back(byte);
    } else if (byte == '\r' || byte == '\n') {
      // ISO 32000-1, 7.3.4.2: an end of line that is not escaped stands for one LF, whichever
      // of CR, LF or CR LF the file used.
      if (byte == '\r' && position < text.size() && text[position] == '\n') ++position;
      output.push_back('\n');
    } else {  // a backslash
      if (position >= text.size()) return text.size();
      const std::uint8_t escaped = text[position++];
      switch (escaped) {
        case '\n':
          break;
        case '\r':
          if (position < text.size() && text[position] == '\n') ++position;
          break;
        case 'n':
          output.push_back(0x0A);
          break;
        case 'r':
          output.push_back(0x0D);
          break;
        case 't':
          output.push_back(0x09);
          break;
        case 'b':
          output.push_back(0x08);
          break;
        case 'f':
          output.push_back(0x0C);
          break;
        default:
          if (isOctalDigit(escaped)) {
            unsigned value = escaped - '0';
            for (int more = 0; more < 2 && position < text.size() && isOctalDigit(text[position]);
                 ++more) {
              value = value * 8 + unsigned(text[position++] - '0');
            }
            output.push_back(static_cast<std::uint8_t>(value & 0xFF));
          } else {
            output.push_back(escaped);  // \( \) \\ and any unknown escape stand for the byte
          }
      }
    }
  }
  return text.size();
}

}  // namespace docseal
