#include "transform/string_cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "document/string_token.h"
#include "transform/document_rows.h"
#include "transform/object_walker.h"

namespace docseal {
namespace {

using testing::asString;
using testing::cipheredWith;
using testing::documentWithKeys;
using testing::hexForm;
using testing::putRow;

// Expands a template in which {value} stands for the hex form of value ciphered with a fresh
// keystream of object 5.
std::string expand(PdfDocument& document, std::string_view pattern) {
  std::string out;
  std::size_t position = 0;
  while (position < pattern.size()) {
    const std::size_t open = pattern.find('{', position);
    if (open == std::string_view::npos) break;
    const std::size_t close = pattern.find('}', open);
    out.append(pattern.substr(position, open - position));
    const std::string_view value = pattern.substr(open + 1, close - open - 1);
    out += hexForm(cipheredWith(document, 5, 0, asBytes(value)));
    position = close + 1;
  }
  out.append(pattern.substr(position));
  return out;
}

TEST(CipherTextObject, EveryStringBecomesCipheredHex) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"5 0 obj << /Title (Hello) >> endobj", "5 0 obj << /Title {Hello} >> endobj"},
      {"5 0 obj <48656c6c6f> endobj", "5 0 obj {Hello} endobj"},
      {"5 0 obj [() <> (\\\n)] endobj", "5 0 obj [<> <> <>] endobj"},
      {"5 0 obj (a(b)c) endobj", "5 0 obj {a(b)c} endobj"},
      {"5 0 obj (a\\)b) endobj", "5 0 obj {a)b} endobj"},
      {"5 0 obj (<< >) endobj", "5 0 obj {<< >} endobj"},
      {"5 0 obj [<AB><CD>] endobj", "5 0 obj [{\xAB}{\xCD}] endobj"},
      {"5 0 obj <48 65 6C> endobj", "5 0 obj {Hel} endobj"},
      // ISO 32000-1, 7.3.4.3: a lone last digit counts as if a 0 followed.
      {"5 0 obj <414> endobj", "5 0 obj {A@} endobj"},
      {"5 0 obj << /A (x) /B (x) >> endobj", "5 0 obj << /A {x} /B {x} >> endobj"},
      {"5 0 obj <<<AB>>> endobj", "5 0 obj <<{\xAB}>> endobj"},
      // A comment is no string, whatever it holds.
      {"5 0 obj % not (a string\n(s) endobj", "5 0 obj % not (a string\n{s} endobj"},
      {"5 0 obj (unclosed endobj", "5 0 obj {unclosed endobj}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto document = documentWithKeys();
    XrefEntry& row = putRow(*document, 5, c.in);
    cipherTextObject(*document, row);
    EXPECT_EQ(asString(row.bytes), expand(*document, c.out));
  }
}

TEST(CipherTextObject, SameStringDiffersBetweenObjects) {
  auto document = documentWithKeys();
  XrefEntry& a = putRow(*document, 5, "5 0 obj (same) endobj");
  cipherTextObject(*document, a);
  XrefEntry& b = putRow(*document, 6, "6 0 obj (same) endobj");
  cipherTextObject(*document, b);
  EXPECT_NE(asString(a.bytes).substr(8), asString(b.bytes).substr(8));
}

TEST(CipherTextObject, LeavesStreamsAndUnendedObjectsAlone) {
  auto document = documentWithKeys();
  for (std::string_view text : {"5 0 obj << >> stream\nx\nendstream endobj", "5 0 obj (a)", ""}) {
    XrefEntry& row = putRow(*document, 5, text);
    cipherTextObject(*document, row);
    EXPECT_EQ(asString(row.bytes), text);
  }
}

// The value of the string token that opens at position open of bytes.
Bytes tokenValue(const Bytes& bytes, std::size_t open) {
  Bytes value;
  decodeStringToken(value, open, bytes);
  return value;
}

constexpr std::string_view kData = "stream\r\n(data) <AB> stream\r\nendstream\nendobj";

// Many values, so that some ciphered values need escapes and some do not: each must read back
// as its ciphered value, the data must stay as it was, and the object grows only when needed.
TEST(CipherDictionaryStrings, LiteralsReadBackAsTheirCipheredValue) {
  auto document = documentWithKeys();
  int grown = 0;
  int escaped = 0;
  for (std::int32_t number = 1; number <= 300; ++number) {
    const std::string value = "value";
    const std::string head =
        std::to_string(number) + " 0 obj\n<< /Length 23 /T (" + value + ") >>\n";
    XrefEntry& row = putRow(*document, number, head + std::string(kData));
    cipherDictionaryStrings(*document, row);
    const std::string text = asString(row.bytes);
    SCOPED_TRACE(text);
    const Bytes expected = cipheredWith(*document, number, 0, asBytes(value));
    EXPECT_EQ(asString(tokenValue(row.bytes, head.find('('))), asString(expected));
    ASSERT_TRUE(text.ends_with(std::string(">>\n") + std::string(kData)));
    if (text.size() > head.size() + kData.size()) ++grown;
    if (text.find('\\') != std::string::npos) ++escaped;
  }
  EXPECT_GT(escaped, 0);
  EXPECT_GT(grown, 0);
}

TEST(CipherDictionaryStrings, RewritesWithinTheOldPlace) {
  struct Case {
    std::string_view dictionary;
    std::string_view value;  // decoded value of the one string
    std::size_t tokenSize;   // size of the new token (hex), the rest of the place is spaces
  };
  const Case cases[] = {
      {"<< /A <48656c6c6f> /Length 3 >>", "Hello", 12},
      {"<< /A <48 65 6C> /Length 3 >>", "Hel", 8},
      {"<< /A <414> /Length 3 >>", "A@", 6},  // one byte longer than before
      {"<< /A (a stream) /Length 3 >>", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dictionary);
    auto document = documentWithKeys();
    const std::string head = "5 0 obj\n" + std::string(c.dictionary);
    const std::string tail = "\nstream\nabc\nendstream\nendobj";
    XrefEntry& row = putRow(*document, 5, head + tail);
    cipherDictionaryStrings(*document, row);
    const std::string text = asString(row.bytes);
    ASSERT_TRUE(text.ends_with(tail));
    if (c.tokenSize == 0) {  // a literal: only check that its value is ciphered
      const Bytes expected = cipheredWith(*document, 5, 0, asBytes("a stream"));
      EXPECT_EQ(asString(tokenValue(row.bytes, head.find('('))), asString(expected));
      continue;
    }
    const std::string token = hexForm(cipheredWith(*document, 5, 0, asBytes(c.value)));
    const std::size_t open = head.find('<', 10);
    EXPECT_EQ(text.substr(open, token.size()), token);
    const std::size_t oldEnd = head.find('>', open) + 1;
    const std::size_t newEnd = open + token.size();
    EXPECT_EQ(text.substr(newEnd, oldEnd > newEnd ? oldEnd - newEnd : 0),
              std::string(oldEnd > newEnd ? oldEnd - newEnd : 0, ' '));
  }
}

TEST(CipherDictionaryStrings, EmptyStringsStayAsTheyAre) {
  auto document = documentWithKeys();
  const std::string text = "5 0 obj\n<< /A () /B <> /Length 3 >>\nstream\nabc\nendstream\nendobj";
  XrefEntry& row = putRow(*document, 5, text);
  cipherDictionaryStrings(*document, row);
  EXPECT_EQ(asString(row.bytes), text);
}

// A literal token of value with every byte as an octal escape: its text holds no word at all.
std::string octalLiteral(ByteView value) {
  std::string text = "(";
  for (const std::uint8_t byte : value) {
    const char digits[] = {'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)),
                           char('0' + (byte & 7)), 0};
    text += digits;
  }
  return text + ")";
}

// The loader ends an object at "endobj" or "%%EOF" followed by a space, CR, LF or NUL, inside
// strings too (the plain rule for damaged files). A deciphered value may hold such a word that
// the ciphered token's text did not: written back, its last byte is escaped where the byte that
// follows would complete the mark, and nowhere else.
TEST(CipherDictionaryStrings, LiteralsWrittenBackMakeNoObjectEnd) {
  struct Case {
    std::string_view value;
    std::string_view token;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"a(b %%EOF\nc", "(a\\(b %%EO\\106\nc)"},
      {"x endobj y", "(x endob\\152 y)"},
      {"endobj\0%%EOF\n"sv, "(endob\\152\0%%EO\\106\n)"sv},
      // No mark: what follows the word is the token's ")", a CR written as an escape, another byte.
      {"x endobj", "(x endobj)"},
      {"endobj\r", "(endobj\\r)"},
      {"%%EOF%%EOFx endobj/", "(%%EOF%%EOFx endobj/)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    auto document = documentWithKeys();
    const std::string token = octalLiteral(cipheredWith(*document, 5, 0, asBytes(c.value)));
    const std::string tail = " >>\nstream\nabc\nendstream\nendobj";
    XrefEntry& row = putRow(*document, 5, "5 0 obj\n<< /T " + token + tail);
    cipherDictionaryStrings(*document, row);
    const std::string padding(token.size() - c.token.size(), ' ');
    EXPECT_EQ(asString(row.bytes), "5 0 obj\n<< /T " + std::string(c.token) + padding + tail);
    EXPECT_EQ(asString(tokenValue(row.bytes, 14)), c.value);
  }
}

TEST(AppendCipheredString, AppendsHexOfTheCipheredValue) {
  auto document = documentWithKeys(16);
  XrefEntry& row = putRow(*document, 9, "9 0 obj null endobj", 2);
  Bytes output = {'x'};
  const Bytes value = {0x0A, 0xFF, 0x00};
  appendCipheredString(*document, value, output, row);
  std::string expected = "x";
  expected += hexForm(cipheredWith(*document, 9, 2, value));
  EXPECT_EQ(asString(output), expected);
  EXPECT_EQ(value, (Bytes{0x0A, 0xFF, 0x00}));
}

// Values of every length around the sixteen-byte blocks the hex form is written in, holding
// every byte value, come out as their digit pairs.
TEST(AppendCipheredString, HexFormHoldsEveryByteAtEveryLength) {
  auto document = documentWithKeys(16);
  XrefEntry& row = putRow(*document, 9, "9 0 obj null endobj", 2);
  for (const std::size_t length : {1, 15, 16, 17, 31, 32, 33, 47, 256, 300}) {
    SCOPED_TRACE(length);
    Bytes value(length);
    for (std::size_t i = 0; i < length; ++i) value[i] = std::uint8_t(i * 167 + length);
    Bytes output;
    appendCipheredString(*document, value, output, row);
    EXPECT_EQ(asString(output), hexForm(cipheredWith(*document, 9, 2, value)));
  }
}

}  // namespace
}  // namespace docseal
