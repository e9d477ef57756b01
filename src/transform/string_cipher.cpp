#include "transform/string_cipher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "document/byte_search.h"
#include "document/string_token.h"
#include "security/keys.h"
#include "security/object_cipher.h"
#include "transform/object_layout.h"

namespace docseal {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append(Bytes& output, ByteView bytes) {
  output.insert(output.end(), bytes.begin(), bytes.end());
}

// One string token of object text.
struct StringToken {
  std::size_t open = 0;
  std::size_t close = 0;  // position of the closing bracket, or the text's end
  bool literal = false;
  bool closed = false;
};

StringToken decodeToken(Bytes& value, std::size_t open, ByteView text) {
  StringToken token;
  token.open = open;
  token.literal = text[open] == '(';
  // The decoders are called at the opener itself: the token is known to start here.
  token.close =
      token.literal ? decodeLiteralString(value, open, text) : decodeHexString(value, open, text);
  token.closed = token.close < text.size();
  return token;
}

// Whether value[at] is the last byte of "endobj" or "%%EOF" and the value goes on with a space,
// LF or NUL: written as it stands, the token would hold a mark that ends the object. The loader
// reads the marks inside strings too (the plain rule, for damaged files whose strings do not
// close), so a deciphered value written back must not make one where the ciphered token's text
// held none. A CR after the word is written as an escape, and the ")" that closes the token
// completes no mark.
bool completesMark(ByteView value, std::size_t at) {
  const std::size_t next = at + 1;
  if (next >= value.size()) return false;
  const std::uint8_t after = value[next];
  if (after != ' ' && after != '\n' && after != 0) return false;
  const auto endsWord = [&](std::string_view word) {
    return next >= word.size() && asText(value.subspan(next - word.size(), word.size())) == word;
  };
  return value[at] == 'j' ? endsWord("endobj") : value[at] == 'F' && endsWord("%%EOF");
}

// Whether "(" value ")" reads back as value and holds no mark: no backslash, no CR (a reader
// takes it for an end of line), parentheses that balance and no word completesMark escapes.
bool readsBackBare(ByteView value) {
  std::size_t depth = 0;
  for (std::size_t at = 0; at < value.size(); ++at) {
    const std::uint8_t byte = value[at];
    if (byte == '\\' || byte == '\r' || completesMark(value, at)) return false;
    if (byte == '(') ++depth;
    if (byte == ')') {
      if (depth == 0) return false;
      --depth;
    }
  }
  return depth == 0;
}

// A literal string token that reads back as value: bare where it can, else with escapes
// (ISO 32000-1, 7.3.4.2). The last byte of a word that would make a mark is written as its
// three octal digits.
void appendLiteralForm(Bytes& output, ByteView value) {
  output.push_back('(');
  if (readsBackBare(value)) {
    append(output, value);
  } else {
    for (std::size_t at = 0; at < value.size(); ++at) {
      const std::uint8_t byte = value[at];
      if (byte == '\\' || byte == '(' || byte == ')') {
        output.push_back('\\');
        output.push_back(byte);
      } else if (byte == '\r') {
        output.push_back('\\');
        output.push_back('r');
      } else if (completesMark(value, at)) {
        output.insert(output.end(),
                      {std::uint8_t('\\'), std::uint8_t('0' + (byte >> 6)),
                       std::uint8_t('0' + ((byte >> 3) & 7)), std::uint8_t('0' + (byte & 7))});
      } else {
        output.push_back(byte);
      }
    }
  }
  output.push_back(')');
}

// The object key of one row, derived once: every string of the object starts from the same
// freshly keyed state, so the state right after the key schedule is kept and copied for each
// string instead of deriving the key again. The same keystream, one key set-up per object.
// Strings of other methods than RC4 are ciphered by the object cipher, which may change their
// length (AES adds or takes away an IV and padding).
// Nothing is keyed, filled or wiped before the first string: most objects hold none, and the
// states are a kilobyte each.
struct RowCipher {
  PdfDocument& document;
  const XrefEntry& row;
  bool keyed = false;
  Rc4State fresh;  // set once keyed, for RC4
  std::optional<ObjectCipher> other;
  Bytes output;

  RowCipher(PdfDocument& d, const XrefEntry& r) : document(d), row(r) {}
  RowCipher(const RowCipher&) = delete;
  RowCipher& operator=(const RowCipher&) = delete;
  ~RowCipher() {
    if (keyed && !other) secureWipe(&fresh, sizeof fresh);
    if (!output.empty()) secureWipe(output.data(), output.size());
  }

  void cipher(Bytes& value) {
    SecurityContext& security = document.security;
    const CipherMethod method = security.stringMethod;
    if (!keyed) {
      security.objectNumber = row.number;
      security.generation = row.generation;
      if (method == CipherMethod::rc4) {
        setupObjectKey(security);
        fresh = security.objectCipher;
      } else {
        keyObjectCipher(security, method, other.emplace());
      }
      keyed = true;
    } else if (method == CipherMethod::rc4) {
      security.objectCipher = fresh;
    }
    if (method == CipherMethod::rc4) {
      cipherObjectData(security, value, value);
      return;
    }
    if (runObjectCipher(*other, security.direction, value, output) == CipherOutcome::noRandom) {
      security.randomFailed = true;
    }
    value.swap(output);
  }
};

// The two uppercase digits of every byte value, as one 16-bit word in memory order.
constexpr std::array<std::array<std::uint8_t, 2>, 256> kHexPairs = [] {
  std::array<std::array<std::uint8_t, 2>, 256> pairs{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    pairs[byte] = {static_cast<std::uint8_t>(kHexDigits[byte >> 4]),
                   static_cast<std::uint8_t>(kHexDigits[byte & 0x0F])};
  }
  return pairs;
}();

#if defined(__SSE2__)
// The uppercase digits of sixteen bytes, 32 of them: each half-byte n becomes '0' + n, plus 7
// more from 10 on, which reaches 'A'. Only SSE2: the halves are split in 16-bit lanes (no bits
// cross into a byte that is kept) and interleaved back in memory order.
void writeSixteenAsHex(const std::uint8_t* in, std::uint8_t* out) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i highHalves = _mm_and_si128(_mm_srli_epi16(bytes, 4), low4);
  const __m128i lowHalves = _mm_and_si128(bytes, low4);
  const auto digits = [](__m128i halves) {
    const __m128i letters =
        _mm_and_si128(_mm_cmpgt_epi8(halves, _mm_set1_epi8(9)), _mm_set1_epi8(7));
    return _mm_add_epi8(_mm_add_epi8(halves, _mm_set1_epi8('0')), letters);
  };
  const __m128i high = digits(highHalves);
  const __m128i low = digits(lowHalves);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high, low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(high, low));
}
#endif

void appendHexOf(Bytes& output, ByteView value) {
  const std::size_t start = output.size();
  output.resize(start + 2 * value.size() + 2);
  std::uint8_t* out = output.data() + start;
  *out++ = '<';
  const std::uint8_t* in = value.data();
  const std::uint8_t* const end = in + value.size();
#if defined(__SSE2__)
  if (end - in >= 16) {
    for (; end - in >= 16; in += 16, out += 32) writeSixteenAsHex(in, out);
    // The last bytes as the block that ends with them: its first digits are written again,
    // the same.
    if (in < end) {
      out += 2 * (end - in);
      writeSixteenAsHex(end - 16, out - 32);
      in = end;
    }
  }
#endif
  for (; in < end; ++in, out += 2) std::memcpy(out, kHexPairs[*in].data(), 2);
  *out = '>';
}

// Ciphers value in place and appends its hex form.
void appendCipheredHex(RowCipher& cipher, Bytes& value, Bytes& output) {
  cipher.cipher(value);
  appendHexOf(output, value);
}

bool holdsStreamEnd(ByteView bytes) { return findLast(bytes, "endstream").has_value(); }
bool holdsObjectEnd(ByteView bytes) { return findLast(bytes, "endobj").has_value(); }

// The new text of one dictionary string token, ciphered.
void appendCipheredToken(RowCipher& cipher, const StringToken& token, Bytes& value, Bytes& output) {
  cipher.cipher(value);
  if (token.literal) {
    appendLiteralForm(output, value);
  } else {
    appendHexOf(output, value);
  }
}

}  // namespace

void appendCipheredString(PdfDocument& document, ByteView decoded, Bytes& output,
                          const XrefEntry& row) {
  Bytes value(decoded.begin(), decoded.end());
  RowCipher cipher(document, row);
  appendCipheredHex(cipher, value, output);
  secureWipe(value.data(), value.size());
}

void cipherTextObject(PdfDocument& document, XrefEntry& row) {
  if (holdsStreamEnd(row.bytes) || !holdsObjectEnd(row.bytes)) return;
  rebuildTextObject(document, row);
}

void rebuildTextObject(PdfDocument& document, XrefEntry& row) {
  Bytes scratch;
  rebuildTextObject(document, row, scratch);
}

void rebuildTextObject(PdfDocument& document, XrefEntry& row, Bytes& scratch) {
  if (!holdsObjectEnd(row.bytes)) return;
  const ByteView bytes = row.bytes;
  RowCipher cipher(document, row);
  // Built in scratch, which the caller keeps from object to object, and copied into a row of
  // exactly the new size. An object without strings keeps its bytes: the rebuilt text would
  // be the same.
  Bytes& rebuilt = scratch;
  rebuilt.clear();
  bool anyString = false;
  Bytes value;
  std::size_t copied = 0;  // bytes before this are in rebuilt
  std::size_t position = 0;
  while (position < bytes.size()) {
    position = findStringOrCommentStart(bytes, position);
    if (position >= bytes.size()) break;
    if (bytes[position] == '%') {
      position = skipComment(bytes, position);
      continue;
    }
    append(rebuilt, bytes.subspan(copied, position - copied));
    value.clear();
    const StringToken token = decodeToken(value, position, bytes);
    if (value.empty()) {
      append(rebuilt, asBytes("<>"));
    } else {
      appendCipheredHex(cipher, value, rebuilt);
    }
    anyString = true;
    position = token.close + 1;
    copied = std::min(position, bytes.size());
  }
  if (!anyString) return;
  append(rebuilt, bytes.subspan(copied));
  // New text that fits the row's room takes it (a deciphered string is as long as the ciphered
  // one was). Otherwise the old bytes go first, so that their room can serve the new ones (or
  // the next row's); room more than twice the text's size is given back the same way.
  const std::size_t room = row.bytes.capacity();
  if (rebuilt.size() > room || rebuilt.size() < room / 2) Bytes().swap(row.bytes);
  row.bytes.assign(rebuilt.begin(), rebuilt.end());
}

void cipherDictionaryStrings(PdfDocument& document, XrefEntry& row) {
  if (!holdsStreamEnd(row.bytes)) return;
  const ObjectLayout layout = examineObject(row.bytes);
  if (layout.shape != ObjectShape::stream) return;
  cipherDictionaryRegion(document, row, layout.stream.dictionaryEnd);
}

void cipherDictionaryRegion(PdfDocument& document, XrefEntry& row, std::size_t regionEnd) {
  if (!holdsObjectEnd(row.bytes) || regionEnd > row.bytes.size()) return;
  const ByteView region = ByteView(row.bytes).first(regionEnd);

  // The region is rebuilt beside the object: each new token takes its old token's place,
  // padded with spaces, unless it needs more room.
  Bytes rebuilt;
  rebuilt.reserve(region.size() + 16);
  Bytes value;
  Bytes token;
  RowCipher cipher(document, row);
  std::size_t position = 0;
  bool changed = false;
  while (position < region.size()) {
    const std::size_t special = findStringOrCommentStart(region, position);
    append(rebuilt, region.subspan(position, special - position));
    position = special;
    if (position >= region.size()) break;
    if (region[position] == '%') {
      const std::size_t end = skipComment(region, position);
      append(rebuilt, region.subspan(position, end - position));
      position = end;
      continue;
    }
    value.clear();
    const StringToken found = decodeToken(value, position, region);
    if (!found.closed) {
      // A string that the region's end cuts: written back, it would cover what ends the
      // region. It stays as it is, and so does the rest of the region.
      append(rebuilt, region.subspan(position));
      break;
    }
    const std::size_t oldSize = found.close + 1 - found.open;
    if (value.empty()) {
      append(rebuilt, region.subspan(found.open, oldSize));
    } else {
      token.clear();
      appendCipheredToken(cipher, found, value, token);
      append(rebuilt, token);
      if (token.size() < oldSize) rebuilt.insert(rebuilt.end(), oldSize - token.size(), ' ');
      changed = true;
    }
    position = found.close + 1;
  }
  if (!changed) return;
  if (rebuilt.size() == regionEnd) {
    std::copy(rebuilt.begin(), rebuilt.end(), row.bytes.begin());
    return;
  }
  // The dictionary grew: the stream keyword, the data and the rest move along unchanged.
  rebuilt.reserve(rebuilt.size() + row.bytes.size() - regionEnd);
  rebuilt.insert(rebuilt.end(), row.bytes.begin() + static_cast<std::ptrdiff_t>(regionEnd),
                 row.bytes.end());
  row.bytes = std::move(rebuilt);
}

}  // namespace docseal
