#include "security/password_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "document/bytes.h"
#include "security/unicode_nfkc.h"

namespace docseal {
namespace {

ByteView bytesOf(std::string_view text) { return asBytes(text); }

std::string textOf(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(PasswordText, Utf8Validity) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"p\xC3\xA4sswort", true},
      {"\xE2\x82\xAC"
       "uro",
       true},
      {"\xF0\x9F\x94\x91", true},   // U+1F511
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xE4sswort", false},        // Latin-1
      {"\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(isValidUtf8(bytesOf(c.text)), c.valid);
  }
  EXPECT_FALSE(isNonAsciiUtf8(bytesOf("ascii")));
  EXPECT_TRUE(isNonAsciiUtf8(bytesOf("\xC3\xA4")));
  EXPECT_FALSE(isNonAsciiUtf8(bytesOf("\xE4")));
}

TEST(PasswordText, PdfDocEncoding) {
  struct Case {
    std::string_view utf8;
    std::optional<std::string_view> pdfDoc;
  };
  const Case cases[] = {
      {"owner", "owner"},
      {"p\xC3\xA4ssw\xC3\xB6rd", "p\xE4ssw\xF6rd"},
      {"\xE2\x82\xAC"
       "uro",
       "\xA0uro"},                                               // the euro sign is 0xA0
      {"\xE2\x80\xA2\xE2\x80\x94\xEF\xAC\x81", "\x80\x84\x93"},  // bullet, em dash, fi
      {"\xC5\x81\xC5\xBE\xCB\x98", "\x95\x9E\x18"},              // Lslash, zcaron, breve
      {"\xC3\xBF", "\xFF"},
      {"\xC2\xA0", std::nullopt},  // U+00A0 has no byte: 0xA0 is the euro sign
      {"\xC2\xAD", std::nullopt},  // the soft hyphen's byte is undefined
      {"\x7F", std::nullopt},
      {"\xE4\xB8\xAD", std::nullopt},  // a CJK character
      {"\xE4", std::nullopt},          // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.utf8));
    const auto converted = utf8ToPdfDocEncoding(bytesOf(c.utf8));
    ASSERT_EQ(converted.has_value(), c.pdfDoc.has_value());
    if (converted) {
      EXPECT_EQ(textOf(*converted), *c.pdfDoc);
    }
  }
}

TEST(PasswordText, Windows1252) {
  EXPECT_EQ(textOf(windows1252ToUtf8(bytesOf("p\xE4sswort"))), "p\xC3\xA4sswort");
  EXPECT_EQ(textOf(windows1252ToUtf8(bytesOf("\x80uro \x99"))),
            "\xE2\x82\xAC"
            "uro \xE2\x84\xA2");
  EXPECT_EQ(textOf(windows1252ToUtf8(bytesOf("\x81"))), "\xC2\x81");  // undefined: the C1 control
}

TEST(PasswordText, SaslPrepFollowsTheExamplesOfRfc4013) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> output;
  };
  const Case cases[] = {
      {"I\xC2\xADX", "IX"},  // soft hyphen mapped to nothing
      {"user", "user"},
      {"USER", "USER"},
      {"\xC2\xAA", "a"},               // NFKC
      {"\xE2\x85\xA8", "IX"},          // ROMAN NUMERAL NINE
      {"\x07", std::nullopt},          // a control
      {"\xD8\xA7\x31", std::nullopt},  // bidi: ends in a digit
      {"\xD8\xA7\x31\xD8\xA8", "\xD8\xA7\x31\xD8\xA8"},
      {"a\xC2\xA0"
       "b",
       "a b"},                                                   // no-break space mapped to a space
      {"e\xCC\x81", "\xC3\xA9"},                                 // composed
      {"\xEF\xAC\x81x", "fix"},                                  // ligature decomposed
      {"\xEF\xBD\xB1", "\xE3\x82\xA2"},                          // halfwidth katakana
      {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "\xEA\xB0\x81"},  // Hangul jamo composed
      {"a\xCC\xA8\xCC\x81", "\xC4\x85\xCC\x81"},                 // ogonek composes, acute stays
      {"\xEE\x80\x80", std::nullopt},                            // private use
      {"\xEF\xBF\xBE", std::nullopt},                            // a non-character
      {"\xE4", std::nullopt},                                    // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    const auto prepared = saslPrep(c.input);
    ASSERT_EQ(prepared.has_value(), c.output.has_value()) << prepared.value_or("");
    if (prepared) {
      EXPECT_EQ(*prepared, *c.output);
    }
  }
}

// Our normalization against Python's copy of the Unicode 3.2 database, character by character
// over every code point of the first three planes, and over a few sequences that compose.
TEST(PasswordText, NfkcAgreesWithPythonsUnicode32Database) {
  const char* script =
      "import unicodedata as u\n"
      "d = u.ucd_3_2_0\n"
      "cases = [chr(c) for c in range(0x30000) if not 0xD800 <= c <= 0xDFFF]\n"
      "cases += ['e\\u0301\\u0327', '\\u1100\\u1161\\u11a8', 'a\\u0328\\u0301', "
      "'\\u0387\\u0301', '\\u0f73\\u0f72']\n"
      "for s in cases:\n"
      "  print(' '.join('%x' % ord(c) for c in s), ':', ' '.join('%x' % ord(c) for c in "
      "d.normalize('NFKC', s)))\n";
  std::FILE* pipe =
      popen(("/usr/bin/python3 -c \"" + std::string(script) + "\" 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) GTEST_SKIP() << "no /usr/bin/python3";
  std::string output;
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    output.append(chunk, got);
  if (pclose(pipe) != 0 || output.empty())
    GTEST_SKIP() << "/usr/bin/python3 could not run the oracle";
  std::istringstream lines(output);
  std::size_t checked = 0;
  std::size_t mismatches = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':');
    auto parse = [](const std::string& text) {
      std::u32string out;
      std::istringstream in(text);
      for (std::string word; in >> word;)
        out += static_cast<char32_t>(std::stoul(word, nullptr, 16));
      return out;
    };
    const std::u32string input = parse(line.substr(0, colon));
    const std::u32string expected = parse(line.substr(colon + 1));
    ++checked;
    if (nfkc(input) != expected && ++mismatches <= 5) ADD_FAILURE() << "NFKC differs for " << line;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GT(checked, 190000u);
}

TEST(PasswordText, RevisionSixPasswordBytes) {
  EXPECT_EQ(textOf(utf8PasswordBytes(bytesOf("p\xC3\xA4ss"))), "p\xC3\xA4ss");
  // Not UTF-8: read as Windows-1252.
  EXPECT_EQ(textOf(utf8PasswordBytes(bytesOf("p\xE4ss\x80"))), "p\xC3\xA4ss\xE2\x82\xAC");
  // SASLprep refuses a control: the UTF-8 is kept as it is.
  EXPECT_EQ(textOf(utf8PasswordBytes(bytesOf("a\tb"))), "a\tb");
  EXPECT_EQ(textOf(utf8PasswordBytes(bytesOf("\xE2\x85\xA8"))), "IX");
  // Without SASLprep the ligature stays; Windows-1252 is still converted.
  EXPECT_EQ(textOf(typedUtf8PasswordBytes(bytesOf("\xEF\xAC\x81le"))), "\xEF\xAC\x81le");
  EXPECT_EQ(textOf(typedUtf8PasswordBytes(bytesOf("\x80"))), "\xE2\x82\xAC");
  EXPECT_EQ(typedUtf8PasswordBytes(bytesOf(std::string(200, 'y'))).size(), 127u);
  const std::string longText(200, 'x');
  EXPECT_EQ(utf8PasswordBytes(bytesOf(longText)).size(), 127u);
}

TEST(PasswordText, AsciiPasswordBytesAreWhatSaslPrepMakesOfThem) {
  // Every ASCII byte alone, between letters, and in a text longer than the cut: the bytes are
  // SASLprep's output, or the text itself where SASLprep refuses it (the controls).
  for (int byte = 0; byte < 0x80; ++byte) {
    const char c = static_cast<char>(byte);
    const char between[] = {'a', c, 'Z'};
    std::string longText(130, c);
    longText.append("tail");
    for (const std::string& text : {std::string(1, c), std::string(between, 3), longText}) {
      const std::optional<std::string> prepared = saslPrep(text);
      std::string expected = prepared ? *prepared : text;
      expected.resize(std::min<std::size_t>(expected.size(), 127));
      EXPECT_EQ(textOf(utf8PasswordBytes(bytesOf(text))), expected) << "byte " << byte;
    }
  }
  EXPECT_TRUE(utf8PasswordBytes({}).empty());
}

}  // namespace
}  // namespace docseal
