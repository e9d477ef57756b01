/*
 * Checks openDocument end to end, on PDFs built in memory by PdfBuilder. A finished string goes to
 * open, which writes it to a temporary directory, opens it and hands back the document with the
 * result code. The tests then read that code, the header version, the facts in the cross-reference
 * table and the bytes loaded for each row. Broken input is covered from two sides: files that must
 * be refused, and files whose table must be rebuilt from the objects, which the table's repaired
 * flag tells apart.
 */
#include "document/open_document.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::PdfBuilder;
using testing::TempDir;

// Keeps the directory, the document and the result together, so that a test can go on inspecting
// the table after open returns. Members are destroyed in reverse order, so the document goes
// before the directory its file was written to.
struct Opened {
  TempDir dir;
  std::unique_ptr<PdfDocument> document = std::make_unique<PdfDocument>();
  std::int32_t result = 0;
  const XrefTable& table() const { return document->xref; }
  // Indexes by row, not by a search for the object number. A row outside the table makes at()
  // throw, which fails the test instead of reading past the vector.
  std::string bytes(std::size_t row) const {
    const Bytes& b = document->xref.entries.at(row).bytes;
    return std::string(b.begin(), b.end());
  }
};

// The result is stored, not asserted, because files that must be refused come through here too.
std::unique_ptr<Opened> open(const std::string& pdf) {
  auto opened = std::make_unique<Opened>();
  opened->result = openDocument(*opened->document, opened->dir.write("d.pdf", pdf).c_str());
  return opened;
}

// A catalog, an empty page tree and a classic table: enough to open with result 1. The header is
// passed with its own line end, since some cases vary just that. /Size is 3 because row 0 counts
// as well.
std::string minimalFile(std::string_view header = "%PDF-1.4\n") {
  PdfBuilder b(header);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.xref();
  b.trailer("/Size 3 /Root 1 0 R");
  return b.finish();
}

TEST(OpenDocument, HeadersAndVersions) {
  struct Case {
    std::string_view header;
    std::int32_t result;
    double version;
  };
  // A version can be read and still be refused: 2.1 and 0.9 give result 0, yet the number is kept
  // in the document. The accepted cases run from 1.0 to 2.0, both included.
  const Case cases[] = {
      {"%PDF-1.4\n", 1, 1.4}, {"%PDF-1.4\r", 1, 1.4}, {"%PDF-1.0\n", 1, 1.0},
      {"%PDF-1.5\n", 1, 1.5}, {"%PDF-1\n", 1, 1.0},   {"%PDF- 1.3\n", 1, 1.3},
      {"%PDF-1.6\n", 1, 1.6}, {"%PDF-1.7\n", 1, 1.7}, {"%PDF-2.0\n", 1, 2.0},
      {"%PDF-2.1\n", 0, 2.1}, {"%PDF-x\n", 0, 0},     {"%PDF-0.9\n", 0, 0.9},
      {"%PDF-nan\n", 0, 0},   {"PDF-1.4\n", 0, 0},    {"%!PS-Adobe-3.0\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header));
    const auto opened = open(minimalFile(c.header));
    EXPECT_EQ(opened->result, c.result);
    // A version of 0 in a case means that the number is not checked, only the result.
    if (c.version != 0) {
      EXPECT_DOUBLE_EQ(opened->document->version, c.version);
    }
  }
}

TEST(OpenDocument, BytesBeforeTheHeader) {
  // Offsets count from "%PDF-" when bytes precede it; a file that counts them from its first
  // byte all the same is read as written.
  const std::string junk =
      "\xEF\xBB\xBF"
      "From: someone\r\n\r\n";
  // Here the 20 bytes of junk are part of the builder's header, so its offsets include them. In
  // the other file the junk is put before a finished PDF, whose offsets are therefore 20 short of
  // the real positions.
  PdfBuilder fromStart(junk + "%PDF-1.7\n");
  fromStart.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  fromStart.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  fromStart.xref();
  fromStart.trailer("/Size 3 /Root 1 0 R");
  for (const std::string& pdf : {junk + minimalFile(), fromStart.finish()}) {
    const auto opened = open(pdf);
    ASSERT_EQ(opened->result, 1);
    EXPECT_DOUBLE_EQ(opened->document->version, pdf.find("1.7") != std::string::npos ? 1.7 : 1.4);
    EXPECT_EQ(opened->bytes(1), "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj");
    EXPECT_EQ(opened->bytes(2).substr(0, 7), "2 0 obj");
  }
  // After 1020 spaces, "%PDF-" fills bytes 1020 to 1024, so its last character falls just outside
  // the first 1024 bytes.
  EXPECT_EQ(open(std::string(1020, ' ') + minimalFile())->result, 0);  // no header in 1024
}

TEST(OpenDocument, StructureFactsForReports) {
  // A linearized file names itself in its first object; a classic update adds a section.
  PdfBuilder b;
  // Object 3 is written first on purpose: what counts is the place in the file, not the lowest
  // number.
  b.object(3, "<< /Linearized 1 /L 999 /H [0 0] /O 1 /E 0 /N 1 /T 0 >>");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.xref();
  b.trailer("/Size 4 /Root 1 0 R");
  // Closes the first revision; the builder then goes on appending, and the later finish returns
  // both revisions.
  b.finish();
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 /Updated true >>");
  // The update lists row 2 alone. Object 1 can be reached only through the previous section that
  // the trailer names, while the newer row 2 has to win over the older one.
  b.xrefSection({{2, {{b.objectOffset(2), 0, 'n'}}}});
  b.trailer("/Size 4 /Root 1 0 R" + b.prevTrailerKey());
  const auto opened = open(b.finish());
  ASSERT_EQ(opened->result, 1);
  EXPECT_TRUE(opened->table().linearized);
  EXPECT_EQ(opened->table().sectionCount, 2);
  EXPECT_FALSE(opened->table().usesXrefStreams);
  EXPECT_EQ(opened->table().compressedObjectCount, 0);
  EXPECT_EQ(opened->bytes(1).substr(0, 7), "1 0 obj");
  EXPECT_NE(opened->bytes(2).find("/Updated"), std::string::npos);
  EXPECT_FALSE(open(minimalFile())->table().linearized);
  EXPECT_EQ(open(minimalFile())->table().sectionCount, 1);
}

TEST(OpenDocument, TailRules) {
  const std::string good = minimalFile();
  const auto startxref = good.rfind("startxref");
  // Skips the nine letters of "startxref" and its line feed, ten bytes, and takes the digits up to
  // the next line end.
  const std::string number =
      good.substr(startxref + 10, good.find('\n', startxref + 10) - startxref - 10);
  struct Case {
    const char* what;
    std::string pdf;
    std::int32_t result;
    bool repaired;  // a tail that leads nowhere: the table is rebuilt from the objects
  };
  // Each case changes only the tail, so the objects stay intact and a rebuild can still give
  // result 1. In the 2^32 case the low 32 bits equal the true offset: code that cut the number to
  // 32 bits would find the table and leave repaired false.
  const Case cases[] = {
      {"plain", good, 1, false},
      {"CR LF after startxref", good.substr(0, startxref) + "startxref\r\n" + number + "\r\n%%EOF",
       1, false},
      {"digits right after the keyword lose the first",
       good.substr(0, startxref) + "startxref" + number + "\n%%EOF\n", 1, true},
      {"no %%EOF", good.substr(0, good.size() - 6), 1, true},
      {"more than 1024 bytes after %%EOF", good + std::string(100000, ' '), 1, false},
      {"startxref only after %%EOF", good.substr(0, startxref) + "%%EOF\nstartxref\n" + number, 1,
       true},
      {"negative offset", good.substr(0, startxref) + "startxref\n-5\n%%EOF\n", 1, true},
      {"offset beyond the file", good.substr(0, startxref) + "startxref\n99999\n%%EOF\n", 1, true},
      {"offset past 2^32 must not wrap",
       good.substr(0, startxref) + "startxref\n" +
           std::to_string((1ll << 32) + std::stoll(number)) + "\n%%EOF\n",
       1, true},
      {"empty file", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto opened = open(c.pdf);
    EXPECT_EQ(opened->result, c.result);
    EXPECT_EQ(opened->table().repaired, c.repaired);
  }
}

TEST(OpenDocument, CompletesAbsentRowsAndLoadsPresentOnes) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  b.object(3, "(three)");
  // The table is written with raw, so its start is noted here and handed to finish for the
  // startxref number.
  const std::int64_t xref = b.offset();
  b.raw("xref\n0 5\n");
  b.raw(testing::xrefEntry(0, 65535, 'f'));
  b.raw(testing::xrefEntry(b.objectOffset(1), 0, 'n'));
  b.raw(testing::xrefEntry(3, 0, 'f'));  // a free-list link, not an offset
  b.raw(testing::xrefEntry(b.objectOffset(3), 0, 'n'));
  b.raw(testing::xrefEntry(0, 0, 'n'));  // in use, but at no object
  // /Size promises seven rows where the table lists five, so rows 5 and 6 have to be added.
  b.trailer("/Size 7 /Root 1 0 R");
  const auto opened = open(b.finish(xref));
  ASSERT_EQ(opened->result, 1);
  const auto& rows = opened->table().entries;
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(opened->bytes(0), "");
  EXPECT_EQ(opened->bytes(1), "1 0 obj\n<< /Type /Catalog >>\nendobj");
  // The free row's 3 must be cleared, or it would pass for an object at byte 3 of the file.
  EXPECT_EQ(rows[2].offset, 0);
  EXPECT_EQ(opened->bytes(2), "");
  EXPECT_EQ(opened->bytes(3), "3 0 obj\n(three)\nendobj");
  EXPECT_EQ(opened->bytes(4), "");
  // Added rows carry type 'n' with offset 0, so the type alone does not show that an object
  // exists; the offset must be checked too.
  for (std::size_t i : {5u, 6u}) {
    EXPECT_EQ(rows[i].number, std::int32_t(i));
    EXPECT_EQ(rows[i].offset, 0);
    EXPECT_EQ(rows[i].generation, 0);
    EXPECT_EQ(rows[i].type, 'n');
  }
}

TEST(OpenDocument, RowsOutOfFileOrderLoadEachObject) {
  // Objects written 3, 1, 2. Each loads into the room up to the next object in the file, the
  // last to the end of the file.
  PdfBuilder b;
  b.object(3, "(three)");
  b.object(1, "<< /Type /Catalog >>");
  b.object(2, "(two)");
  const std::int64_t two = b.objectOffset(2);
  // Rows go by object number while the offsets do not rise with them, so the next row is not the
  // next object in the file. For object 3 the bound is object 1's offset, although no row follows
  // row 3.
  testing::XrefSubsection rows{
      0,
      {{0, 65535, 'f'}, {b.objectOffset(1), 0, 'n'}, {two, 0, 'n'}, {b.objectOffset(3), 0, 'n'}}};
  b.xrefSection({rows});
  b.trailer("/Size 4 /Root 1 0 R");
  const std::string pdf = b.finish();
  const auto opened = open(pdf);
  ASSERT_EQ(opened->result, 1);
  EXPECT_EQ(opened->bytes(1), "1 0 obj\n<< /Type /Catalog >>\nendobj");
  EXPECT_EQ(opened->bytes(3), "3 0 obj\n(three)\nendobj");
  EXPECT_EQ(opened->bytes(2), "2 0 obj\n(two)\nendobj");
  const auto& entries = opened->table().entries;
  // Capacity is checked, not size: reserving more than the room up to the next object would go
  // unnoticed in the bytes themselves.
  EXPECT_LE(entries[3].bytes.capacity(), std::size_t(b.objectOffset(1) - b.objectOffset(3)));
  EXPECT_LE(entries[1].bytes.capacity(), std::size_t(two - b.objectOffset(1)));
  EXPECT_LE(entries[2].bytes.capacity(), pdf.size() - std::size_t(two));
}

TEST(OpenDocument, IndirectStreamLengthsKeepDataWithMarksWhole) {
  // Both end marks occur in the data, so a load that missed the length would cut object 4 inside
  // it.
  const std::string data = "(endobj and %%EOF inside) Tj\n% endobj\n%%EOF\n";
  const std::string stream = "<< /Length 5 0 R >>\nstream\n" + data + "endstream";
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  b.object(4, stream);
  // The length object stands after the stream that needs it, so its number must be found through
  // the table, not from what precedes object 4 in the file.
  b.object(5, std::to_string(data.size()));
  b.xref();
  b.trailer("/Size 6 /Root 1 0 R");
  const auto opened = open(b.finish());
  ASSERT_EQ(opened->result, 1);
  EXPECT_EQ(opened->bytes(4), "4 0 obj\n" + stream + "\nendobj");
  EXPECT_EQ(opened->bytes(5), "5 0 obj\n" + std::to_string(data.size()) + "\nendobj");
}

TEST(OpenDocument, ObjectsThatRunIntoEachOtherCannotExhaustMemory) {
  // Every row points into one long unended object: loading each copy would need the file's
  // size times the row count.
  std::string body(200000, 'x');
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  const std::int64_t start = b.offset();
  b.raw("2 0 obj (" + body + ")\n");
  testing::XrefSubsection rows{0, {{0, 65535, 'f'}, {b.objectOffset(1), 0, 'n'}}};
  // The 400 rows start at consecutive bytes of one object of about 200,000 bytes. Loaded one by
  // one they would need some 80 MB, from a file of little more than 200 KB.
  for (int i = 0; i < 400; ++i) rows.rows.push_back({start + i, 0, 'n'});
  b.xrefSection({rows});
  b.trailer("/Size 402 /Root 1 0 R");
  const std::string pdf = b.finish();
  // The rows lead into one object, not each to its own: the table is rebuilt, and the one
  // object loads once.
  const auto opened = open(pdf);
  ASSERT_EQ(opened->result, 1);
  EXPECT_TRUE(opened->table().repaired);
  // Rows 0, 1 and 2 are left: the rebuilt table follows the objects found, not the 402 of /Size.
  ASSERT_EQ(opened->table().entries.size(), 3u);
  EXPECT_LE(opened->table().entries[2].bytes.size(), pdf.size());
}

struct EncryptCase {
  std::string_view dictionary;
  std::int32_t revision;
  std::int32_t keyLength;
  // The /Length as written, even where the key does not follow it, and 0 when absent. keyLength,
  // by contrast, is in bytes.
  std::int32_t lengthBits;
  std::int32_t permissions;
};

// Shared by both places an /Encrypt dictionary can stand, which must give the same values. /O is
// written as a hexadecimal string and /U as a literal one whose \n escape must come out as a
// single line feed.
void expectEncryptValues(const XrefTable& table, const EncryptCase& c) {
  EXPECT_TRUE(table.encrypted);
  EXPECT_EQ(table.encryptRevision, c.revision);
  EXPECT_EQ(table.encryptKeyLength, c.keyLength);
  EXPECT_EQ(table.encryptLengthBits, c.lengthBits);
  EXPECT_EQ(table.encryptPermissions, c.permissions);
  EXPECT_EQ(table.encryptFilter, "Standard");
  EXPECT_EQ(table.encryptVersion, 2);
  EXPECT_EQ(table.encryptO, (Bytes{0x01, 0x02}));
  EXPECT_EQ(table.encryptU, (Bytes{'a', '\n'}));
}

// 128 bits give 16 bytes and 56 give 7, but 44 falls back to 5 bytes, as does a missing /Length.
// 4294967292 is 2^32 - 4, which reads as -4 in 32 signed bits.
const EncryptCase kEncryptCases[] = {
    {"/R 3 /Length 128 /P -4", 3, 16, 128, -4},
    {"/R 2 /Length 40 /P 4294967292", 2, 5, 40, -4},  // /P as unsigned: the same 32 bits
    {"/R 3 /Length 56 /P -1", 3, 7, 56, -1},          // R3 keys of 40 to 128 bits
    {"/R 3 /Length 44 /P -1", 3, 5, 44, -1},          // not a multiple of 8
    {"/R 2 /Length 56 /P -1", 2, 5, 56, -1},          // R2 keys are 40 bits
    {"/R 3 /P -1", 3, 5, 0, -1},                      // no /Length
};

// A cross-reference stream whose rows keep object 3 in object stream 10 but list 10 itself as
// free: the table cannot be used as it stands (no output could list 3), so it is rebuilt from
// the objects in the file, where stream 10 is found and holds 3.
TEST(OpenDocument, CompressedRowsInAStreamThatIsNoObjectRebuildTheTable) {
  PdfBuilder b("%PDF-1.5\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const std::int64_t first = b.objectOffset(1);
  const std::int64_t second = b.objectOffset(2);
  b.objectStream(10, {{3, "(three)"}});
  // Taken before the stream is written, because the table lists itself as object 11 at this
  // offset.
  const std::int64_t table = b.offset();
  b.xrefStreamRows(
      11,
      {{0,
        {{0, 0, 65535}, {1, std::uint64_t(first), 0}, {1, std::uint64_t(second), 0}, {2, 10, 0}}},
       {10, {{0, 0, 0}, {1, std::uint64_t(table), 0}}}},
      "/Size 12 /Root 1 0 R");
  const auto opened = open(b.finish());
  ASSERT_EQ(opened->result, 1);
  EXPECT_TRUE(opened->table().repaired);
  // Looked up by number, since a row's index need not be relied on in a rebuilt table.
  const XrefEntry* three = findEntry(opened->table(), 3);
  ASSERT_NE(three, nullptr);
  ASSERT_EQ(three->type, 'c');
  const XrefEntry* stream = findEntry(opened->table(), three->objectStream);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->type, 'n');
  EXPECT_GT(stream->offset, 0);
}

TEST(OpenDocument, EncryptDictionaryObject) {
  for (const auto& c : kEncryptCases) {
    SCOPED_TRACE(std::string(c.dictionary));
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog >>");
    b.object(2,
             "<< /Filter /Standard /V 2 " + std::string(c.dictionary) + " /O <0102> /U (a\\n) >>");
    b.xref();
    b.trailer("/Size 3 /Root 1 0 R /Encrypt 2 0 R");
    const auto opened = open(b.finish());
    ASSERT_EQ(opened->result, 1);
    EXPECT_EQ(opened->table().encryptObject, 2);
    expectEncryptValues(opened->table(), c);
  }
}

TEST(OpenDocument, EncryptDictionaryDirectlyInTheTrailer) {
  for (const auto& c : kEncryptCases) {
    SCOPED_TRACE(std::string(c.dictionary));
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog >>");
    b.xref();
    // Written without optional blanks, so names, numbers and strings are ended only by the
    // delimiter that follows, as in "-4/O". The closing ">>>>" ends the inner dictionary and then
    // the trailer.
    b.rawTrailer("<</Size 2/Root 1 0 R/Encrypt<</Filter/Standard/V 2 " + std::string(c.dictionary) +
                 "/O<0102>/U(a\\n)>>>>");
    const auto opened = open(b.finish());
    ASSERT_EQ(opened->result, 1);
    expectEncryptValues(opened->table(), c);
  }
}

TEST(OpenDocument, EncryptNamingNoObjectLeavesTheFieldsAlone) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  b.xref();
  b.trailer("/Size 2 /Root 1 0 R /Encrypt 7 0 R");
  const auto opened = open(b.finish());
  ASSERT_EQ(opened->result, 1);
  // The flag comes from the trailer's key alone. Code that sees encrypted set cannot assume that
  // the revision, /O or the other values were filled in.
  EXPECT_TRUE(opened->table().encrypted);
  EXPECT_EQ(opened->table().encryptRevision, 0);
  EXPECT_TRUE(opened->table().encryptO.empty());
}

TEST(OpenDocument, NullOrMissingPathsFail) {
  PdfDocument document;
  EXPECT_EQ(openDocument(document, nullptr), 0);
  // A fresh document, so that nothing left by the first failure can affect the second.
  PdfDocument other;
  EXPECT_EQ(openDocument(other, "/nonexistent/docseal/none.pdf"), 0);
}

}  // namespace
}  // namespace docseal
