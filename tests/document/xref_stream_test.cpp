/*
 * Builds small PDFs in memory, opens them and checks the cross-reference table that results:
 * offsets, entries of objects kept in object streams, and the text of those objects. The tests lay
 * out a file with PdfBuilder, pass its bytes to open, and read the outcome through the Opened it
 * returns. The builder is kept until the checks are done, because it also tells the offsets the
 * table must hold. The last test calls the deflate and predictor functions directly on byte
 * arrays, without a PDF.
 */
#include "document/xref_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/flate.h"
#include "document/object_loader.h"
#include "document/object_stream.h"
#include "document/open_document.h"
#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::PdfBuilder;
using testing::StreamRow;
using testing::StreamSubsection;
using testing::TempDir;
using testing::XrefStreamFormat;

// Keeps the temporary directory and the document read from it together. Members are destroyed in
// reverse order, so the document goes before the directory.
struct Opened {
  TempDir dir;
  std::unique_ptr<PdfDocument> document = std::make_unique<PdfDocument>();
  std::int32_t result = 0;
  const XrefTable& table() const { return document->xref; }
  // A missing number records a failure but does not stop the test: a function returning a value
  // cannot use ASSERT, so an empty static entry stands in. A found entry is a reference into the
  // document, valid only while this Opened lives.
  const XrefEntry& row(std::int64_t number) const {
    const XrefEntry* found = findEntry(document->xref, number);
    EXPECT_NE(found, nullptr) << number;
    static const XrefEntry none;
    return found != nullptr ? *found : none;
  }
  std::string compressed(std::int64_t number) const {
    const auto text = loadCompressedObject(*document, number);
    return text ? std::string(text->begin(), text->end()) : "<none>";
  }
};

// The result code is stored rather than asserted, because DamagedStreamsFail expects it to be 0.
std::unique_ptr<Opened> open(const std::string& pdf) {
  auto opened = std::make_unique<Opened>();
  opened->result = openDocument(*opened->document, opened->dir.write("s.pdf", pdf).c_str());
  return opened;
}

// Catalog and pages as plain objects, two small objects in an object stream, and a
// cross-reference stream in the given format.
PdfBuilder compressedFile(const XrefStreamFormat& format) {
  PdfBuilder b("%PDF-1.5\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 /Extra 4 0 R >>");
  // The order of the list gives the index in the stream: object 3 has index 0 and object 4 index
  // 1, which the tests check as streamIndex.
  b.objectStream(5, {{3, "(three)"}, {4, "<< /Four 4 >>"}});
  // /Info points at a compressed object. The two /ID strings are 16 bytes and 1 byte long, so a
  // trailerId of 16 bytes can only be the first.
  b.xrefStream(6, "/Root 1 0 R /Info 3 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00>]", format);
  return b;
}

TEST(XrefStream, EachWidthFilterAndPredictor) {
  std::vector<XrefStreamFormat> formats;
  // The three widths are the byte counts of the type, the second and the third field of a row, so
  // these rows take 4, 7, 11 and 8 bytes. Eight is the widest field accepted; nine is refused in
  // DamagedStreamsFail.
  for (const auto& widths :
       {std::array{1, 2, 1}, std::array{1, 4, 2}, std::array{1, 8, 2}, std::array{2, 3, 3}}) {
    XrefStreamFormat format;
    std::copy(widths.begin(), widths.end(), format.widths);
    formats.push_back(format);
  }
  formats.push_back({{1, 3, 1}, false, 0, 0});  // no filter at all
  formats.push_back({{1, 3, 1}, true, 0, 0});   // FlateDecode without a predictor
  formats.push_back({{1, 3, 1}, true, 2, 0});   // TIFF predictor
  // PDF numbers the PNG predictors from 10, so filter 2 (Up) goes with predictor 12, and the loop
  // covers 10 to 14.
  for (int filter = 0; filter <= 4; ++filter)
    formats.push_back({{1, 3, 1}, true, 10 + filter, filter});
  formats.push_back({{1, 3, 1}, true, 15, 4});  // "optimum": each row names its own filter
  for (const XrefStreamFormat& format : formats) {
    SCOPED_TRACE(::testing::Message()
                 << "W " << format.widths[0] << format.widths[1] << format.widths[2] << " flate "
                 << format.flate << " predictor " << format.predictor << "/" << format.pngFilter);
    PdfBuilder b = compressedFile(format);
    const auto opened = open(b.finish());
    ASSERT_EQ(opened->result, 1);
    EXPECT_TRUE(opened->table().usesXrefStreams);
    EXPECT_EQ(opened->table().rootObject, 1);
    EXPECT_EQ(opened->table().infoObject, 3);
    EXPECT_EQ(opened->table().trailerId.size(), 16u);
    EXPECT_EQ(opened->row(1).offset, b.objectOffset(1));
    EXPECT_EQ(opened->row(5).offset, b.objectOffset(5));
    // Type 'c' marks an entry whose object lies in an object stream; objectStream and streamIndex
    // then locate it in place of a file offset.
    EXPECT_EQ(opened->row(3).type, 'c');
    EXPECT_EQ(opened->row(4).objectStream, 5);
    EXPECT_EQ(opened->row(4).streamIndex, 1);
    EXPECT_EQ(opened->table().compressedObjectCount, 2);
    EXPECT_EQ(opened->table().objectStreamCount, 1);
    EXPECT_EQ(opened->compressed(3), "(three)\n");
    EXPECT_EQ(opened->compressed(4), "<< /Four 4 >>\n");
    // The stream itself is no object of the body.
    EXPECT_EQ(opened->row(6).offset, 0);
    EXPECT_TRUE(opened->row(6).bytes.empty());
  }
}

TEST(XrefStream, IndexSubsectionsAndPrevChains) {
  // An update as a stream over a stream: /Index lists only the numbers it changes, and the
  // older stream fills the rest; its /Root comes through when the newer has none.
  PdfBuilder b("%PDF-1.7\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "(old)");
  b.xrefStream(4, "/Root 1 0 R", {{1, 2, 1}, true, 12, 2});
  // Taken before the update is appended, since back() names the latest section and would later
  // give the wrong /Prev.
  const std::int64_t first = b.xrefOffsets().back();
  // Ends the first revision. The returned bytes are not needed, as the builder goes on appending
  // to the same file.
  b.finish();
  b.object(3, "(new)");
  b.object(40, "(far)");
  // The row for object 41 describes the stream that contains it, so its offset must be known
  // before the stream is written.
  const std::int64_t self = b.offset();
  // Two subsections, one row from 3 and two rows from 40. Type 1 rows hold an offset and a
  // generation.
  b.xrefStreamRows(41,
                   {{3, {{1, std::uint64_t(b.objectOffset(3)), 0}}},
                    {40, {{1, std::uint64_t(b.objectOffset(40)), 0}, {1, std::uint64_t(self), 0}}}},
                   "/Prev " + std::to_string(first));
  const auto opened = open(b.finish());
  ASSERT_EQ(opened->result, 1);
  EXPECT_EQ(opened->table().sectionCount, 2);
  EXPECT_EQ(opened->table().rootObject, 1);
  EXPECT_EQ(opened->row(3).offset, b.objectOffset(3));
  EXPECT_EQ(opened->row(40).offset, b.objectOffset(40));
  // Object 2 is absent from the newer rows, so its offset can only come through /Prev.
  EXPECT_EQ(opened->row(2).offset, b.objectOffset(2));
  // Numbers 41 and 4 are the cross-reference streams themselves; they read as offset 0 although 41
  // has a row with its true offset.
  EXPECT_EQ(opened->row(41).offset, 0);
  EXPECT_EQ(opened->row(4).offset, 0);

  // A classic table updated by a stream, and a stream updated by a classic table.
  PdfBuilder mixed("%PDF-1.5\n");
  mixed.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  mixed.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  mixed.xref();
  mixed.trailer("/Size 3 /Root 1 0 R");
  mixed.finish();
  mixed.objectStream(3, {{4, "(four)"}});
  // The argument is evaluated before the stream is appended, so /Prev gets the offset of the
  // classic table. The stream has no /Root of its own.
  mixed.xrefStream(5, "/Prev " + std::to_string(mixed.xrefOffsets().back()));
  const auto both = open(mixed.finish());
  ASSERT_EQ(both->result, 1);
  EXPECT_EQ(both->row(1).offset, mixed.objectOffset(1));
  EXPECT_EQ(both->compressed(4), "(four)\n");
}

TEST(XrefStream, HybridFilesReadTheHiddenObjects) {
  // The table lists the compressed objects as free, as hybrid files do for older readers;
  // the stream /XRefStm names holds them.
  PdfBuilder b("%PDF-1.5\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.objectStream(5, {{3, "(hidden three)"}, {4, "(hidden four)"}});
  const std::int64_t objects5 = b.objectOffset(5);
  const std::int64_t stream = b.offset();
  // Type 2 rows hold the number of the object stream and the index within it: object 3 is item 0
  // of stream 5, object 4 is item 1.
  b.xrefStreamRows(6, {{3, {{2, 5, 0}, {2, 5, 1}}}}, "/Size 7");
  b.xrefSection({{0,
                  {{0, 65535, 'f'},
                   {b.objectOffset(1), 0, 'n'},
                   {b.objectOffset(2), 0, 'n'},
                   {0, 0, 'f'},
                   {0, 0, 'f'},
                   {objects5, 0, 'n'}}}});
  b.trailer("/Size 7 /Root 1 0 R /XRefStm " + std::to_string(stream));
  const auto opened = open(b.finish());
  ASSERT_EQ(opened->result, 1);
  EXPECT_TRUE(opened->table().usesXrefStreams);
  // The table calls 3 and 4 free, so these texts appear only if the rows of the /XRefStm stream
  // take precedence over free entries.
  EXPECT_EQ(opened->compressed(3), "(hidden three)\n");
  EXPECT_EQ(opened->compressed(4), "(hidden four)\n");
  EXPECT_EQ(opened->row(6).offset, 0);
}

TEST(ObjectStream, ExtendsAndLengthsKeptInAStream) {
  // Two object streams, the second extending the first; a stream whose /Length is an object
  // kept in one of them, its data holding an "endobj" that only that length steps over.
  PdfBuilder b("%PDF-1.6\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(6, "<< /Length 3 0 R >>\nstream\nendobj endobj, too\nendstream");  // before its length
  // Both stream bodies are 18 bytes: "endobj" (6), a space, "endobj," (7), a space and "too" (3)
  // make 18. Object 6 precedes this stream and object 5 follows it, so the length must resolve in
  // either order.
  b.objectStream(10, {{2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {3, "18"}});
  b.objectStream(11, {{4, "(four)"}}, "/Extends 10 0 R");
  b.object(5, "<< /Length 3 0 R >>\nstream\nendobj endobj here\nendstream");
  b.xrefStream(12, "/Root 1 0 R");
  const auto opened = open(b.finish());
  ASSERT_EQ(opened->result, 1);
  EXPECT_EQ(opened->table().objectStreamCount, 2);
  EXPECT_EQ(opened->compressed(3), "18\n");
  EXPECT_EQ(opened->compressed(4), "(four)\n");
  const XrefEntry& five = opened->row(5);
  // The whole object is compared, up to its closing endobj. Stopping at the first "endobj" would
  // cut it off at the start of the data.
  EXPECT_EQ(std::string(five.bytes.begin(), five.bytes.end()),
            "5 0 obj\n<< /Length 3 0 R >>\nstream\nendobj endobj here\nendstream\nendobj");
  const XrefEntry& six = opened->row(6);
  EXPECT_EQ(std::string(six.bytes.begin(), six.bytes.end()),
            "6 0 obj\n<< /Length 3 0 R >>\nstream\nendobj endobj, too\nendstream\nendobj");
  EXPECT_EQ(opened->compressed(1), "<none>");  // not compressed
  EXPECT_EQ(opened->compressed(99), "<none>");
}

TEST(XrefStream, DamagedStreamsFail) {
  struct Case {
    const char* what;
    std::string dictionary;
    std::string data;
  };
  const Case cases[] = {
      {"not an XRef", "<< /Type /ObjStm /Size 1 /W [1 1 1] /Length 3 >>", "\1\0\0"},
      {"no /W", "<< /Type /XRef /Size 1 /Length 3 >>", "\1\0\0"},
      {"a width beyond 8", "<< /Type /XRef /Size 1 /W [1 9 1] /Length 3 >>", "\1\0\0"},
      {"an odd /Index", "<< /Type /XRef /Size 1 /W [1 1 1] /Index [0] /Length 3 >>", "\1\0\0"},
      {"data that does not inflate",
       "<< /Type /XRef /Size 1 /W [1 1 1] /Filter /FlateDecode /Length 3 >>", "abc"},
      {"a filter we do not know",
       "<< /Type /XRef /Size 1 /W [1 1 1] /Filter /LZWDecode /Length 3 >>", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PdfBuilder b("%PDF-1.5\n");
    b.object(1, "<< /Type /Catalog >>");
    // Marks where the handwritten stream object begins, to be passed to finish as the place of the
    // cross-reference section.
    const std::int64_t at = b.offset();
    b.raw("2 0 obj\n" + c.dictionary + "\nstream\n" + c.data + "\nendstream\nendobj\n");
    EXPECT_EQ(open(b.finish(at))->result, 0);
  }
}

TEST(Flate, PredictorsRoundTripAndBadRowsFail) {
  const Bytes raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes packed;
  ASSERT_TRUE(deflateData(raw, packed));
  Bytes back;
  ASSERT_TRUE(inflateData(packed, back, 1000));
  EXPECT_EQ(back, raw);
  Bytes tooMuch;
  // The data inflates to 12 bytes, so a limit of 5 must make the call fail rather than return a
  // shortened result.
  EXPECT_FALSE(inflateData(packed, tooMuch, 5));
  Bytes badFilter = {7, 1, 2, 3};
  // The parameters are predictor, colours, bits and columns: a row is one filter byte and three
  // data bytes. PNG filters run from 0 to 4, so 7 is refused.
  EXPECT_FALSE(undoPredictor(badFilter, {12, 1, 8, 3}));
  Bytes up = {2, 1, 2, 3, 2, 1, 1, 1};  // Up: the second row adds the first
  // Works in place and drops the filter bytes, 8 bytes becoming 6. The first row adds to zeros and
  // stays 1 2 3; the second becomes 1+1, 1+2, 1+3.
  ASSERT_TRUE(undoPredictor(up, {12, 1, 8, 3}));
  EXPECT_EQ(up, (Bytes{1, 2, 3, 2, 3, 4}));
}

}  // namespace
}  // namespace docseal
