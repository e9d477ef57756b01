#include "security/password_text.h"

#include <algorithm>
#include <array>

#include "security/unicode_nfkc.h"

namespace docseal {

namespace {

using ByteSpan = std::span<const std::uint8_t>;

// The code points of PDFDocEncoding's bytes 0x18 to 0x1F and 0x80 to 0xA0 (ISO 32000-1,
// Table D.2); 0 where the byte is undefined. Every other byte stands for the code point of
// its own value, except 0x7F and 0xAD, which are undefined too.
constexpr std::array<char32_t, 8> kPdfDoc18 = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                               0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::array<char32_t, 33> kPdfDoc80 = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC};

// Windows-1252's bytes 0x80 to 0x9F; 0 where the code page leaves the byte undefined.
constexpr std::array<char32_t, 32> kWindows1252At80 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes one UTF-8 character at position; none for an ill-formed sequence.
std::optional<char32_t> decodeAt(ByteSpan bytes, std::size_t& position) {
  const std::uint8_t lead = bytes[position];
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  std::size_t count = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() - position <= count) return std::nullopt;
  for (std::size_t k = 1; k <= count; ++k) {
    const std::uint8_t next = bytes[position + k];
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  position += count + 1;
  return value;
}

std::optional<std::u32string> decodeUtf8(ByteSpan bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    const auto c = decodeAt(bytes, position);
    if (!c) return std::nullopt;
    text += *c;
  }
  return text;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::uint8_t> pdfDocByte(char32_t c) {
  if ((c < 0x18 && c != 0) || (c >= 0x20 && c < 0x7F) || (c >= 0xA1 && c <= 0xFF && c != 0xAD)) {
    return static_cast<std::uint8_t>(c);
  }
  for (std::size_t i = 0; i < kPdfDoc18.size(); ++i) {
    if (kPdfDoc18[i] == c) return static_cast<std::uint8_t>(0x18 + i);
  }
  for (std::size_t i = 0; i < kPdfDoc80.size(); ++i) {
    if (kPdfDoc80[i] == c) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

struct CodeRange {
  char32_t first;
  char32_t last;
};

bool within(std::span<const CodeRange> ranges, char32_t c) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [c](const CodeRange& r) { return c >= r.first && c <= r.last; });
}

// RFC 3454, B.1: characters commonly mapped to nothing.
constexpr CodeRange kMappedToNothing[] = {{0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x1806, 0x1806},
                                          {0x180B, 0x180D}, {0x200B, 0x200D}, {0x2060, 0x2060},
                                          {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}};

// RFC 3454, C.1.2: spaces other than U+0020, which SASLprep maps to U+0020 (RFC 4013, 2.1).
constexpr CodeRange kNonAsciiSpaces[] = {{0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200B},
                                         {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};

// RFC 4013, 2.3: the prohibited output of RFC 3454's tables C.1.2 and C.2.1 to C.9.
constexpr CodeRange kProhibited[] = {
    // C.2.1 ASCII controls
    {0x0000, 0x001F},
    {0x007F, 0x007F},
    // C.2.2 non-ASCII controls
    {0x0080, 0x009F},
    {0x06DD, 0x06DD},
    {0x070F, 0x070F},
    {0x180E, 0x180E},
    {0x200C, 0x200D},
    {0x2028, 0x2029},
    {0x2060, 0x2063},
    {0x206A, 0x206F},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFC},
    {0x1D173, 0x1D17A},
    // C.3 private use
    {0xE000, 0xF8FF},
    {0xF0000, 0xFFFFD},
    {0x100000, 0x10FFFD},
    // C.4 non-character code points (those of the planes above the first follow below)
    {0xFDD0, 0xFDEF},
    {0xFFFE, 0xFFFF},
    // C.5 surrogates, C.6 inappropriate for plain text, C.7 for canonical representation
    {0xD800, 0xDFFF},
    {0xFFF9, 0xFFFD},
    {0x2FF0, 0x2FFB},
    // C.8 display properties and deprecated characters
    {0x0340, 0x0341},
    {0x200E, 0x200F},
    {0x202A, 0x202E},
    {0x206A, 0x206F},
    // C.9 tagging characters
    {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}};

bool isProhibited(char32_t c) {
  if ((c & 0xFFFE) == 0xFFFE) return true;  // C.4: U+nFFFE and U+nFFFF of every plane
  return within(kNonAsciiSpaces, c) || within(kProhibited, c);
}

// RFC 3454, 6: text with a right-to-left character holds no left-to-right one and begins and
// ends with a right-to-left character.
bool passesBidiRule(const std::u32string& text) {
  const bool anyRandAl = std::any_of(text.begin(), text.end(), isRandAlCat);
  if (!anyRandAl) return true;
  if (std::any_of(text.begin(), text.end(), isLCat)) return false;
  return isRandAlCat(text.front()) && isRandAlCat(text.back());
}

}  // namespace

bool isValidUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t position = 0;
  while (position < bytes.size()) {
    if (!decodeAt(bytes, position)) return false;
  }
  return true;
}

bool isNonAsciiUtf8(std::span<const std::uint8_t> bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 0x80; }) &&
         isValidUtf8(bytes);
}

std::optional<std::vector<std::uint8_t>> utf8ToPdfDocEncoding(std::span<const std::uint8_t> utf8) {
  const auto text = decodeUtf8(utf8);
  if (!text) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text->size());
  for (const char32_t c : *text) {
    const auto byte = pdfDocByte(c);
    if (!byte) return std::nullopt;
    out.push_back(*byte);
  }
  return out;
}

std::vector<std::uint8_t> windows1252ToUtf8(std::span<const std::uint8_t> text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const std::uint8_t byte : text) {
    char32_t c = byte;
    if (byte >= 0x80 && byte <= 0x9F && kWindows1252At80[byte - 0x80] != 0) {
      c = kWindows1252At80[byte - 0x80];
    }
    appendUtf8(out, c);
  }
  return {out.begin(), out.end()};
}

std::optional<std::string> saslPrep(std::string_view utf8) {
  const auto decoded =
      decodeUtf8({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
  if (!decoded) return std::nullopt;
  // RFC 4013, 2.1: mapping.
  std::u32string mapped;
  mapped.reserve(decoded->size());
  for (const char32_t c : *decoded) {
    if (within(kMappedToNothing, c) && !within(kNonAsciiSpaces, c)) continue;
    mapped += within(kNonAsciiSpaces, c) ? U' ' : c;
  }
  // 2.2: normalization; 2.3 and 2.4: prohibited output and the bidirectional rule.
  const std::u32string normalized = nfkc(mapped);
  if (std::any_of(normalized.begin(), normalized.end(), isProhibited)) return std::nullopt;
  if (!passesBidiRule(normalized)) return std::nullopt;
  std::string out;
  out.reserve(normalized.size());
  for (const char32_t c : normalized) appendUtf8(out, c);
  return out;
}

std::vector<std::uint8_t> typedUtf8PasswordBytes(std::span<const std::uint8_t> given) {
  std::vector<std::uint8_t> utf8 = isValidUtf8(given)
                                       ? std::vector<std::uint8_t>(given.begin(), given.end())
                                       : windows1252ToUtf8(given);
  // ISO 32000-2, 7.6.4.3.3: the first 127 bytes, as every other reader cuts it.
  if (utf8.size() > kUtf8PasswordLimit) utf8.resize(kUtf8PasswordLimit);
  return utf8;
}

std::vector<std::uint8_t> utf8PasswordBytes(std::span<const std::uint8_t> given) {
  // ASCII comes out of SASLprep as it went in (nothing in it is mapped, and NFKC keeps it), or
  // is refused for a control and then kept as it is: either way the bytes themselves.
  if (std::all_of(given.begin(), given.end(), [](std::uint8_t byte) { return byte < 0x80; })) {
    return {given.begin(), given.begin() + std::min(given.size(), kUtf8PasswordLimit)};
  }
  std::vector<std::uint8_t> utf8 = isValidUtf8(given)
                                       ? std::vector<std::uint8_t>(given.begin(), given.end())
                                       : windows1252ToUtf8(given);
  if (const auto prepared = saslPrep({reinterpret_cast<const char*>(utf8.data()), utf8.size()})) {
    utf8.assign(prepared->begin(), prepared->end());
  }
  if (utf8.size() > kUtf8PasswordLimit) utf8.resize(kUtf8PasswordLimit);
  return utf8;
}

}  // namespace docseal
