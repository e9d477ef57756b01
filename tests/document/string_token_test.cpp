#include "document/string_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace docseal {
namespace {

struct Case {
  std::string_view text;
  std::string_view bytes;
  std::size_t stop;
};

std::string decodedWith(std::size_t (*decode)(Bytes&, std::size_t, ByteView), std::string_view text,
                        std::size_t position, std::size_t& stop) {
  Bytes out;
  stop = decode(out, position, asBytes(text));
  return std::string(out.begin(), out.end());
}

TEST(StringToken, HexStringsDecodeAsTheStandardReadsThem) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"<48656C6C6F>", "Hello", 11},
      {"<48 65\n6C>", "Hel", 9},
      {"<414>", "A@", 4},               // odd count: a final 0 digit is implied
      {"<4\t1\f4\r2\0 >"sv, "AB", 10},  // all six white-space bytes are skipped
      {"<>", "", 1},
      {"<4142", "AB", 5},   // never closed: complete pairs only
      {"<4G>", "\x04", 3},  // a pair scans as far as it reads hex
      {"<ZZ>", "\0"sv, 3},
      {"<aBcD>", "\xAB\xCD", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::size_t stop = 0;
    EXPECT_EQ(decodedWith(decodeHexString, c.text, 0, stop), std::string(c.bytes));
    EXPECT_EQ(stop, c.stop);
  }
}

// Digits of both cases at every length around the sixteen-digit blocks they are decoded in,
// with a blank, a stray byte or an odd digit at every place among them, decode as pairs.
TEST(StringToken, HexStringsDecodeAlikeWhereverTheDigitsBreak) {
  const std::string_view digits = "0123456789abcdefABCDEF";
  for (std::size_t count = 0; count <= 70; count += 2) {
    std::string hex;
    std::string expected;
    for (std::size_t i = 0; i < count; ++i) hex += digits[(i * 7 + count) % digits.size()];
    const auto value = [](char digit) {
      return digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
    };
    for (std::size_t i = 0; i < count; i += 2) {
      expected += char(value(hex[i]) * 16 + value(hex[i + 1]));
    }
    for (std::size_t at = 0; at <= count; ++at) {
      SCOPED_TRACE(testing::Message() << count << " digits, break at " << at);
      std::size_t stop = 0;
      std::string spaced = hex;
      spaced.insert(at, " \n");
      spaced = std::string("<").append(spaced).append(">");
      EXPECT_EQ(decodedWith(decodeHexString, spaced, 0, stop), expected);
      EXPECT_EQ(stop, spaced.size() - 1);
      if (at % 2 == 0 && at < count) {
        // A pair whose first byte is no digit scans as no number: 0.
        std::string stray = hex;
        stray[at] = 'g';
        std::string zeroed = expected;
        zeroed[at / 2] = '\0';
        EXPECT_EQ(decodedWith(decodeHexString, std::string("<").append(stray).append(">"), 0, stop),
                  zeroed);
      }
    }
    // An odd final digit is read as if a 0 followed it.
    std::size_t stop = 0;
    EXPECT_EQ(decodedWith(decodeHexString, std::string("<").append(hex).append("7>"), 0, stop),
              expected + char(0x70));
  }
}

TEST(StringToken, LiteralStringsDecodeEscapesAndLineEnds) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"(a(b)c)", "a(b)c", 6},
      {"(a\\)b)", "a)b", 5},
      {"(a\\\nb\\\rc\\\r\nd)", "abcd", 12},  // escaped line ends vanish
      {"(a\rb\nc\r\nd)", "a\nb\nc\nd", 9},   // bare line ends are one LF each
      {"(\\101\\0\\777)", "A\0\xFF"sv, 11},
      {"(\\18)",
       "\x01"
       "8",
       4},
      {"(\\n\\r\\t\\b\\f\\q\\\\)", "\n\r\t\b\fq\\", 15},
      {"(abc", "abc", 4},
      {"(ab\\", "ab", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::size_t stop = 0;
    EXPECT_EQ(decodedWith(decodeLiteralString, c.text, 0, stop), std::string(c.bytes));
    EXPECT_EQ(stop, c.stop);
  }
}

// Escapes, nested brackets and bare ends of line at every place of text longer than the
// blocks that plain bytes are passed over in.
TEST(StringToken, LiteralStringsDecodeAlikeWhereverTheEscapeStands) {
  const std::string plain = "The quick brown fox jumps over the lazy dog 0123";
  const std::pair<std::string_view, std::string_view> marks[] = {
      {"\\)", ")"}, {"\\101", "A"}, {"(x)", "(x)"}, {"\r\n", "\n"}, {"\\\n", ""}};
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    for (const auto& [mark, stands] : marks) {
      SCOPED_TRACE(testing::Message() << at << " " << mark);
      std::string text = "(";
      text.append(plain, 0, at).append(mark).append(plain, at).append(")");
      std::string expected = plain.substr(0, at);
      expected.append(stands).append(plain, at);
      std::size_t stop = 0;
      EXPECT_EQ(decodedWith(decodeLiteralString, text, 0, stop), expected);
      EXPECT_EQ(stop, text.size() - 1);
    }
  }
}

TEST(StringToken, TokenEntryStepsBackToTheBracket) {
  struct TokenCase {
    std::string_view text;
    std::size_t position;
    std::string_view bytes;
    std::size_t stop;
  };
  const TokenCase cases[] = {
      {"/O<4142>", 3, "AB", 7},  // just after the < of a key written against its value
      {"/O <4142>", 3, "AB", 8}, {"/O(ab)", 3, "ab", 5},
      {"/O  (ab)", 3, "", 1},  // two spaces: back to the key, no bracket there
      {"/O 12", 3, "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::size_t stop = 0;
    EXPECT_EQ(decodedWith(decodeStringToken, c.text, c.position, stop), std::string(c.bytes));
    EXPECT_EQ(stop, c.stop);
  }
}

// One scan over a whole text, going on from each span's end, finds every string and comment
// as the decoders delimit them: brackets inside a string open nothing, "<<" opens no string.
TEST(StringToken, TextSpansFollowOneAnother) {
  struct SpanCase {
    std::string_view text;
    std::string_view spans;  // each span's kind (l, h, c) and its bytes, one per line
  };
  const SpanCase cases[] = {
      {"[<41 ( 42> (a) endobj ) (tail) ]", "h<41 ( 42>\nl(a)\nl(tail)\n"},
      {"<< /A (x(y)z) /B <<>> /C <AB><CD> >>", "l(x(y)z)\nh<AB>\nh<CD>\n"},
      {"(a\\) % b) <c>\n(d) %e", "l(a\\) % b)\nh<c>\nl(d)\nc%e\n"},
      {"% (\n(open \\", "c% (\nl(open \\\n"},
      {"<<<41>>>", "h<41>\n"},
      {"plain text only", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const ByteView text = asBytes(c.text);
    std::string found;
    for (auto span = nextTextSpan(text, 0); span; span = nextTextSpan(text, span->end)) {
      found += span->kind == TextSpanKind::literal ? 'l'
               : span->kind == TextSpanKind::hex   ? 'h'
                                                   : 'c';
      found += asText(text.subspan(span->begin, span->end - span->begin));
      found += '\n';
      if (span->kind == TextSpanKind::comment) continue;
      // The decoders stop on the same closing bracket, or at the end of an unclosed string.
      Bytes value;
      const std::size_t stop = span->kind == TextSpanKind::literal
                                   ? decodeLiteralString(value, span->begin, text)
                                   : decodeHexString(value, span->begin, text);
      EXPECT_EQ(span->closed ? stop + 1 : stop, span->end);
    }
    EXPECT_EQ(found, c.spans);
  }
}

// The scans for a dictionary's marks and for a key's stop where a byte-by-byte scan would,
// whichever of the eight places of a word the mark takes, and at the end of text when none follows.
TEST(StringToken, DictionaryMarksAreFoundAtEveryPlaceOfAWord) {
  const std::string_view text = "/Type /Page/A [1 2](x)/B 0 R>>/C<4F>\n%c\rend of text 12345";
  const ByteView bytes = asBytes(text);
  for (std::size_t from = 0; from <= text.size(); ++from) {
    SCOPED_TRACE(from);
    EXPECT_EQ(findDictionaryMark(bytes, from),
              std::min(text.find_first_of("(<>%", from), text.size()));
    EXPECT_EQ(findKeyMark(bytes, from), std::min(text.find_first_of("(<%/", from), text.size()));
  }
}

TEST(StringToken, AppendsAfterWhatTheOutputHolds) {
  Bytes out = {'x'};
  const std::string_view zero("a\0b", 3);
  EXPECT_EQ(decodeStringToken(out, 1, asBytes(zero)), 1u);  // a 0 byte decodes nothing
  decodeStringToken(out, 0, asBytes("<41>"));
  EXPECT_EQ(std::string(out.begin(), out.end()), "xA");
}

}  // namespace
}  // namespace docseal
