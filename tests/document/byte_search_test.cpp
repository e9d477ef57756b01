#include "document/byte_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace docseal {
namespace {

constexpr auto kNone = std::nullopt;

struct SearchCase {
  std::string_view range;
  std::string_view key;
  std::optional<std::size_t> first;
  std::optional<std::size_t> last;
};

TEST(ByteSearch, FindFirstAndLastStayInsideTheRange) {
  const SearchCase cases[] = {
      {"%%EOF", "%%EOF", 0, 0},                    // just fits
      {"%%EO", "%%EOF", kNone, kNone},             // one byte too short
      {"a%%EOFb%%EOF", "%%EOF", 1, 7},             // two occurrences
      {"xx%%EO", "%%EOF", kNone, kNone},           // partly outside
      {"aaa", "aa", 0, 1},                         // overlapping candidates
      {std::string_view("\0k\0k", 4), "k", 1, 3},  // zero bytes are ordinary
      {"", "k", kNone, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range));
    EXPECT_EQ(findFirst(asBytes(c.range), c.key), c.first);
    EXPECT_EQ(findLast(asBytes(c.range), c.key), c.last);
  }
}

TEST(ByteSearch, FindFirstAndLastAreThePlainSearchWhereverTheKeyStands) {
  // Near misses all around (same first byte, same last byte, one byte short), the key put at
  // every place of a text that is then cut at every length: the searches pass over the text
  // in blocks (from the start, or from the end), and the key may stand in one, across two, or
  // in the bytes left over.
  const std::string_view misses = "/Lengt h/Lenh /Lengt/LengtH /ength ";
  for (const std::string_view key :
       {std::string_view("/Length"), std::string_view("/L"), std::string_view("h")}) {
    for (std::size_t place = 0; place <= 48; ++place) {
      std::string text;
      while (text.size() < 72) text += misses;
      text.replace(place, key.size(), key);
      for (std::size_t size = 0; size <= text.size(); ++size) {
        const std::string_view range = std::string_view(text).substr(0, size);
        const std::size_t plain = range.find(key);
        const std::optional<std::size_t> expected =
            plain == std::string_view::npos ? std::nullopt : std::optional(plain);
        ASSERT_EQ(findFirst(asBytes(range), key), expected)
            << key << " at " << place << " in " << size << " bytes";
        const std::size_t plainLast = range.rfind(key);
        ASSERT_EQ(findLast(asBytes(range), key),
                  plainLast == std::string_view::npos ? std::nullopt : std::optional(plainLast))
            << "last " << key << " at " << place << " in " << size << " bytes";
      }
    }
  }
}

struct KeyCase {
  std::string_view bytes;
  std::string_view key;
  std::optional<std::size_t> value;
};

TEST(ByteSearch, FindKeyNeedsADelimiterAfterTheKey) {
  const KeyCase cases[] = {
      {"/Length 123", "/Length", 8},
      {"/Length1 14 /Length 20", "/Length", 20},  // the first occurrence is rejected
      {"<</Length", "/Length", kNone},            // ends the content
      {"/Length\t5", "/Length", kNone},           // a tab is no delimiter
      {"/Length\t5 /Length 6", "/Length", 18},
      {"/O<ab>", "/O", 3},
      {"/O(x)", "/O", 3},
      {"/Filter/Standard", "/Filter", 8},
      {"/ID[<01>]", "/ID", 4},
      {"/Size\r\n4", "/Size", 6},
      {"/R 3", "", kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    EXPECT_EQ(findKey(asBytes(c.bytes), c.key), c.value);
  }
}

TEST(ByteSearch, FindKeyOnABufferThatWasNeverLoadedGivesNone) {
  ObjectBuffer buffer;
  buffer.bytes = {'/', 'R', ' ', '2'};
  EXPECT_EQ(findKey(buffer, "/R"), kNone);
  buffer.notLoaded = false;
  EXPECT_EQ(findKey(buffer, "/R"), 3u);
}

TEST(ByteSearch, IsReferenceReadsNumberGenerationAndRorObj) {
  const std::pair<std::string_view, bool> cases[] = {
      {"7 0 R", true},
      {"12 1 obj", true},
      {" 7  0 R", true},
      {"0 R", false},
      {"7 2 R", false},
      {"7 10 R", false},
      {"7 0 ", false},
      {"7 0 ob", false},
      {"123 >>", false},
      {"", false},
      // Any white space separates the tokens (ISO 32000-1, 7.2.3).
      {"7\n0\nR", true},
      {"\r\n7\r\n1\r\nobj", true},
      {"7\t0\f R", true},
      {"7\n10\nR", false},
      {"7\n0\n", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(isReference(asBytes(text)), expected);
    EXPECT_EQ(referenceEnd(asBytes(text)).has_value(), expected);
  }
}

}  // namespace
}  // namespace docseal
