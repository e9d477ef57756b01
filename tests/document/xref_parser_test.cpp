#include "document/xref_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "document/open_document.h"
#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::PdfBuilder;
using testing::TempDir;
using testing::XrefRow;

// Parses the chain of a file as openDocument does, stopping after parseXref.
struct Parsed {
  TempDir dir;
  std::unique_ptr<PdfDocument> document = std::make_unique<PdfDocument>();
  std::int32_t rows = 0;
  const XrefTable& table() const { return document->xref; }
  const XrefEntry& row(std::size_t i) const { return document->xref.entries.at(i); }
};

std::unique_ptr<Parsed> parse(const std::string& pdf) {
  auto parsed = std::make_unique<Parsed>();
  PdfDocument& document = *parsed->document;
  EXPECT_TRUE(openInput(document.input, parsed->dir.write("x.pdf", pdf).c_str()));
  if (checkHeaderAndTail(document) == 1) parsed->rows = parseXref(document);
  return parsed;
}

PdfBuilder twoObjects() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  return b;
}

TEST(ReadLine, EndsAtOneLineEndOfAnyKind) {
  struct Case {
    std::string_view text;
    std::string_view line;
    std::int64_t next;
  };
  const Case cases[] = {{"ab\r\ncd", "ab", 4}, {"ab\n\rcd", "ab", 4},  {"ab\r\rcd", "ab", 4},
                        {"ab\n\ncd", "ab", 4}, {"ab\ncd", "ab", 3},    {"ab", "ab", 2},
                        {"\ncd", "", 1},       {"abcdef\n", "abcd", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    TempDir dir;
    InputStream stream;
    ASSERT_TRUE(openInput(stream, dir.write("l", c.text).c_str()));
    std::uint8_t buffer[5] = {9, 9, 9, 9, 9};
    const auto stored = readLine(std::span<std::uint8_t>(buffer, 4), stream);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), std::size_t(stored)), c.line);
    EXPECT_EQ(buffer[stored < 4 ? stored : 3], stored < 4 ? 0 : buffer[3]);  // zero-filled
    EXPECT_EQ(tellInput(stream), c.next);  // a long line's extra byte is dropped
    closeInput(stream);
  }
}

TEST(XrefParser, OneSectionFillsRowsAndTrailerValues) {
  PdfBuilder b = twoObjects();
  b.xref();
  b.trailer("/Size 5 /Root 1 0 R /Info 2 0 R /ID [<00FF> <11>]");
  const auto parsed = parse(b.finish());
  EXPECT_EQ(parsed->rows, 5);  // /Size beyond the entries: the rest stay absent
  EXPECT_EQ(parsed->row(0).offset, 0);
  EXPECT_EQ(parsed->row(0).type, 'f');
  EXPECT_EQ(parsed->row(1).offset, b.objectOffset(1));
  EXPECT_EQ(parsed->row(2).number, 2);
  EXPECT_EQ(parsed->row(3).offset, -1);
  EXPECT_EQ(parsed->table().rootObject, 1);
  EXPECT_EQ(parsed->table().infoObject, 2);
  EXPECT_EQ(parsed->table().trailerId, (Bytes{0x00, 0xFF}));
  EXPECT_FALSE(parsed->table().encrypted);
}

TEST(XrefParser, NewerSectionsWinAndOlderTrailersFillTheGaps) {
  PdfBuilder b = twoObjects();
  b.object(3, "(old three)");
  b.object(4, "(four)");
  b.xref();
  b.trailer("/Size 5 /Root 1 0 R /Info 7 0 R");
  b.finish();
  b.object(3, "(new three)");
  b.xrefSection(
      {{3, {{b.objectOffset(3), 0, 'n'}, {0, 1, 'f'}}}, {6, {{b.objectOffset(1), 0, 'n'}}}});
  b.trailer("/Size 5 /Info 12 0 R" + b.prevTrailerKey());
  const auto parsed = parse(b.finish());
  EXPECT_EQ(parsed->rows, 7);  // the subsection 6 1 grows the table
  EXPECT_EQ(parsed->row(3).offset, b.objectOffset(3));
  EXPECT_EQ(parsed->row(4).offset, 0);  // a newer free row hides the older in-use one
  EXPECT_EQ(parsed->row(4).type, 'f');
  EXPECT_EQ(parsed->table().infoObject, 12);
  EXPECT_EQ(parsed->table().rootObject, 1);
}

TEST(XrefParser, TrailerKeysAndTheirValues) {
  struct Case {
    std::string_view keys;
    bool encrypted;
    std::int32_t encryptObject;
    std::string_view id;
    std::int32_t root;
  };
  const Case cases[] = {
      {"/Size 3 /Root 1 0 R /Encrypt null", false, -1, "", 1},
      {"/Size 3 /Root 1 0 R /Encrypt 9 0 R", true, 9, "", 1},
      {"/Size 3 /Root 1 0 R /ID[(ab)(cd)]", false, -1, "ab", 1},
      {"/Size 3 /Root 1 0 R /ID\r\n[ <6162> ]", false, -1, "ab", 1},
      {"/Size 3 /Root\t1 0 R", false, -1, "", 0},                         // a tab: not found
      {"/Size 3 /Info << /Root 2 0 R >> /Root 1 0 R", false, -1, "", 1},  // nested keys
      {"/Size 3 /Info << /Root 2 0 R >>", false, -1, "", 0},
      {"/Size 3 /Root 1 0 R /Title (/Encrypt 5 0 R)", false, -1, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys));
    PdfBuilder b = twoObjects();
    b.xref();
    b.trailer(c.keys);
    const auto parsed = parse(b.finish());
    ASSERT_EQ(parsed->rows, 3);
    EXPECT_EQ(parsed->table().encrypted, c.encrypted);
    EXPECT_EQ(parsed->table().encryptObject, c.encryptObject);
    EXPECT_EQ(std::string(parsed->table().trailerId.begin(), parsed->table().trailerId.end()),
              c.id);
    EXPECT_EQ(parsed->table().rootObject, c.root);
  }
}

TEST(XrefParser, DirectEncryptDictionaryClosingAgainstTheTrailer) {
  // As MuPDF writes its RC4 files: no blank between the nested ">>" and the trailer's own.
  const std::string dict = "<</Filter/Standard/R 2/V 1/Length 40/P -4/O<00>/U<01>>>";
  PdfBuilder b = twoObjects();
  b.xref();
  b.rawTrailer("<</Size 3/Root 1 0 R/Encrypt" + dict + ">>");
  const auto parsed = parse(b.finish());
  ASSERT_EQ(parsed->rows, 3);
  EXPECT_TRUE(parsed->table().encrypted);
  EXPECT_EQ(parsed->table().encryptObject, -1);
  EXPECT_EQ(asText(parsed->table().directEncryptDictionary), dict);
}

TEST(XrefParser, SectionsThatFail) {
  struct Case {
    const char* what;
    std::string pdf;
  };
  PdfBuilder noSize = twoObjects();
  noSize.xref();
  noSize.trailer("/Root 1 0 R");
  PdfBuilder tabSize = twoObjects();
  tabSize.xref();
  tabSize.trailer("/Size\t3 /Root 1 0 R");
  PdfBuilder notXref = twoObjects();
  PdfBuilder shortTrailer = twoObjects();
  shortTrailer.xref();
  shortTrailer.raw("trailer<<>>");
  const Case cases[] = {
      {"no /Size", noSize.finish()},
      {"/Size after a tab", tabSize.finish()},
      {"an object where xref belongs", notXref.finish(notXref.objectOffset(2))},
      {"fewer than 35 bytes after trailer", shortTrailer.finish()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.pdf)->rows, 0);
  }
}

// A /Prev that reaches no table means the chain does not hold the file's table: the parser
// fails, and the open rebuilds the table from the objects. A /Prev of 0 is no link.
TEST(XrefParser, OlderSectionsThatCannotBeReadFailTheChain) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {" /Prev 0", 3}, {" /Prev 9", 0}, {" /Prev 99999", 0}};
  for (const auto& [prev, rows] : cases) {
    SCOPED_TRACE(prev);
    PdfBuilder b = twoObjects();
    b.xref();
    b.trailer("/Size 3 /Root 1 0 R" + prev);
    const auto parsed = parse(b.finish());
    EXPECT_EQ(parsed->rows, rows);
    if (rows != 0) {
      EXPECT_EQ(parsed->row(2).offset, b.objectOffset(2));
    }
  }
}

TEST(XrefParser, PrevLoopsFailAndLongChainsAreReadWhole) {
  // Two sections pointing at each other; the older one's /Prev written with a fixed width.
  PdfBuilder loop = twoObjects();
  loop.xref();
  const std::int64_t first = loop.xrefOffsets()[0];
  const std::string keys = "/Size 3 /Root 1 0 R /Prev ";
  const std::int64_t second =
      loop.offset() + std::int64_t(std::string("trailer\n<< ").size() + keys.size() + 10 + 4) +
      std::int64_t(("startxref\n" + std::to_string(first) + "\n%%EOF\n").size());
  char padded[16];
  std::snprintf(padded, sizeof padded, "%010lld", static_cast<long long>(second));
  loop.trailer(keys + padded);
  loop.finish();
  ASSERT_EQ(loop.offset(), second);
  loop.xrefSection({{1, {{loop.objectOffset(1), 0, 'n'}}}});
  loop.trailer("/Size 3 /Prev " + std::to_string(first));
  EXPECT_EQ(parse(loop.finish())->rows, 0);

  // A section whose /Prev names itself.
  PdfBuilder self = twoObjects();
  const std::int64_t own = self.offset();
  self.xref();
  self.trailer("/Size 3 /Root 1 0 R /Prev " + std::to_string(own - 1));  // the LF before it
  EXPECT_EQ(parse(self.finish())->rows, 0);

  // Two thousand updates: read iteratively and whole, never a deep recursion.
  PdfBuilder chain = twoObjects();
  chain.xref();
  chain.trailer("/Size 3 /Root 1 0 R");
  chain.finish();
  for (int i = 0; i < 2000; ++i) {
    chain.xrefSection({{2, {{chain.objectOffset(2), 0, 'n'}}}});
    chain.trailer("/Size 3" + chain.prevTrailerKey());
    chain.finish();
  }
  const auto parsed = parse(chain.bytes());
  EXPECT_EQ(parsed->rows, 3);
  EXPECT_EQ(parsed->table().sectionCount, 2001);
}

TEST(XrefParser, HostileSizesAreBoundedByTheFile) {
  // A /Size in the billions sizes the table by what the file can hold.
  PdfBuilder huge = twoObjects();
  huge.xref();
  huge.trailer("/Size 2000000000 /Root 1 0 R");
  const auto parsed = parse(huge.finish());
  EXPECT_GT(parsed->rows, 0);
  EXPECT_LT(parsed->rows, 2000);

  // A subsection that claims rows the file cannot hold fails the section.
  for (const std::string header : {"0 3\n", "1999999990 3\n", "0 99999999999999999999\n"}) {
    SCOPED_TRACE(header);
    PdfBuilder b = twoObjects();
    const std::int64_t xref = b.offset();
    b.raw("xref\n" + header);
    b.raw(testing::xrefEntry(0, 65535, 'f') + testing::xrefEntry(b.objectOffset(1), 0, 'n') +
          testing::xrefEntry(b.objectOffset(2), 0, 'n'));
    b.trailer("/Size 3 /Root 1 0 R");
    EXPECT_EQ(parse(b.finish(xref))->rows, header == "0 3\n" ? 3 : 0);
  }
}

TEST(XrefParser, OffsetsAreReadWideAndFreeRowsAreNoObjects) {
  PdfBuilder b = twoObjects();
  const std::int64_t xref = b.offset();
  b.raw("xref\n0 5\n");
  b.raw(testing::xrefEntry(3, 65535, 'f'));  // the head of the free list links to 3
  b.raw(testing::xrefEntry(b.objectOffset(1), 0, 'n'));
  b.raw(testing::xrefEntry(b.objectOffset(2), 0, 'n'));
  b.raw("4294967305 00000 n\r\n");  // 2^32 + 9 must not wrap to 9
  b.raw(testing::xrefEntry(9, 0, 'f'));
  b.trailer("/Size 5 /Root 1 0 R");
  const std::string pdf = b.finish(xref);
  const auto parsed = parse(pdf);
  ASSERT_EQ(parsed->rows, 5);
  EXPECT_EQ(parsed->row(0).offset, 0);
  EXPECT_EQ(parsed->row(3).offset, std::int32_t(pdf.size()));  // at the end: loads nothing
  EXPECT_EQ(parsed->row(4).offset, 0);
  EXPECT_EQ(parsed->row(4).type, 'f');
}

TEST(XrefParser, RowsThatDoNotScanOrEndEarly) {
  PdfBuilder b = twoObjects();
  const std::int64_t xref = b.offset();
  b.raw("xref\n0 4\n");
  b.raw(testing::xrefEntry(0, 65535, 'f'));
  b.raw("garbage line here \r\n");
  b.raw(testing::xrefEntry(b.objectOffset(2), 0, 'n'));
  b.raw("\n" + std::string(19, ' '));  // an empty line ends the subsection; 20 bytes still
  b.raw("3 1\n" + testing::xrefEntry(b.objectOffset(1), 0, 'n'));
  b.trailer("/Size 4 /Root 1 0 R");
  const auto parsed = parse(b.finish(xref));
  ASSERT_EQ(parsed->rows, 4);
  EXPECT_EQ(parsed->row(1).offset, -1);
  EXPECT_EQ(parsed->row(2).offset, b.objectOffset(2));
  EXPECT_EQ(parsed->row(3).offset, b.objectOffset(1));
}

TEST(XrefParser, RowShapesAndWhatFollowsThem) {
  // Standard rows are read in place, the rest by the general line scan; either way the row's
  // values and the place of the next row are the same.
  struct Case {
    std::string_view line;
    std::int32_t offset;
    std::int32_t generation;
    std::uint8_t type;
  };
  const Case cases[] = {
      {"0000000009 00000 n\r\n", 9, 0, 'n'},    {"0000000009 00007 n \n", 9, 7, 'n'},
      {"0000000009 00000 n \r", 9, 0, 'n'},     {"0000000009 00000 n\n\n", 9, 0, 'n'},
      {"0000000009 00000 n\t\n", 9, 0, 'n'},    {"000000009  00000 n\r\n", 9, 0, 'n'},
      {"+000000009 00000 n\r\n", 9, 0, 'n'},    {"0000000009 0000a n\r\n", 9, 0, 'a'},
      {"00000x0009 00000 n\r\n", -1, -1, 0xFF}, {"1234567890 12345 f\r\n", 0, 12345, 'f'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    PdfBuilder b = twoObjects();
    const std::int64_t xref = b.offset();
    b.raw("xref\n0 3\n" + testing::xrefEntry(0, 65535, 'f'));
    b.raw(c.line);
    b.raw(testing::xrefEntry(b.objectOffset(2), 0, 'n'));
    b.trailer("/Size 3 /Root 1 0 R");
    const auto parsed = parse(b.finish(xref));
    ASSERT_EQ(parsed->rows, 3);
    EXPECT_EQ(parsed->row(1).offset, c.offset);
    EXPECT_EQ(parsed->row(1).generation, c.generation);
    EXPECT_EQ(parsed->row(1).type, c.type);
    EXPECT_EQ(parsed->row(2).offset, b.objectOffset(2));
  }
}

}  // namespace
}  // namespace docseal

namespace docseal {
namespace {

TEST(XrefParser, RowsOfNineteenAndTwentyOneBytesAreRead) {
  for (const std::string_view eol : {"\n", " \r\n"}) {
    SCOPED_TRACE(eol.size());
    PdfBuilder b = twoObjects();
    b.xref(eol);
    b.trailer("/Size 3 /Root 1 0 R");
    const auto parsed = parse(b.finish());
    ASSERT_EQ(parsed->rows, 3);
    EXPECT_EQ(parsed->row(1).offset, b.objectOffset(1));
    EXPECT_EQ(parsed->row(2).offset, b.objectOffset(2));
    EXPECT_EQ(parsed->table().rootObject, 1);
  }
}

TEST(XrefParser, LargeObjectNumbersKeepOnlyTheRowsListed) {
  // Numbers far beyond what the file could list densely: the table holds the listed rows,
  // sorted, and findEntry reaches them; beyond the standard's last number the section fails.
  for (const std::int64_t high : {5000ll, 8801ll, 8388606ll}) {
    SCOPED_TRACE(high);
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    const std::int64_t three = b.offset();
    b.raw(std::to_string(high) + " 0 obj\n(far)\nendobj\n");
    const std::int64_t xref = b.offset();
    b.raw("xref\n0 3\n" + testing::xrefEntry(0, 65535, 'f') +
          testing::xrefEntry(b.objectOffset(1), 0, 'n') +
          testing::xrefEntry(b.objectOffset(2), 0, 'n') + std::to_string(high) + " 1\n" +
          testing::xrefEntry(three, 0, 'n'));
    b.trailer("/Size " + std::to_string(high + 1) + " /Root 1 0 R");
    const auto parsed = parse(b.finish(xref));
    ASSERT_EQ(parsed->rows, 4);
    const XrefEntry* far = findEntry(parsed->table(), high);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->offset, three);
    EXPECT_EQ(findEntry(parsed->table(), high - 1), nullptr);
    EXPECT_EQ(nextObjectNumber(parsed->table()), high + 1);
  }
  PdfBuilder beyond = twoObjects();
  const std::int64_t xref = beyond.offset();
  beyond.raw("xref\n8388608 1\n" + testing::xrefEntry(beyond.objectOffset(1), 0, 'n'));
  beyond.trailer("/Size 8388609 /Root 1 0 R");
  EXPECT_EQ(parse(beyond.finish(xref))->rows, 0);
}

TEST(XrefParser, NumbersListedTwiceInOneSection) {
  // Within a section an in-use row wins over a free one of its number, whichever comes first,
  // and among rows of one kind the first wins. A far number (beyond what the file could list
  // densely, so that the table keeps only the rows listed) before, between or after the
  // repeated rows changes none of that.
  for (const int far : {-1, 0, 1, 2}) {
    SCOPED_TRACE(far);
    PdfBuilder b = twoObjects();
    b.object(3, "(three)");
    const std::int64_t farObject = b.offset();
    b.raw("5000 0 obj\n(far)\nendobj\n");
    const std::int64_t xref = b.offset();
    const std::string farRow = "5000 1\n" + testing::xrefEntry(farObject, 0, 'n');
    b.raw("xref\n");
    if (far == 0) b.raw(farRow);
    b.raw("0 5\n" + testing::xrefEntry(0, 65535, 'f') +
          testing::xrefEntry(b.objectOffset(1), 0, 'n') + testing::xrefEntry(0, 3, 'f') +
          testing::xrefEntry(b.objectOffset(3), 0, 'n') + testing::xrefEntry(0, 7, 'f'));
    if (far == 1) b.raw(farRow);
    b.raw("1 4\n" + testing::xrefEntry(0, 1, 'f') + testing::xrefEntry(b.objectOffset(2), 0, 'n') +
          testing::xrefEntry(b.objectOffset(1), 0, 'n') + testing::xrefEntry(0, 9, 'f'));
    if (far == 2) b.raw(farRow);
    b.trailer("/Size 5 /Root 1 0 R");
    const auto parsed = parse(b.finish(xref));
    ASSERT_EQ(parsed->rows, far < 0 ? 5 : 6);
    const XrefTable& table = parsed->table();
    const auto row = [&](std::int64_t number) { return *findEntry(table, number); };
    EXPECT_EQ(row(1).offset, b.objectOffset(1));  // in use, then free
    EXPECT_EQ(row(2).offset, b.objectOffset(2));  // free, then in use
    EXPECT_EQ(row(2).type, 'n');
    EXPECT_EQ(row(3).offset, b.objectOffset(3));  // in use twice: the first
    EXPECT_EQ(row(4).type, 'f');                  // free twice: the first
    EXPECT_EQ(row(4).generation, 7);
    if (far >= 0) {
      EXPECT_EQ(row(5000).offset, farObject);
    }
  }
}

}  // namespace
}  // namespace docseal
