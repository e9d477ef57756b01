#include "writer/output_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "document/open_document.h"
#include "fixtures/damaged_files.h"
#include "fixtures/pdf_builder.h"
#include "writer/writer.h"

namespace docseal {
namespace {

using testing::TempDir;

// Rows 0 to 2 of a document that holds objects 1 and 2, and the record of an output written
// from it: objects at 15 and 40, the section at 60.
struct Written {
  XrefTable table;
  OutputRecord record;
  std::string rows[3] = {"0000000000 65535 f\r\n", "0000000015 00000 n\r\n",
                         "0000000040 00000 n\r\n"};
  std::string trailer = "trailer\n<</Size 3 /Root 1 0 R\n/ID[<00><00>]\n >>\n";
  std::string startxref = "startxref\n60\n%%EOF\n";
  // The section's subsections: the three rows in one, or as these heads and rows say.
  std::string section;

  Written() {
    table.entries.resize(3);
    for (std::int32_t number : {0, 1, 2}) {
      XrefEntry& row = table.entries[std::size_t(number)];
      const std::string text = std::to_string(number) + " 0 obj\n<< >>\nendobj";
      row.number = number;
      row.generation = number == 0 ? 65535 : 0;
      row.offset = number == 0 ? 0 : 9;
      row.type = number == 0 ? 'f' : 'n';
      if (number != 0) row.bytes.assign(text.begin(), text.end());
    }
    table.rootObject = 1;
  }

  // threads: the shares the check reads and checks the rows in.
  bool check(unsigned threads) {
    record = {};
    recordObject(record, 15, table.entries[1].bytes);
    recordObject(record, 40, table.entries[2].bytes);
    record.crossReferenceOffset = 60;
    if (section.empty()) section = "0 3\n" + rows[0] + rows[1] + rows[2];
    const std::string tail = "xref\n" + section + trailer + startxref;
    record.tail.assign(tail.begin(), tail.end());
    return outputHoldsEveryObject(table, record, threads);
  }
};

TEST(OutputCheck, TheWrittenTableMustLeadToEveryObject) {
  struct Case {
    const char* what;
    std::function<void(Written&)> change;
    bool holds;
  };
  const Case cases[] = {
      {"as written", [](Written&) {}, true},
      {"a row at the other object", [](Written& w) { w.rows[2] = "0000000015 00000 n\r\n"; },
       false},
      {"a row between objects", [](Written& w) { w.rows[2] = "0000000041 00000 n\r\n"; }, false},
      {"an object listed free", [](Written& w) { w.rows[2] = "0000000000 00000 f\r\n"; }, false},
      {"another generation", [](Written& w) { w.rows[2] = "0000000040 00001 n\r\n"; }, false},
      {"bytes of another object",
       [](Written& w) {
         const std::string text = "1 0 obj\n<< >>\nendobj";
         w.table.entries[2].bytes.assign(text.begin(), text.end());
       },
       false},
      {"bytes that are no object", [](Written& w) { w.table.entries[2].bytes.clear(); }, false},
      {"/Size short",
       [](Written& w) { w.trailer = "trailer\n<</Size 2 /Root 1 0 R\n/ID[<00><00>]\n >>\n"; },
       false},
      {"/Root to nothing",
       [](Written& w) { w.trailer = "trailer\n<</Size 3 /Root 4 0 R\n/ID[<00><00>]\n >>\n"; },
       false},
      {"startxref elsewhere", [](Written& w) { w.startxref = "startxref\n61\n%%EOF\n"; }, false},
      {"a short row", [](Written& w) { w.rows[1] = "0000000015 00000 n\n"; }, false},
      {"a row whose offset is no number", [](Written& w) { w.rows[1] = "000000001X 00000 n\r\n"; },
       false},
      {"the first object's row at the other", [](Written& w) { w.rows[1] = w.rows[2]; }, false},
      {"two subsections",
       [](Written& w) { w.section = "0 1\n" + w.rows[0] + "1 2\n" + w.rows[1] + w.rows[2]; }, true},
      {"a number listed twice",
       [](Written& w) {
         w.section = "0 3\n" + w.rows[0] + w.rows[1] + w.rows[2] + "2 1\n" + w.rows[2];
       },
       false},
      {"a short row in the second subsection",
       [](Written& w) {
         w.section = "0 1\n" + w.rows[0] + "1 2\n" + w.rows[1] + "0000000040 00000 n\n";
       },
       false},
  };
  // On one thread, and in shares over three (a row a share) and over more threads than rows.
  for (const unsigned threads : {1u, 3u, 8u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      Written written;
      c.change(written);
      EXPECT_EQ(written.check(threads), c.holds);
    }
  }
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A row whose bytes are another object's, as a faulty table would hand the writer: the output
// written from it would list object 5 at object 3's text. The check finds it before the
// rename, the write fails, and the target keeps its bytes; nothing is left beside it.
TEST(OutputCheck, AMismatchFailsTheWriteAndKeepsTheTarget) {
  TempDir dir;
  const std::string input = dir.write("in.pdf", testing::threePageFile());
  for (const bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists);
    PdfDocument document;
    ASSERT_EQ(openDocument(document, input.c_str()), 1);
    const std::filesystem::path target = dir.path() / "out.pdf";
    std::filesystem::remove(target);
    if (targetExists) dir.write("out.pdf", "the target as it was\n");
    ASSERT_EQ(writeDocumentToNowhere(document), 1);
    document.xref.entries[5].bytes = document.xref.entries[3].bytes;
    EXPECT_EQ(writeDocument(document, target.string().c_str()), 0);
    EXPECT_TRUE(document.outputIncomplete);
    EXPECT_EQ(writeDocumentToNowhere(document), 0);
    if (targetExists) {
      EXPECT_EQ(readFile(target), "the target as it was\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              targetExists ? 2 : 1);
  }
}

}  // namespace
}  // namespace docseal
