#include "transform/object_layout.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "document/byte_search.h"

namespace docseal {

namespace {

constexpr std::string_view kStreamKeyword = "stream";
constexpr std::string_view kEndStreamKeyword = "endstream";

bool startsWith(ByteView bytes, std::size_t position, std::string_view word) {
  return position <= bytes.size() && bytes.size() - position >= word.size() &&
         asText(bytes.subspan(position, word.size())) == word;
}

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

std::size_t skipWhiteSpace(ByteView bytes, std::size_t position) {
  while (position < bytes.size() && isPdfWhiteSpace(bytes[position])) ++position;
  return position;
}

// White space and comments, as they may stand between tokens.
std::size_t skipWhiteSpaceAndComments(ByteView bytes, std::size_t position) {
  for (;;) {
    position = skipWhiteSpace(bytes, position);
    if (position >= bytes.size() || bytes[position] != '%') return position;
    position = skipComment(bytes, position);
  }
}

// Position after "<number> <generation> obj", or none when the bytes do not begin so.
std::optional<std::size_t> skipObjectHeader(ByteView bytes) {
  std::size_t position = skipWhiteSpace(bytes, 0);
  for (int field = 0; field < 2; ++field) {
    const std::size_t digits = position;
    while (position < bytes.size() && isDigit(bytes[position])) ++position;
    if (position == digits) return std::nullopt;
    const std::size_t blanks = position;
    position = skipWhiteSpace(bytes, position);
    if (position == blanks) return std::nullopt;
  }
  if (!startsWith(bytes, position, "obj")) return std::nullopt;
  return position + 3;
}

// Position just past the ">>" that closes the dictionary opening at open, or none when it does
// not close inside bytes.
std::optional<std::size_t> skipDictionary(ByteView bytes, std::size_t open) {
  std::size_t depth = 0;
  std::size_t position = open;
  while ((position = findDictionaryMark(bytes, position)) < bytes.size()) {
    const auto after = skipStringOrComment(bytes, position);
    if (!after) return std::nullopt;
    if (*after != position) {
      position = *after;
      continue;
    }
    const std::uint8_t byte = bytes[position];
    const bool doubled = position + 1 < bytes.size() && bytes[position + 1] == byte;
    if (byte == '<') {  // a lone "<" opened a string above
      ++depth;
      position += 2;
    } else if (byte == '>' && doubled) {
      position += 2;
      if (depth == 0 || --depth == 0) return position;
    } else {
      ++position;
    }
  }
  return std::nullopt;
}

// Position of the last "endstream" in bytes, or none. Most objects hold none, and each is
// searched whole: from the back, sixteen places at a time where SSE2 is there (a place is a
// candidate when its byte is the keyword's first and the byte eight on is its last), then, for
// the first places, with skips (Horspool's rule on the reversed bytes, keyed on the first byte
// of each window).
constexpr std::array<std::uint8_t, 256> kEndKeywordSkips = [] {
  std::array<std::uint8_t, 256> skips{};
  skips.fill(static_cast<std::uint8_t>(kEndStreamKeyword.size()));
  for (std::size_t i = kEndStreamKeyword.size() - 1; i > 0; --i) {
    skips[static_cast<std::uint8_t>(kEndStreamKeyword[i])] = static_cast<std::uint8_t>(i);
  }
  return skips;
}();

bool endKeywordAt(ByteView bytes, std::size_t start) {
  return std::memcmp(bytes.data() + start, kEndStreamKeyword.data(), kEndStreamKeyword.size()) == 0;
}

#if defined(__SSE2__)
// The last keyword starting in [0, last] found sixteen places at a time; places below those
// blocks are left: limit receives the number of them (0 to 15).
std::optional<std::size_t> findEndKeywordInBlocks(ByteView bytes, std::size_t last,
                                                  std::size_t& limit) {
  constexpr std::size_t kBlock = 16;
  constexpr std::size_t kLastByte = 8;  // "endstream" is 9 bytes: its last byte is at +8
  const __m128i first = _mm_set1_epi8(kEndStreamKeyword.front());
  const __m128i lastByte = _mm_set1_epi8(kEndStreamKeyword.back());
  std::size_t end = last + 1;  // places [0, end) are still to be searched
  while (end >= kBlock) {
    const std::size_t from = end - kBlock;
    // Both loads stay inside bytes: the last reads up to from + 24 = end + 8 <= size.
    const auto* at = reinterpret_cast<const __m128i*>(bytes.data() + from);
    const auto* eight = reinterpret_cast<const __m128i*>(bytes.data() + from + kLastByte);
    auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128(at), first),
                                        _mm_cmpeq_epi8(_mm_loadu_si128(eight), lastByte))));
    while (hits != 0) {
      const auto place = static_cast<std::size_t>(31 - std::countl_zero(hits));
      if (endKeywordAt(bytes, from + place)) return from + place;
      hits &= ~(1u << place);
    }
    end = from;
  }
  limit = end;
  return std::nullopt;
}
#endif

std::optional<std::size_t> findEndKeyword(ByteView bytes) {
  const std::size_t size = kEndStreamKeyword.size();
  if (bytes.size() < size) return std::nullopt;
  std::size_t places = bytes.size() - size + 1;  // the places [0, places) left to search
#if defined(__SSE2__)
  if (const auto found = findEndKeywordInBlocks(bytes, places - 1, places)) return found;
  if (places == 0) return std::nullopt;
#endif
  std::size_t start = places - 1;
  for (;;) {
    if (endKeywordAt(bytes, start)) return start;
    const std::size_t skip = kEndKeywordSkips[bytes[start]];
    if (start < skip) return std::nullopt;
    start -= skip;
  }
}

std::size_t dataStartAfter(ByteView bytes, std::size_t keyword) {
  return streamDataStart(bytes, keyword + kStreamKeyword.size());
}

ObjectLayout streamLayout(ByteView bytes, std::size_t keyword, std::size_t endKeyword,
                          std::size_t dictionaryEnd) {
  ObjectLayout layout;
  layout.shape = ObjectShape::stream;
  layout.stream.keyword = keyword;
  layout.stream.dataStart = dataStartAfter(bytes, keyword);
  layout.stream.endKeyword = endKeyword;
  layout.stream.dictionaryEnd = dictionaryEnd;
  return layout;
}

// The layout found from the object's dictionary, or none when the dictionary cannot be
// delimited or is followed by neither "stream" nor the object's end.
//
// The decision must not depend on bytes that may be stream data, or a second pass over the
// ciphered data could decide otherwise. It does not: a dictionary followed by a stream keyword
// before the end keyword has been read up to that keyword only. A dictionary that ends the
// object has no data: its "stream" and "endstream" stand inside its strings, which the cipher
// rewrites whole. Any other dictionary that is not followed by the keyword is left to the
// plain rule. scanned is set to how far the dictionary was read: to its end, or through the
// bytes when it does not close (examineObject then keeps the plain rule's data out of it).
std::optional<ObjectLayout> layoutFromDictionary(ByteView bytes, std::size_t endKeyword,
                                                 std::size_t& scanned) {
  scanned = 0;
  const auto afterHeader = skipObjectHeader(bytes);
  if (!afterHeader) return std::nullopt;
  const std::size_t open = skipWhiteSpaceAndComments(bytes, *afterHeader);
  // A stream is a dictionary followed by "stream": any other object has none.
  if (!startsWith(bytes, open, "<<")) return ObjectLayout{};
  const auto close = skipDictionary(bytes, open);
  scanned = close.value_or(bytes.size());
  const std::size_t next = close ? skipWhiteSpaceAndComments(bytes, *close) : bytes.size();
  if (close && startsWith(bytes, next, kStreamKeyword) &&
      next + kStreamKeyword.size() <= endKeyword) {
    ObjectLayout layout = streamLayout(bytes, next, endKeyword, *close);
    layout.stream.delimited = true;
    return layout;
  }
  // A dictionary that ends the object: its "stream" and "endstream" stand in its strings.
  if (close && startsWith(bytes, next, "endobj") &&
      skipWhiteSpace(bytes, next + 6) == bytes.size()) {
    return ObjectLayout{};
  }
  return std::nullopt;
}

}  // namespace

bool keywordFollowsDelimitedDictionary(ByteView bytes) {
  const auto afterHeader = skipObjectHeader(bytes);
  if (!afterHeader) return false;
  const std::size_t open = skipWhiteSpaceAndComments(bytes, *afterHeader);
  if (!startsWith(bytes, open, "<<")) return false;
  const auto close = skipDictionary(bytes, open);
  return close && skipWhiteSpaceAndComments(bytes, *close) + kStreamKeyword.size() == bytes.size();
}

std::optional<StreamLayout> streamWithoutEndKeyword(ByteView bytes) {
  // Most objects that come here hold no stream keyword at all (nor, then, "endstream"): one
  // quick search settles them before any scan of their dictionary.
  if (!findFirst(bytes, kStreamKeyword) || findEndKeyword(bytes)) return std::nullopt;
  const auto afterHeader = skipObjectHeader(bytes);
  if (!afterHeader) return std::nullopt;
  const std::size_t open = skipWhiteSpaceAndComments(bytes, *afterHeader);
  if (!startsWith(bytes, open, "<<")) return std::nullopt;
  const auto close = skipDictionary(bytes, open);
  if (!close) return std::nullopt;
  const std::size_t next = skipWhiteSpaceAndComments(bytes, *close);
  if (!startsWith(bytes, next, kStreamKeyword)) return std::nullopt;
  StreamLayout layout = streamLayout(bytes, next, bytes.size(), *close).stream;
  layout.delimited = true;
  return layout;
}

namespace {

// The layout of bytes whose last "endstream" stands at endKeyword.
ObjectLayout layoutWithEndKeyword(ByteView bytes, std::size_t endKeyword) {
  const auto keyword = findLast(bytes.first(endKeyword), kStreamKeyword);
  std::size_t scanned = 0;
  auto layout = layoutFromDictionary(bytes, endKeyword, scanned);
  const std::size_t plainData = keyword ? dataStartAfter(bytes, *keyword) : endKeyword;
  if (scanned > plainData && plainData < endKeyword) {
    // The dictionary scan read bytes that the plain rule takes for data, which a pass ciphers:
    // whether the dictionary closes (or where) could change from one pass to the next. It is
    // decided again with those bytes as blanks, the same whatever they hold; a dictionary that
    // closes only past them ends the object and holds them in its strings.
    Bytes masked(bytes.begin(), bytes.end());
    std::fill(masked.begin() + std::ptrdiff_t(plainData),
              masked.begin() + std::ptrdiff_t(endKeyword), std::uint8_t(' '));
    const bool textAsItStands = layout && layout->shape == ObjectShape::text;
    layout = layoutFromDictionary(masked, endKeyword, scanned);
    if (layout && layout->shape != ObjectShape::text) layout.reset();
    // Text only when it is text either way: the strings of a text object are written anew in
    // hexadecimal, and the "stream" in them goes; an object that is text only with those bytes
    // as blanks is left alone.
    if (layout && !textAsItStands) return ObjectLayout{ObjectShape::opaque, {}};
  }
  if (layout) return *layout;
  if (!keyword) return ObjectLayout{ObjectShape::opaque, {}};
  const std::size_t dictionaryEnd = findFirst(bytes, kStreamKeyword).value_or(*keyword);
  return streamLayout(bytes, *keyword, endKeyword, dictionaryEnd);
}

// The bytes with the content of every string, as the text rewrite reads them, filled with "0":
// what a scan of the layout meets once the strings are written anew in hexadecimal form, which
// holds neither "stream" nor "endstream".
Bytes withStringsFilled(ByteView bytes) {
  Bytes filled(bytes.begin(), bytes.end());
  for (auto span = nextTextSpan(bytes, 0); span; span = nextTextSpan(bytes, span->end)) {
    if (span->kind == TextSpanKind::comment) continue;
    const std::size_t contentEnd = span->closed ? span->end - 1 : span->end;
    std::fill(filled.begin() + std::ptrdiff_t(span->begin + 1),
              filled.begin() + std::ptrdiff_t(contentEnd), std::uint8_t('0'));
    if (!span->closed) break;
  }
  return filled;
}

// Whether a stream found by the plain rule keeps its keyword once the pass has put an LF after
// it where no end of line followed it (ISO 32000-1, 7.3.8.1; settleEndOfLine). Such a keyword
// may stand in a comment that ran on past it: the LF ends that comment, and the dictionary may
// then close before "endstream", which makes the object text on the next pass.
bool keepsKeywordWithEndOfLine(ByteView bytes, const StreamLayout& stream) {
  const std::size_t afterKeyword = stream.keyword + kStreamKeyword.size();
  const bool endsInEndOfLine =
      stream.dataStart > afterKeyword &&
      (bytes[stream.dataStart - 1] == '\n' || bytes[stream.dataStart - 1] == '\r');
  if (stream.delimited || endsInEndOfLine) return true;
  Bytes settled(bytes.begin(), bytes.begin() + std::ptrdiff_t(afterKeyword));
  settled.push_back('\n');
  settled.insert(settled.end(), bytes.begin() + std::ptrdiff_t(stream.dataStart), bytes.end());
  const auto endKeyword = findEndKeyword(settled);
  if (!endKeyword) return false;
  const ObjectLayout layout = layoutWithEndKeyword(settled, *endKeyword);
  return layout.shape == ObjectShape::stream && layout.stream.keyword == stream.keyword;
}

}  // namespace

ObjectLayout examineObject(ByteView bytes) {
  const auto endKeyword = findEndKeyword(bytes);
  if (!endKeyword) return ObjectLayout{};
  const ObjectLayout layout = layoutWithEndKeyword(bytes, *endKeyword);
  if (layout.shape == ObjectShape::stream && !keepsKeywordWithEndOfLine(bytes, layout.stream)) {
    return ObjectLayout{ObjectShape::opaque, {}};
  }
  if (layout.shape != ObjectShape::text) return layout;
  // A text object's strings are written anew: a "stream" or "endstream" that stood in one goes,
  // and the plain rule would then take another keyword (one in a comment, say), around which
  // the object could read otherwise on the next pass. Text only when it is text with its
  // strings as they will be; else it is left alone.
  const Bytes filled = withStringsFilled(bytes);
  const auto filledEnd = findEndKeyword(filled);
  if (filledEnd && layoutWithEndKeyword(filled, *filledEnd).shape != ObjectShape::text) {
    return ObjectLayout{ObjectShape::opaque, {}};
  }
  return layout;
}

}  // namespace docseal
