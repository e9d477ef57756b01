#include "transform/object_walker.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "document/string_token.h"
#include "transform/document_rows.h"

namespace docseal {
namespace {

using testing::asString;
using testing::cipheredWith;
using testing::documentWithKeys;
using testing::putRow;

std::string repeated(char c, std::size_t count) { return std::string(count, c); }

// Object 4 written as prefix + data + suffix; the walker must cipher exactly `length` bytes
// from `skip` bytes into the data, and nothing else.
struct StreamCase {
  const char* name;
  std::string prefix;
  std::string data;
  std::string suffix;
  std::size_t skip;
  std::size_t length;
};

const std::string kData100 = repeated('x', 100);
const std::string kEnd = "endstream\nendobj";
const std::string kLfEnd = "\n" + kEnd;

std::vector<StreamCase> streamCases() {
  return {
      {"crlf, exact length", "4 0 obj\n<< /Length 100 >>\nstream\r\n", kData100, "\r\n" + kEnd, 0,
       100},
      {"lf, exact length", "4 0 obj\n<< /Length 100 >>\nstream\n", kData100, kLfEnd, 0, 100},
      {"no end of line", "4 0 obj\n<< /Length 100 >>\nstream\n", kData100, kEnd, 0, 100},
      {"length far below", "4 0 obj\n<< /Length 90 >>\nstream\r\n", kData100, "\r\n" + kEnd, 0,
       102},
      {"length far above", "4 0 obj\n<< /Length 150 >>\nstream\r\n", kData100, "\r\n" + kEnd, 0,
       102},
      {"length 1 above never reaches endstream", "4 0 obj\n<< /Length 102 >>\nstream\n", kData100,
       kLfEnd, 0, 101},
      {"length 2 above", "4 0 obj\n<< /Length 103 >>\nstream\n", kData100, kLfEnd, 0, 101},
      {"Length1 passed over", "4 0 obj\n<< /Length1 14 /Length 100 >>\nstream\n", kData100, kLfEnd,
       0, 100},
      {"negative length reads as magnitude", "4 0 obj\n<< /Length -100 >>\nstream\n", kData100,
       kLfEnd, 0, 100},
      {"decimal length", "4 0 obj\n<< /Length 100.0 >>\nstream\n", kData100, kLfEnd, 0, 100},
      {"indirect length", "4 0 obj\n<< /Length 7 0 R >>\nstream\n", kData100, kLfEnd, 0, 100},
      {"generation 2 is no reference", "4 0 obj\n<< /Length 7 2 R >>\nstream\n", kData100, kLfEnd,
       0, 101},
      {"reference on the next line", "4 0 obj\n<< /Length \n7 0 R >>\nstream\n", kData100, kLfEnd,
       0, 100},
      {"reference across lines", "4 0 obj\n<< /Length\n7\r\n0\nR >>\nstream\n", kData100, kLfEnd, 0,
       100},
      // Object 3 holds its number after a NUL: the number is read past it, as it was found.
      {"length object's number after a NUL", "4 0 obj\n<< /Length 3 0 R >>\nstream\n", kData100,
       kLfEnd, 0, 100},
      {"CR alone, data starting with LF", "4 0 obj\n<< /Length 99 >>\nstream\r",
       repeated('\n', 1) + repeated('x', 99), kLfEnd, 1, 99},
      // No usable length: readers take everything up to "endstream" (qpdf keeps the end of
      // line), so that is what is ciphered.
      {"no length", "4 0 obj\n<< /Filter /FlateDecode >>\nstream\n", kData100, kLfEnd, 0, 101},
      {"length 0", "4 0 obj\n<< /Length 0 >>\nstream\n", kData100, kLfEnd, 0, 101},
      {"empty stream, length 0", "4 0 obj\n<< /Length 0 >>\nstream\n", "", "\r\n" + kEnd, 0, 0},
      {"empty stream, indirect length 0", "4 0 obj\n<< /Length 8 0 R >>\nstream\n", "", kLfEnd, 0,
       0},
      {"empty stream, length not a number", "4 0 obj\n<< /Length /Foo >>\nstream\n", "", kLfEnd, 0,
       1},
      {"length after a tab", "4 0 obj\n<< /Length\t100 >>\nstream\n", kData100, kLfEnd, 0, 101},
      {"length not a number", "4 0 obj\n<< /Length /Foo >>\nstream\n", kData100, kLfEnd, 0, 101},
      {"reference to no row", "4 0 obj\n<< /Length 99 0 R >>\nstream\n", kData100, kLfEnd, 0, 101},
      {"reference to a huge number", "4 0 obj\n<< /Length 99999999999 0 R >>\nstream\n", kData100,
       kLfEnd, 0, 101},
      {"reference to an absent row", "4 0 obj\n<< /Length 6 0 R >>\nstream\n", kData100, kLfEnd, 0,
       101},
      {"reference to a row without a number", "4 0 obj\n<< /Length 5 0 R >>\nstream\n", kData100,
       kLfEnd, 0, 101},
      // The word "stream" in the data or the dictionary does not move the data start.
      {"data shows upstream", "4 0 obj\n<< /Length 33 >>\nstream\n",
       "BT (mainstream upstream) Tj ET\nxx", kLfEnd, 0, 33},
      {"data holds endstream", "4 0 obj\n<< /Length 40 >>\nstream\n",
       "1 0 obj<</Length 3>>stream\nabc\nendstream", kLfEnd, 0, 40},
      {"name holding stream", "4 0 obj\n<< /Type /Upstream /Length 100 >>\nstream\n", kData100,
       kLfEnd, 0, 100},
      {"string holding stream", "4 0 obj\n<< /Note (a stream) /Length 100 >>\nstream\n", kData100,
       kLfEnd, 0, 100},
      {"length inside a string is no key",
       "4 0 obj\n<< /Note (/Length 5 ) /Length 100 >>\nstream\n", kData100, kLfEnd, 0, 100},
      {"comment holding a bracket", "4 0 obj % (\n<< /Length 100 >>\nstream\n", kData100, kLfEnd, 0,
       100},
  };
}

TEST(CipherAllObjects, CiphersExactlyTheStreamData) {
  for (const StreamCase& c : streamCases()) {
    SCOPED_TRACE(c.name);
    auto document = documentWithKeys();
    putRow(*document, 4, c.prefix + c.data + c.suffix);
    putRow(*document, 5, "5 0 obj\n<< >>\nendobj");
    putRow(*document, 7, "7 0 obj\n100\nendobj");
    putRow(*document, 8, "8 0 obj 0 endobj");
    putRow(*document, 3, std::string("3 0 obj\r\0 100\nendobj", 20));
    const Bytes before = document->xref.entries[4].bytes;

    cipherAllObjects(*document);

    const Bytes& after = document->xref.entries[4].bytes;
    // (Strings of the dictionary are the string cipher's; see its tests. A ciphered literal
    // that needs escapes moves the data along.)
    const bool strings = c.prefix.find('(') != std::string::npos;
    if (!strings) {
      ASSERT_EQ(after.size(), before.size());
    }
    ASSERT_GE(after.size(), before.size());
    const std::size_t moved = after.size() - before.size();
    const std::size_t start = c.prefix.size() + c.skip;
    const Bytes expected = cipheredWith(*document, 4, 0, ByteView(before).subspan(start, c.length));
    if (!strings) {
      EXPECT_EQ(asString(ByteView(after).first(start)), asString(ByteView(before).first(start)));
    }
    EXPECT_EQ(asString(ByteView(after).subspan(start + moved, c.length)), asString(expected));
    EXPECT_EQ(asString(ByteView(after).subspan(start + moved + c.length)),
              asString(ByteView(before).subspan(start + c.length)));
  }
}

TEST(CipherAllObjects, SecondPassGivesEveryObjectBack) {
  auto document = documentWithKeys(16);
  const auto cases = streamCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const StreamCase& c = cases[i];
    putRow(*document, static_cast<std::int32_t>(10 + i), c.prefix + c.data + c.suffix);
  }
  putRow(*document, 5, "5 0 obj\n<< >>\nendobj");
  putRow(*document, 1, "1 0 obj\n<< /Title (Hello) /Ids [<AB><CD>] >>\nendobj");
  putRow(*document, 2,
         "2 0 obj\n<< /Length 5 /Name (in (the) dictionary) "
         ">>\nstream\r\nabcde\r\nendstream\r\nendobj",
         3);
  putRow(*document, 3, "3 0 obj\n[(endstream) <414>]\nendobj");
  putRow(*document, 7, "7 0 obj\n100\nendobj");
  const auto original = document->xref.entries;
  cipherAllObjects(*document);
  EXPECT_NE(asString(document->xref.entries[2].bytes), asString(original[2].bytes));
  cipherAllObjects(*document);
  for (std::size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE(i);
    // Text objects come back with their strings in hexadecimal form; streams come back whole.
    if (i >= 4) {
      EXPECT_EQ(asString(document->xref.entries[i].bytes), asString(original[i].bytes));
    }
  }
  // A literal string of a stream dictionary reads back as its value, wherever it now stands.
  const std::string streamObject = asString(document->xref.entries[2].bytes);
  EXPECT_NE(streamObject.find("<< /Length 5 /Name (in (the) dictionary)"), std::string::npos);
  EXPECT_TRUE(streamObject.ends_with(">>\nstream\r\nabcde\r\nendstream\r\nendobj"));
  EXPECT_EQ(asString(document->xref.entries[1].bytes),
            "1 0 obj\n<< /Title <48656C6C6F> /Ids [<AB><CD>] >>\nendobj");
  EXPECT_EQ(asString(document->xref.entries[3].bytes),
            "3 0 obj\n[<656E6473747265616D> <4140>]\nendobj");
}

TEST(CipherAllObjects, LeavesStreamWithoutKeywordAndEmptyRowsAlone) {
  auto document = documentWithKeys();
  putRow(*document, 1, "1 0 obj\n<< /A (a) >>endstream\nendobj");
  putRow(*document, 3, "3 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\nendobj");
  document->xref.entries[2].offset = 0;
  const auto original = document->xref.entries;
  cipherAllObjects(*document);
  EXPECT_EQ(asString(document->xref.entries[1].bytes), asString(original[1].bytes));
  EXPECT_TRUE(document->xref.entries[2].bytes.empty());
  EXPECT_NE(asString(document->xref.entries[3].bytes), asString(original[3].bytes));
}

TEST(CipherAllObjects, EndstreamInsideAStringIsNoStream) {
  // Also where a string holds a whole stream's text: a dictionary that ends the object has no
  // data.
  for (const std::string value :
       {"and endstream too", "a << /Length 3 >>\nstream\nabc\nendstream"}) {
    SCOPED_TRACE(value);
    auto document = documentWithKeys();
    putRow(*document, 6, "6 0 obj\n<< /Subject (" + value + ") >>\nendobj");
    cipherAllObjects(*document);
    const Bytes ciphered = cipheredWith(*document, 6, 0, asBytes(value));
    EXPECT_EQ(asString(document->xref.entries[6].bytes),
              "6 0 obj\n<< /Subject " + testing::hexForm(ciphered) + " >>\nendobj");
  }
}

// A keyword followed by no end of line gets one; after a lone CR, an LF goes in only where the
// ciphered data begins with one that would complete the end of line. Either way the data reads
// back whole; elsewhere nothing moves.
TEST(CipherAllObjects, SettlesAnEndOfLineThatCipheredDataWouldComplete) {
  for (const std::string eol : {"", "\r"}) {
    SCOPED_TRACE(eol.size());
    int settled = 0;
    for (std::int32_t number = 1; number <= 600; ++number) {
      auto document = documentWithKeys();
      const std::string head = std::to_string(number) + " 0 obj\n<< >>\nstream" + eol;
      const std::string data = "QQQQ";
      putRow(*document, number, head + data + "endstream\nendobj");
      cipherAllObjects(*document);
      const std::string ciphered = asString(cipheredWith(*document, number, 0, asBytes(data)));
      // A bare keyword always gets its end of line; a lone CR only where the data would
      // complete it.
      const bool ambiguous = eol.empty() || ciphered[0] == '\n';
      const std::string expected = head + (ambiguous ? "\n" : "") + ciphered + "endstream\nendobj";
      ASSERT_EQ(asString(document->xref.entries[number].bytes), expected);
      cipherAllObjects(*document);
      EXPECT_EQ(asString(document->xref.entries[number].bytes),
                head + (ambiguous ? "\n" : "") + data + "endstream\nendobj");
      settled += ambiguous ? 1 : 0;
    }
    EXPECT_GT(settled, 0);
  }
}

// Blanks between the keyword and its end of line, or no end of line: the data begins where
// readers begin it, and the output has a plain LF there.
TEST(CipherAllObjects, WritesAProperEndOfLineAfterTheKeyword) {
  const std::pair<std::string, std::string> gaps[] = {
      {"", "\n"},    {" ", "\n"},  {"\t", "\n"},     {"  \r\n", "\n"},
      {" \n", "\n"}, {"\n", "\n"}, {"\r\n", "\r\n"}, {"\t \r", "\n"},
  };
  const std::string data = "BT (x) Tj ET";
  for (const auto& [gap, written] : gaps) {
    SCOPED_TRACE(testing::hexForm(asBytes(gap)));
    auto document = documentWithKeys();
    const std::string head = "4 0 obj\n<< /Length 12 >>\nstream";
    putRow(*document, 4, head + gap + data + "\nendstream\nendobj");
    cipherAllObjects(*document);
    const std::string ciphered = asString(cipheredWith(*document, 4, 0, asBytes(data)));
    EXPECT_EQ(asString(document->xref.entries[4].bytes),
              head + written + ciphered + "\nendstream\nendobj");
    cipherAllObjects(*document);
    EXPECT_EQ(asString(document->xref.entries[4].bytes),
              head + written + data + "\nendstream\nendobj");
  }
}

// A /Length 1 or 2 short with no end of line before "endstream": whether the last bytes are
// data is decided from the bytes before the pass, the same way on the way back. Data whose
// last byte is not white space is ciphered whole and its /Length then says so. A reference
// written with "obj" is never written over, so it cannot say so: with it the whole data is
// ciphered, white space or not.
TEST(CipherAllObjects, ShortLengthIsDecidedTheSameWayBothWays) {
  for (const int shortBy : {1, 2}) {
    for (int last = 0; last < 256; ++last) {
      SCOPED_TRACE(std::to_string(shortBy) + " " + std::to_string(last));
      const std::string data = std::string("q Q ") + static_cast<char>(last);
      const bool blank = isPdfWhiteSpace(static_cast<std::uint8_t>(last));
      const std::pair<std::string, bool> lengths[] = {
          {std::to_string(5 - shortBy), true}, {"9 0 R", true}, {"9 0 obj", false}};
      for (const auto& [length, settles] : lengths) {
        SCOPED_TRACE(length);
        auto document = documentWithKeys();
        putRow(*document, 9, "9 0 obj " + std::to_string(5 - shortBy) + " endobj");
        const std::string object =
            "4 0 obj\n<< /Length " + length + " >>\nstream\n" + data + "endstream\nendobj";
        putRow(*document, 4, object);
        cipherAllObjects(*document);
        const std::size_t ciphered = blank && settles ? data.size() - shortBy : data.size();
        const std::string expected =
            "4 0 obj\n<< /Length " + (blank || !settles ? length : std::string("5")) +
            " >>\nstream\n" +
            asString(cipheredWith(*document, 4, 0, asBytes(data.substr(0, ciphered)))) +
            data.substr(ciphered) + "endstream\nendobj";
        ASSERT_EQ(asString(document->xref.entries[4].bytes), expected);
        cipherAllObjects(*document);
        const std::string back = asString(document->xref.entries[4].bytes);
        ASSERT_EQ(back.substr(back.find("stream\n") + 7, data.size()), data);
      }
    }
  }
}

// A dictionary that cannot be delimited (">>" followed by no keyword) ends its region at the
// first "stream"; the /Length may stand after that word, before the keyword the plain rule
// takes. Written shorter (or longer) there, the length moves nothing of the region: every
// string in it is ciphered on the way in as on the way back, whatever the length's text.
TEST(CipherAllObjects, LengthAfterTheDictionaryRegionLeavesItsStringsCiphered) {
  const std::string data = "0 0 m S";  // 7 bytes, the last two no white space
  for (const std::string length : {"5", "00000000000000000005", "5+++++++++++++++++++"}) {
    SCOPED_TRACE(length);
    const std::string head = "4 0 obj\n<< /A (x) /B <4142> >> x\nstream\n/Length ";
    auto document = documentWithKeys();
    putRow(*document, 4, head + length + "\nstream\n" + data + "endstream\nendobj");
    cipherAllObjects(*document);
    const std::string sealed = asString(document->xref.entries[4].bytes);
    EXPECT_EQ(sealed.find("(x)"), std::string::npos) << sealed;
    EXPECT_EQ(sealed.find("<4142>"), std::string::npos) << sealed;
    EXPECT_NE(sealed.find("/Length 7\nstream\n"), std::string::npos) << sealed;
    cipherAllObjects(*document);
    // The strings take their old room, padded with spaces where their ciphered form was longer.
    const std::string back = asString(document->xref.entries[4].bytes);
    const std::string rest = "/B <4142> >> x\nstream\n/Length 7\nstream\n" + data + kEnd;
    EXPECT_TRUE(back.starts_with("4 0 obj\n<< /A (x)")) << back;
    EXPECT_TRUE(back.ends_with(rest)) << back;
  }
}

// "endstream" misspelt: the /Length still makes the object a stream, whose data is ciphered
// whole and whose text strings are never ciphered one by one.
TEST(CipherAllObjects, StreamWithAMisspeltEndKeywordIsStillAStream) {
  const std::string data = "BT (Hello) Tj ET";
  const std::string head = "4 0 obj\n<< /Length 16 /N (n) >>\nstream\n";
  // The tail after the data, and how much of it is ciphered with the data: everything up to
  // "endobj", as readers that recover the length read it, but the end of line before it.
  const std::pair<std::string, std::size_t> tails[] = {
      {"\nendstrem\nendobj", 10}, {"\nendobj", 0}, {"endstreamendobj", 0}};
  for (const auto& [tail, withData] : tails) {
    SCOPED_TRACE(tail);
    auto document = documentWithKeys();
    putRow(*document, 4, head + data + tail);
    cipherAllObjects(*document);
    const std::string after = asString(document->xref.entries[4].bytes);
    const std::string ciphered = data + tail.substr(0, withData);
    EXPECT_EQ(after.substr(head.size()),
              asString(cipheredWith(*document, 4, 0, asBytes(ciphered))) + tail.substr(withData));
    EXPECT_EQ(after.find("(n)"), std::string::npos);  // the dictionary's string is ciphered
    cipherAllObjects(*document);
    EXPECT_EQ(asString(document->xref.entries[4].bytes), head + data + tail);
  }
  // A /Length 1 short of data that does not end in white space: the whole data is ciphered and
  // the entry says so, or the next pass could take a ciphered last byte for white space.
  {
    auto document = documentWithKeys();
    putRow(*document, 4, "4 0 obj\n<< /Length 1 >>\nstream\r\nxyendobj");
    cipherAllObjects(*document);
    EXPECT_NE(asString(document->xref.entries[4].bytes).find("/Length 2 >>"), std::string::npos);
  }
  // A /Length that reaches past the object's end: still a stream, all of whose data is
  // ciphered. Taken for text, its strings would grow in hexadecimal form until the length fitted,
  // and the next pass would take it for a stream.
  // So does a /Length of 0, which decryption writes for AES data that was empty.
  for (const std::string length : {"20", "0"}) {
    auto document = documentWithKeys();
    const std::string stream =
        "4 0 obj\n<< /Length " + length + " >>\nstream\n(aaaaaaaaaa)\nendobj";
    putRow(*document, 4, stream);
    cipherAllObjects(*document);
    EXPECT_EQ(asString(document->xref.entries[4].bytes).find("<6161"), std::string::npos);
    cipherAllObjects(*document);
    EXPECT_EQ(asString(document->xref.entries[4].bytes), stream);
  }
}

// Whether an object is a stream found by its /Length is never read from inside a string,
// which a pass writes anew: an "R" or "obj" in a string makes no reference, and a length object's
// number is taken neither from a string right after "obj" nor after an "obj" that is not its
// header's (one inside a string or after stream data). Two passes give each object back.
TEST(CipherAllObjects, StreamOrTextIsNotDecidedInsideStrings) {
  struct Case {
    std::string stream;        // object 4
    std::int32_t number;       // the length object, before or after it
    std::string lengthObject;  // none when empty
    std::string back;          // object 4 after two passes
  };
  const std::string direct = "4 0 obj\n<< /Length 3 0(R) >>\nstream\nBT (x) ET\nendobj";
  const std::string directObj = "4 0 obj\n<< /Length 3 0(obj) >>\nstream\nBT (x) ET\nendobj";
  const std::string headerInString = "4 0 obj<</Length 5 0 obj>>streamm\nendobj";
  const Case cases[] = {
      {direct, 3, "", direct},
      {directObj, 3, "", directObj},
      {"4 0 obj\n<< /Length 3 0 R >>\nstream\nBT (case) Tj ET\nendobj", 3, "3 0 obj(l)\nendobj",
       "4 0 obj\n<< /Length 3 0 R >>\nstream\nBT <63617365> Tj ET\nendobj"},
      {headerInString, 5, "<obj\n2endobj", headerInString},
      {"4 0 obj\n<< /Length 5 0 R >>\nstream\nBT 0u20\nendobj", 5,
       "pstream) < />STj ET\nendstream\n/XRefStm 0 obj\n20\nendobj",
       "4 0 obj\n<< /Length 5 0 R >>\nstream\nBT 0u20\nendobj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    auto document = documentWithKeys();
    if (!c.lengthObject.empty()) putRow(*document, c.number, c.lengthObject);
    putRow(*document, 4, c.stream);
    cipherAllObjects(*document);
    cipherAllObjects(*document);
    EXPECT_EQ(asString(document->xref.entries[4].bytes), c.back);
  }
}

// The length object comes after the stream and holds a string, so the pass rewrites it: the
// stream's /Length is made direct, and the second pass finds the same range.
TEST(CipherAllObjects, StreamWithoutEndKeywordKeepsItsRangeWhenItsLengthObjectChanges) {
  const std::string stream =
      "4 0 obj\n<< /Length 5 0 R >>\nstream\nBT (Hello) Tj ET\nendstrem\nendobj";
  auto document = documentWithKeys();
  putRow(*document, 4, stream);
  putRow(*document, 5, "5 0 obj\n16 (x)\nendobj");
  cipherAllObjects(*document);
  EXPECT_NE(asString(document->xref.entries[4].bytes).find("/Length 16 >>"), std::string::npos);
  cipherAllObjects(*document);
  EXPECT_EQ(asString(document->xref.entries[4].bytes),
            "4 0 obj\n<< /Length 16 >>\nstream\nBT (Hello) Tj ET\nendstrem\nendobj");
}

// A dictionary that cannot be delimited: the plain rule takes the "stream" in its string for the
// keyword. Whether the dictionary closes is not read from the data after it, which the pass
// ciphers: data that would close every string leaves the layout as it was.
TEST(ExamineObject, LayoutByThePlainRuleDoesNotTurnOnTheData) {
  const std::string head = "1 0 obj\n<< /P (stream)";
  const std::string tail = "\nendstream\ne >>\nendobj";
  const ObjectLayout open = examineObject(asBytes(head + "(0 (1 (2 x" + tail));
  const ObjectLayout closed = examineObject(asBytes(head + ")))) x...." + tail));
  EXPECT_EQ(open.shape, ObjectShape::stream);
  EXPECT_EQ(closed.shape, ObjectShape::stream);
  EXPECT_EQ(closed.stream.keyword, open.stream.keyword);
  EXPECT_EQ(closed.stream.dataStart, open.stream.dataStart);
  EXPECT_EQ(closed.stream.endKeyword, open.stream.endKeyword);
}

// Text only with the plain rule's data as blanks, but not as it stands: left alone, since the
// hexadecimal rewrite of a text object would take the "stream" out of its string.
TEST(ExamineObject, TextOnlyWithTheDataAsBlanksIsLeftAlone) {
  const ObjectLayout layout = examineObject(
      asBytes("4 0 obj\n<< /S (and endstream too) obj>>\nendoendstream too) obj>>\nendobj"));
  EXPECT_EQ(layout.shape, ObjectShape::opaque);
}

// Text as it stands and with the plain rule's data as blanks, but that rule's keyword stands in
// a string. Once the strings are written anew it would be the "stream" in the comment, and the
// comment would then run over the blanks to the end: the next pass would take the rest for
// data. Left alone, the object comes back as it was.
TEST(ExamineObject, TextThatItsRewrittenStringsWouldTurnIsLeftAlone) {
  const std::string object =
      "4 0 obj\n<< /A % endstream x\r/S (upstream) >\nendstream ) >>\nendobj";
  EXPECT_EQ(examineObject(asBytes(object)).shape, ObjectShape::opaque);
  auto document = documentWithKeys();
  putRow(*document, 4, object);
  cipherAllObjects(*document);
  cipherAllObjects(*document);
  EXPECT_EQ(asString(document->xref.entries[4].bytes), object);
}

// A keyword found by the plain rule inside a comment that runs on past it: the LF the pass puts
// after a keyword without an end of line would end the comment, the dictionary would then close
// and the next pass would read the object as text. Such an object is left alone; a keyword
// outside a comment still gets its LF.
TEST(ExamineObject, StreamThatAnEndOfLineAfterItsKeywordWouldTurnIsLeftAlone) {
  struct Case {
    std::string_view object;
    ObjectShape shape;
  };
  const Case cases[] = {
      {"1 0 obj<</Type/Catalog/Pages %streamendstream>>endobj", ObjectShape::opaque},
      {"4 0 obj\n<< /A %stream \tq Q endstream >>\nendobj", ObjectShape::opaque},
      {"4 0 obj\n<< /A %stream\nq Q\nendstream >>\nendobj", ObjectShape::text},
      {"4 0 obj\n<< /Length 3 >>streamq Q\nendstream\nendobj", ObjectShape::stream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(examineObject(asBytes(c.object)).shape, c.shape);
    auto document = documentWithKeys();
    putRow(*document, 4, c.object);
    cipherAllObjects(*document);
    cipherAllObjects(*document);
    const std::string back = asString(document->xref.entries[4].bytes);
    if (c.shape == ObjectShape::stream) {
      EXPECT_EQ(back, "4 0 obj\n<< /Length 3 >>stream\nq Q\nendstream\nendobj");
    } else {
      EXPECT_EQ(back, c.object);
    }
  }
}

TEST(ReadLengthNumber, ReadsAsTheFormatDoes) {
  struct Case {
    std::string_view text;
    std::int32_t value;
  };
  const Case cases[] = {{"100", 100},     {" \r\n\t42 0 R", 42},
                        {"-100", 100},    {"100.0", 100},
                        {".5", 0},        {"-x", 0},
                        {"+5", 0},        {"/Foo", 0},
                        {"[1]", 0},       {"", 0},
                        {"4294967297", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readLengthNumber(asBytes(c.text)), c.value);
  }
}

TEST(SkipBlanks, StopsAtTheFirstOtherByte) {
  EXPECT_EQ(skipBlanks(asBytes(" \r\n\tx"), 0), 4u);
  EXPECT_EQ(skipBlanks(asBytes("  \f"), 0), 2u);
  EXPECT_EQ(skipBlanks(asBytes("   "), 1), 3u);
}

}  // namespace
}  // namespace docseal
