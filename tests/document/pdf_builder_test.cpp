/*
 * Checks the bytes PdfBuilder assembles against the offsets it reports, since tests that parse its
 * files rely on both, then checks TempDir. The builder keeps its bytes after finish(), so an
 * update is made by adding objects, a section and a trailer and calling finish() again.
 */
#include "fixtures/pdf_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace docseal::testing {
namespace {

TEST(PdfBuilder, WritesExactOffsetsAndTwentyByteRows) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(3, "<< >>");
  b.xref();
  b.trailer("/Size 4 /Root 1 0 R");
  const std::string pdf = b.finish();

  EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
  EXPECT_EQ(pdf.substr(b.objectOffset(1), 8), "1 0 obj\n");
  EXPECT_EQ(pdf.substr(b.objectOffset(3), 8), "3 0 obj\n");
  const auto xref = static_cast<std::size_t>(b.xrefOffsets().at(0));
  EXPECT_EQ(pdf.substr(xref, 9), "xref\n0 4\n");
  // The version line takes 9 bytes, so object 1 starts at 9. The two section lines also take 9, so
  // the rows start at xref + 9, and 4 rows of 20 bytes make 80. Number 2 was skipped and gets a
  // free row.
  EXPECT_EQ(pdf.substr(xref + 9, 80), "0000000000 65535 f\r\n" + xrefEntry(9, 0, 'n') +
                                          "0000000000 00000 f\r\n" +
                                          xrefEntry(b.objectOffset(3), 0, 'n'));
  EXPECT_EQ(xrefEntry(12, 0, 'n').size(), 20u);
  EXPECT_TRUE(pdf.ends_with("startxref\n" + std::to_string(xref) + "\n%%EOF\n"));
}

TEST(PdfBuilder, IncrementalUpdatePointsBackAtThePreviousSection) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog >>");
  b.xref();
  b.trailer("/Size 2 /Root 1 0 R");
  b.finish();
  b.object(2, "(new)");
  b.xrefSection({{2, {{b.objectOffset(2), 0, 'n'}}}});
  b.trailer("/Size 3 /Root 1 0 R" + b.prevTrailerKey());
  const std::string pdf = b.finish();
  EXPECT_NE(pdf.find("/Prev " + std::to_string(b.xrefOffsets()[0]) + " >>"), std::string::npos);
  EXPECT_TRUE(pdf.ends_with(std::to_string(b.xrefOffsets()[1]) + "\n%%EOF\n"));
}

TEST(TempDir, WritesFilesAndRemovesThemAfterwards) {
  std::filesystem::path where;
  {
    TempDir dir;
    where = dir.path();
    const std::string path = dir.write("a.pdf", std::string("x\0y", 3));
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), std::string("x\0y", 3));
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

}  // namespace
}  // namespace docseal::testing
