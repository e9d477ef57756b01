// The string-token decoders at every start position of the input: the stop must lie within
// the text and name the closing bracket when it is not the text's end, the output may only be
// appended to, and the decoded value must come back unchanged through a token written from it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "document/bytes.h"
#include "document/string_token.h"
#include "fuzz_support.h"

namespace {

using docseal::Bytes;
using docseal::ByteView;
using docseal::fuzz::check;

// Every start position costs a decode that may run to the end: keep the whole quadratic.
constexpr std::size_t kMaxText = 2048;
// Bytes already in the output, which every decoder must leave in front.
constexpr std::uint8_t kPrefix[] = {0xA5, 0x00, 0x5A};

Bytes withPrefix() { return Bytes(std::begin(kPrefix), std::end(kPrefix)); }

ByteView decodedPart(const Bytes& output) {
  check(output.size() >= sizeof kPrefix &&
            std::equal(std::begin(kPrefix), std::end(kPrefix), output.begin()),
        "the decoders only append to the output");
  return ByteView(output).subspan(sizeof kPrefix);
}

Bytes hexToken(ByteView value) {
  constexpr char kDigits[] = "0123456789abcdef";
  Bytes token{'<'};
  for (const std::uint8_t byte : value) {
    token.push_back(static_cast<std::uint8_t>(kDigits[byte >> 4]));
    token.push_back(static_cast<std::uint8_t>(kDigits[byte & 0x0F]));
    // Blanks between digits are skipped by readers and must not change the value.
    if (byte & 1) token.push_back(' ');
  }
  token.push_back('>');
  return token;
}

// A literal token whose value is value: backslash, the parentheses and CR escaped (a bare CR
// is an end of line to a reader), every other byte as it is.
Bytes literalToken(ByteView value) {
  Bytes token{'('};
  for (const std::uint8_t byte : value) {
    if (byte == '\\' || byte == '(' || byte == ')') {
      token.push_back('\\');
      token.push_back(byte);
    } else if (byte == '\r') {
      token.insert(token.end(), {'\\', '0', '1', '5'});
    } else {
      token.push_back(byte);
    }
  }
  token.push_back(')');
  return token;
}

// Decoding the token written from value gives value back and stops on its last byte.
void checkRewrittenToken(const Bytes& token, ByteView value, bool literal) {
  Bytes output;
  const std::size_t stop = literal ? docseal::decodeLiteralString(output, 0, token)
                                   : docseal::decodeHexString(output, 0, token);
  check(stop == token.size() - 1, "a rewritten token closes on its last byte");
  check(std::ranges::equal(output, value),
        "a rewritten token decodes to the value it was written from");
  Bytes viaEntry;
  check(docseal::decodeStringToken(viaEntry, 0, token) == stop && viaEntry == output,
        "the entry point decodes a token that starts at the position");
}

void checkHex(ByteView text, std::size_t position) {
  Bytes output = withPrefix();
  const std::size_t stop = docseal::decodeHexString(output, position, text);
  check(stop >= position && stop <= text.size(), "the hex stop lies within the text");
  check(stop == text.size() || text[stop] == '>', "the hex stop is the closing bracket");
  const ByteView value = decodedPart(output);
  // A lone last digit still gives a byte (as if a 0 followed it).
  check(2 * value.size() <= stop - position + 1, "at most one byte for every two digits");
  checkRewrittenToken(hexToken(value), value, false);
}

void checkLiteral(ByteView text, std::size_t position) {
  Bytes output = withPrefix();
  const std::size_t stop = docseal::decodeLiteralString(output, position, text);
  check(stop >= position && stop <= text.size(), "the literal stop lies within the text");
  check(stop == text.size() || text[stop] == ')', "the literal stop is the closing bracket");
  const ByteView value = decodedPart(output);
  check(value.size() <= stop - position, "no more bytes decoded than read");
  checkRewrittenToken(literalToken(value), value, true);
}

void checkEntryPoint(ByteView text, std::size_t position) {
  Bytes output = withPrefix();
  const std::size_t stop = docseal::decodeStringToken(output, position, text);
  check(stop <= text.size(), "the token stop lies within the text");
  const ByteView value = decodedPart(output);
  // Without a token nothing is decoded, and the stop lies at or before the start.
  if (value.empty()) return;
  check(stop == text.size() || text[stop] == '>' || text[stop] == ')',
        "a decoded token stops on its closing bracket or the text's end");
  check(value.size() <= stop, "no more bytes decoded than read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy: a read past its end meets the sanitizer's red zone.
  const std::vector<std::uint8_t> text(data, data + std::min(size, kMaxText));
  for (std::size_t position = 0; position < text.size(); ++position) {
    checkHex(text, position);
    checkLiteral(text, position);
    checkEntryPoint(text, position);
  }
  return 0;
}
