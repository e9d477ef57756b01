/*
 * Tests recovery of files with damaged cross-reference data from the bottom up: reading one object
 * header, scanning a whole file for definitions and trailers, then opening files whose table may
 * have to be rebuilt. The scan cases work on text in memory, while the rebuild cases go through
 * open(), which writes the bytes to a temporary directory and runs openDocument on them. A result
 * of 1 means the file opened; 0 means it was refused, with openFailure telling why.
 */
#include "document/repair.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/open_document.h"
#include "fixtures/damaged_files.h"
#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::DamageOutcome;
using testing::PdfBuilder;
using testing::TempDir;

// A header has to start at the first byte, and its keyword has to end there: "12 0 obj<<" reads,
// "12 0 objx" does not. A ten-digit number above the signed 32-bit range is kept whole, while
// eleven digits, or six for the generation, give no header.
TEST(ReadObjectHeader, NumberGenerationAndKeyword) {
  struct Case {
    std::string_view text;
    std::int64_t number;  // -1: no header
    std::int32_t generation;
  };
  const Case cases[] = {
      {"12 0 obj", 12, 0},
      {"12 0 obj<<", 12, 0},
      {"7 3\r\nobj\n", 7, 3},
      {"4294967295 0 obj ", 4294967295, 0},
      {"12 0 objx", -1, 0},
      {" 12 0 obj", -1, 0},
      {"12 0", -1, 0},
      {"12 0obj", -1, 0},
      {"12345678901 0 obj", -1, 0},
      {"1 123456 obj", -1, 0},
      {"1 -1 obj", -1, 0},
      {"", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto header = readObjectHeader(asBytes(c.text));
    ASSERT_EQ(header.has_value(), c.number >= 0);
    if (header) {
      EXPECT_EQ(header->number, c.number);
      EXPECT_EQ(header->generation, c.generation);
    }
  }
}

// The scan of a whole file: (object number, offset) of every definition found, in file order.
std::vector<std::pair<std::int64_t, std::int64_t>> found(std::string_view text) {
  std::vector<std::pair<std::int64_t, std::int64_t>> objects;
  for (const FoundObject& object : scanFile(asBytes(text)).objects) {
    objects.push_back({object.number, object.offset});
  }
  return objects;
}

// The parts a and b are 30 and 25 bytes long, so the definitions start at 9, 30 and 55. The header
// in parentheses is string content, and the 3 runs on from "endobj", so neither counts. Both
// definitions of object 1 are kept.
TEST(ScanFile, HeadersOutsideStreamDataInFileOrder) {
  const std::string a = "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n";
  const std::string b = "2 0 obj\n(1 0 obj) endobj\n";
  const std::string c = "1 0 obj (again) endobj\nendobj3 0 obj\n";
  EXPECT_EQ(found(a + b + c),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{
                {1, 9}, {2, std::int64_t(a.size())}, {1, std::int64_t(a.size() + b.size())}}));
}

// The stream data holds a complete object 3 and a trailer, which must not be taken for the file's
// own. A /Length of 3 ends inside the data, where no "endstream" follows, so the scan has to fall
// back to searching for that keyword.
TEST(ScanFile, StreamDataIsSteppedOver) {
  const std::string inner = "\n3 0 obj\n<< >>\nendobj\ntrailer\n<< /Root 3 0 R >>\n";
  const std::string size = std::to_string(inner.size());
  struct Case {
    const char* what;
    std::string dictionary;
    std::string after;  // text after the stream object
    bool stepped;
  };
  const Case cases[] = {
      {"direct /Length", "<< /Length " + size + " >>", "", true},
      {"/Length through an object after it", "<< /Length 5 0 R >>",
       "5 0 obj\n" + size + "\nendobj\n", true},
      {"/Length that misses: the first endstream", "<< /Length 3 >>", "", true},
      {"no /Length: the first endstream", "<< >>", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = "%PDF-1.4\n4 0 obj\n" + c.dictionary + "\nstream\n" + inner +
                             "endstream\nendobj\n" + c.after;
    const FileScan scan = scanFile(asBytes(text));
    ASSERT_FALSE(scan.objects.empty());
    EXPECT_EQ(scan.objects[0].number, 4);
    EXPECT_EQ(scan.objects[0].kind, FoundKind::stream);
    // dataEnd lies just past the "endstream" keyword, hence the 9 added for its length.
    EXPECT_EQ(scan.objects[0].dataEnd, std::int64_t(text.find("endstream") + 9));
    for (const FoundObject& object : scan.objects) EXPECT_NE(object.number, 3);
    EXPECT_TRUE(scan.trailers.empty());
  }
  // Without any "endstream" nothing can be stepped over: the headers after "stream" count.
  const FileScan open = scanFile(asBytes("4 0 obj\n<< >>\nstream\n" + inner));
  ASSERT_EQ(open.objects.size(), 2u);
  EXPECT_EQ(open.objects[1].number, 3);
  EXPECT_EQ(open.trailers.size(), 1u);
}

TEST(ScanFile, KindsOfStreams) {
  const std::pair<std::string, FoundKind> cases[] = {
      {"<< /Type /ObjStm /N 1 /First 4 >>", FoundKind::objectStream},
      {"<</Type/XRef/W[1 2 1]>>", FoundKind::xrefStream},
      {"<< /Type /XObject >>", FoundKind::stream},
  };
  for (const auto& [dictionary, kind] : cases) {
    SCOPED_TRACE(dictionary);
    // The keyword "stream" directly follows ">>" and no "endobj" closes the object; the kind must
    // be recognised all the same.
    const FileScan scan = scanFile(asBytes("1 0 obj\n" + dictionary + "stream\nxx\nendstream"));
    ASSERT_EQ(scan.objects.size(), 1u);
    EXPECT_EQ(scan.objects[0].kind, kind);
  }
}

// Inputs built to make a careless scan quadratic: each runs in one pass, so these finish at
// once (a scan that walked back or forth repeatedly would not).
TEST(ScanFile, HostileInputsStayLinear) {
  const std::size_t size = 1 << 20;
  auto repeated = [&](std::string_view unit) {
    std::string text;
    while (text.size() < size) text += unit;
    return text;
  };
  const std::string cases[] = {
      repeated("1 0 obj "),
      repeated("1 0 obj\nstream\n"),  // streams that never end
      repeated(" "),
      repeated("0"),
      std::string(size, ' ') + "1 0 obj",
      repeated("0 ") + "obj",
      repeated("1 0 obj<</Length 9 0 R>>stream\n"),
      repeated("trailer "),
  };
  for (const std::string& text : cases) {
    const FileScan scan = scanFile(asBytes(text));
    // The shortest header, "1 0 obj", takes 7 bytes, which bounds how many can fit. The densest
    // case here, one header per 8 bytes, gives at most 131072 against a limit of 149796.
    EXPECT_LE(scan.objects.size(), size / 7);
  }
}

// Members are destroyed in reverse order, so the document goes before the directory that holds its
// file. Keep dir declared first.
struct Opened {
  TempDir dir;
  std::unique_ptr<PdfDocument> document = std::make_unique<PdfDocument>();
  std::int32_t result = 0;
};

std::unique_ptr<Opened> open(const std::string& pdf) {
  auto opened = std::make_unique<Opened>();
  opened->result = openDocument(*opened->document, opened->dir.write("d.pdf", pdf).c_str());
  return opened;
}

// Every damaged file opens with each object it holds at its own row, its header first, or is
// refused.
TEST(RebuildXrefTable, DamagedFilesOpenWithEveryObjectOrAreRefused) {
  for (const auto& file : testing::damagedFiles()) {
    SCOPED_TRACE(file.name);
    const auto opened = open(file.bytes);
    ASSERT_EQ(opened->result, file.outcome == DamageOutcome::refused ? 0 : 1);
    if (opened->result == 0) {
      EXPECT_EQ(opened->document->openFailure, OpenFailure::damaged);
      continue;
    }
    const XrefTable& table = opened->document->xref;
    // A file can also open with its own table intact, so repaired has to be true for the rebuilt
    // outcome alone.
    EXPECT_EQ(table.repaired, file.outcome == DamageOutcome::rebuilt);
    EXPECT_EQ(table.rootObject, 1);
    EXPECT_EQ(table.infoObject, 9);
    EXPECT_TRUE(rowsAreAtTheirObjects(*opened->document));
    std::vector<int> present;
    for (const XrefEntry& row : table.entries) {
      // Free and absent rows have offsets of 0 or -1 and are left out; a 'c' row counts whatever
      // its offset. The vectors are compared in order, so file.objects has to follow the order of
      // the table.
      if (row.offset > 0 || row.type == 'c') present.push_back(row.number);
    }
    EXPECT_EQ(present, file.objects);
  }
}

TEST(RebuildXrefTable, TheLastDefinitionWins) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "(old)");
  b.xref();
  b.trailer("/Size 3 /Root 1 0 R");
  b.finish();
  b.object(2, "(new)", 1);
  b.xref();
  // Offset 5 lies inside the version line, where no section can be read. That breaks the chain and
  // forces the rebuild, which has to choose between the two definitions of object 2.
  b.trailer("/Size 3 /Root 1 0 R /Prev 5");
  const auto opened = open(b.finish());
  ASSERT_EQ(opened->result, 1);
  const XrefEntry& row = opened->document->xref.entries.at(2);
  EXPECT_EQ(row.generation, 1);
  // The row's bytes run from the object header through "endobj", without the line end after it.
  EXPECT_EQ(std::string(row.bytes.begin(), row.bytes.end()), "2 1 obj\n(new)\nendobj");
}

// The newest trailer is the one last in the file. Objects 1 and 3 are catalogs with /Pages; object
// 4 is a later catalog without it, so the fallback must pass over 4 and settle on 3. The startxref
// value 9 is where object 1 begins, not a section, so each case needs a rebuild.
TEST(RebuildXrefTable, TrailersNewestFirstAndTheCatalogWhenNoneNamesIt) {
  struct Case {
    const char* what;
    std::string trailers;
    std::int32_t root;
    bool encrypted;
  };
  const Case cases[] = {
      {"newest /Root wins", "trailer\n<< /Root 1 0 R >>\ntrailer\n<< /Root 3 0 R >>\n", 3, false},
      {"an older trailer fills a gap",
       "trailer\n<< /Root 1 0 R /Encrypt 4 0 R >>\ntrailer\n<< /Size 5 >>\n", 1, true},
      {"/Root to no object: the last catalog with pages", "trailer\n<< /Root 7 0 R >>\n", 3, false},
      {"no /Root: the last catalog with pages", "trailer\n<< /Size 5 >>\n", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pdf =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n(x)\nendobj\n"
        "3 0 obj\n<< /Type/Catalog /Pages 2 0 R >>\nendobj\n4 0 obj\n<< /Type /Catalog >>\n"
        "endobj\n" +
        c.trailers + "startxref\n9\n%%EOF\n";
    const auto opened = open(pdf);
    ASSERT_EQ(opened->result, 1);
    EXPECT_EQ(opened->document->xref.rootObject, c.root);
    EXPECT_EQ(opened->document->xref.encrypted, c.encrypted);
  }
}

// Trailers are read newest first; each text that never closes is scanned to its 64 KiB end. A
// few such texts before the one that gives the keys are read through; past what the trailers
// of any sound file take, the file's keys cannot be told and it is refused, rather than read
// on for as long as the text lasts.
TEST(RebuildXrefTable, TrailersThatNeverCloseAreReadOnlySoFar) {
  // The good trailer comes first in the file and is therefore read last, after all the unclosed
  // ones. The blanks at the end leave even the last unclosed string a full 64 KiB to scan. Ten
  // such texts cost about 640 KiB of reading and 300 nearly 19 MiB, although the 300 add only 3600
  // bytes to the file.
  const auto withUnclosed = [](int count) {
    std::string pdf =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n(x)\nendobj\n"
        "trailer\n<< /Root 1 0 R >>\n";
    for (int k = 0; k < count; ++k) pdf += "trailer\n<< (";
    return pdf + std::string(64 * 1024, ' ') + "\nstartxref\n9\n%%EOF\n";
  };
  const auto few = open(withUnclosed(10));
  ASSERT_EQ(few->result, 1);
  EXPECT_EQ(few->document->xref.rootObject, 1);
  const auto many = open(withUnclosed(300));
  EXPECT_EQ(many->result, 0);
  EXPECT_EQ(many->document->openFailure, OpenFailure::damaged);
}

}  // namespace
}  // namespace docseal
