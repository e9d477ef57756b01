#include "writer/writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "document/open_document.h"
#include "fixtures/file_size_limit.h"
#include "fixtures/pdf_builder.h"
#include "security/md5.h"
#include "security/producer.h"
#include "transform/document_rows.h"

namespace docseal {
namespace {

using testing::putRow;
using testing::TempDir;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Rows 0 to 5: row 0 the free-list head, 1 to 3 objects, 4 listed in use at offset 0 (an
// absent row the reader completed), 5 free with generation 2.
std::unique_ptr<PdfDocument> smallDocument() {
  auto document = std::make_unique<PdfDocument>();
  wipeSecurityContext(document->security);
  document->version = 1.3;
  document->xref.rootObject = 1;
  document->xref.infoObject = 3;
  putRow(*document, 3, "3 0 obj\n<< /Title <41> >>\nendobj");
  putRow(*document, 1, "1 0 obj\n<< /Type /Catalog >>\nendobj");
  putRow(*document, 2, "2 1 obj\nnull\nendobj", 1);
  putRow(*document, 5, "");
  auto& rows = document->xref.entries;
  rows[0] = XrefEntry{.number = 0, .generation = 65535, .offset = 0, .bytes = {}, .type = 'f'};
  rows[5].offset = 0;
  rows[5].generation = 2;
  rows[5].type = 'f';
  return document;
}

constexpr std::string_view kGolden =
    "%PDF-1.3\n%docseal\n"
    "1 0 obj\n<< /Type /Catalog >>\nendobj\n"
    "2 1 obj\nnull\nendobj\n"
    "3 0 obj\n<< /Title <41> >>\nendobj\n"
    "xref\n0 6\n"
    "0000000000 65535 f\r\n"
    "0000000018 00000 n\r\n"
    "0000000054 00001 n\r\n"
    "0000000074 00000 n\r\n"
    "0000000000 00000 f\r\n"
    "0000000000 00002 f\r\n"
    "trailer\n<</Size 6 /Root 1 0 R\n/Info 3 0 R\n"
    "/ID[<00000000000000000000000000000000><00000000000000000000000000000000>]\n >>\n"
    "startxref\n107\n%%EOF\n";

TEST(WriteDocument, WritesTheGoldenLayout) {
  TempDir dir;
  auto document = smallDocument();
  const auto out = dir.path() / "out.pdf";
  ASSERT_EQ(writeDocument(*document, out.c_str()), 1);
  EXPECT_EQ(readFile(out), kGolden);
  EXPECT_EQ(document->xref.entries[2].newOffset, 54);
  // Nothing but the output is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The identifier the context holds is written twice; a fixed-identifier build writes its one
// identifier in place of any that is not all zeros.
TEST(WriteDocument, EncryptedOutputNamesItsEncryptObjectAndItsIdentifier) {
  TempDir dir;
  auto document = smallDocument();
  putRow(*document, 6, "6 0 obj \n<</Filter /Standard\n>>\nendobj\n");
  document->xref.encrypted = true;
  document->xref.encryptObject = 6;
  document->xref.infoObject = -1;
  document->security.fileId[3] = 7;
  const auto out = dir.path() / "out.pdf";
  ASSERT_EQ(writeDocument(*document, out.c_str()), 1);
  const std::string text = readFile(out);
  std::uint8_t digest[16];
  md5Digest(asBytes(kProducerText), digest);
  const std::string id =
      kFixedFileId ? testing::hexForm(digest).substr(1, 32) : "00000007000000000000000000000000";
  EXPECT_NE(text.find("trailer\n<</Size 7 /Root 1 0 R\n/Encrypt 6 0 R\n/ID[<" + id + "><" + id +
                      ">]\n >>\n"),
            std::string::npos);
  EXPECT_NE(text.find("6 0 obj \n<</Filter /Standard\n>>\nendobj\n\nxref"), std::string::npos);
}

TEST(WriteDocument, QpdfFindsNothingToWarnAbout) {
  if (std::system("qpdf --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf is absent";
  TempDir dir;
  auto document = smallDocument();
  putRow(*document, 1, "1 0 obj\n<< /Type /Catalog /Pages 3 0 R >>\nendobj");
  putRow(*document, 3, "3 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj");
  const auto out = dir.path() / "out.pdf";
  ASSERT_EQ(writeDocument(*document, out.c_str()), 1);
  const auto report = dir.path() / "check.txt";
  const int status =
      std::system(("qpdf --check " + out.string() + " > " + report.string() + " 2>&1").c_str());
  EXPECT_EQ(status, 0) << readFile(report);
}

// A cross-reference line holds five digits of generation: an object whose generation does not
// fit makes the job fail with the output untouched, while a free row's generation is clamped.
TEST(WriteDocument, GenerationBeyondFiveDigitsIsRefused) {
  TempDir dir;
  const auto out = dir.path() / "out.pdf";
  auto document = smallDocument();
  document->xref.entries[2].generation = 100000;
  EXPECT_EQ(writeDocument(*document, out.c_str()), 0);
  EXPECT_EQ(writeDocumentToNowhere(*document), 0);
  EXPECT_FALSE(std::filesystem::exists(out));

  auto freeRows = smallDocument();
  freeRows->xref.entries[5].generation = -1;
  ASSERT_EQ(writeDocument(*freeRows, out.c_str()), 1);
  EXPECT_NE(readFile(out).find("0000000000 00000 f\r\n0000000000 00000 f\r\ntrailer"),
            std::string::npos);
}

// An object reused after deletion has a generation above 0: the trailer's reference to it
// must carry that generation, or it reaches nothing.
TEST(WriteDocument, TrailerReferencesCarryTheirObjectsGeneration) {
  auto document = smallDocument();
  document->xref.infoObject = 2;
  TempDir dir;
  const auto out = dir.path() / "out.pdf";
  ASSERT_EQ(writeDocument(*document, out.c_str()), 1);
  EXPECT_NE(readFile(out).find("<</Size 6 /Root 1 0 R\n/Info 2 1 R\n"), std::string::npos);
}

TEST(WriteDocument, FullDeviceIsAFailure) {
  auto document = smallDocument();
  EXPECT_EQ(writeDocument(*document, "/dev/full"), 0);
}

TEST(WriteDocument, ClosedPipeIsAFailure) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const auto previous = signal(SIGPIPE, SIG_IGN);
  auto document = smallDocument();
  const std::string path = "/dev/fd/" + std::to_string(ends[1]);
  EXPECT_EQ(writeDocument(*document, path.c_str()), 0);
  signal(SIGPIPE, previous);
  close(ends[1]);
}

TEST(WriteDocument, SpecialFileIsWrittenNotReplaced) {
  auto document = smallDocument();
  EXPECT_EQ(writeDocument(*document, "/dev/null"), 1);
  struct stat status {};
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// A write that fails half way (here: the file size limit, as a full disk would) leaves the
// existing output as it was and no partial file beside it.
TEST(WriteDocument, FailedWriteKeepsTheExistingOutput) {
  TempDir dir;
  const std::string out = dir.write("out.pdf", "old content");
  auto document = smallDocument();
  document->xref.entries[2].bytes.assign(200000, 'x');
  std::int32_t result = -1;
  {
    const testing::FileSizeLimit limit(100000);
    ASSERT_TRUE(limit.active);
    result = writeDocument(*document, out.c_str());
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readFile(out), "old content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteDocument, ReplacedOutputKeepsItsPermissions) {
  TempDir dir;
  const std::string out = dir.write("out.pdf", "old content");
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  auto document = smallDocument();
  ASSERT_EQ(writeDocument(*document, out.c_str()), 1);
  struct stat status {};
  ASSERT_EQ(stat(out.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  EXPECT_EQ(readFile(out), kGolden);
}

TEST(WriteDocument, UnwritableFolderIsAFailure) {
  auto document = smallDocument();
  EXPECT_EQ(writeDocument(*document, "/nonexistent-folder/out.pdf"), 0);
  EXPECT_EQ(writeDocument(*document, nullptr), 0);
  PdfDocument empty;
  EXPECT_EQ(writeDocument(empty, "/dev/null"), 0);
}

// The input's name, in any letter case, closes the input before the output is written.
TEST(WriteDocument, OutputNamingTheInputClosesItFirst) {
  TempDir dir;
  for (const char* name : {"In.pdf", "IN.PDF"}) {
    SCOPED_TRACE(name);
    auto document = smallDocument();
    document->path = (dir.path() / "In.pdf").string();
    dir.write("In.pdf", "the input");
    ASSERT_TRUE(openInput(document->input, document->path.c_str()));
    const auto out = dir.path() / name;
    ASSERT_EQ(writeDocument(*document, out.c_str()), 1);
    EXPECT_FALSE(isOpen(document->input));
    EXPECT_EQ(readFile(out), kGolden);
  }
}

TEST(WriteDocumentToNowhere, ProducesTheSameLayoutWithoutAFile) {
  auto document = smallDocument();
  EXPECT_EQ(writeDocumentToNowhere(*document), 1);
  EXPECT_EQ(document->xref.entries[3].newOffset, 74);
  PdfDocument empty;
  EXPECT_EQ(writeDocumentToNowhere(empty), 0);
}

}  // namespace
}  // namespace docseal

namespace docseal {
namespace {

// A table that keeps only the rows listed (large object numbers in a small file): the classic
// section gets one subsection per run of numbers, with the free-list head when the table lacks
// row 0; a table with compressed rows gets a cross-reference stream with /Index runs instead.
std::unique_ptr<PdfDocument> sparseDocument(bool compressed) {
  auto document = std::make_unique<PdfDocument>();
  wipeSecurityContext(document->security);
  document->version = 1.5;
  document->xref.rootObject = 7;
  auto row = [&](std::int32_t number, std::string text) {
    XrefEntry entry;
    entry.number = number;
    entry.offset = text.empty() ? 0 : 1;
    entry.generation = 0;
    entry.type = text.empty() ? 'c' : 'n';
    entry.objectStream = text.empty() ? 9000 : 0;
    entry.bytes.assign(text.begin(), text.end());
    document->xref.entries.push_back(std::move(entry));
  };
  row(7, "7 0 obj\n<< /Type /Catalog /Pages 8 0 R >>\nendobj");
  row(8, compressed ? "" : "8 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj");
  if (compressed) {
    const std::string data = "8 0 << /Type /Pages /Kids [] /Count 0 >>";
    row(9000, "9000 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length " + std::to_string(data.size()) +
                  " >>\nstream\n" + data + "\nendstream\nendobj");
  } else {
    row(9000, "9000 0 obj\n(far)\nendobj");
  }
  return document;
}

TEST(WriteDocument, SparseTablesListRunsOfNumbers) {
  TempDir dir;
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed);
    auto document = sparseDocument(compressed);
    const auto out = dir.path() / "sparse.pdf";
    ASSERT_EQ(writeDocument(*document, out.c_str()), 1);
    const std::string text = readFile(out);
    if (!compressed) {
      EXPECT_NE(text.find("xref\n0 1\n0000000000 65535 f\r\n7 2\n"), std::string::npos) << text;
      EXPECT_NE(text.find("9000 1\n"), std::string::npos);
      EXPECT_NE(text.find("<</Size 9001 /Root 7 0 R"), std::string::npos);
    } else {
      EXPECT_NE(text.find("/Size 9002 /W [1 2 2]/Index [0 1 7 2 9000 2]"), std::string::npos)
          << text;
    }
    PdfDocument back;
    ASSERT_EQ(openDocument(back, out.c_str()), 1);
    EXPECT_EQ(back.xref.rootObject, 7);
    ASSERT_NE(findEntry(back.xref, 9000), nullptr);
    EXPECT_EQ(findEntry(back.xref, 9000)->bytes, document->xref.entries[2].bytes);
    EXPECT_EQ(findEntry(back.xref, 8)->type, compressed ? 'c' : 'n');
    if (std::system("qpdf --version > /dev/null 2>&1") == 0) {
      const auto report = dir.path() / "check.txt";
      const int status =
          std::system(("qpdf --check " + out.string() + " > " + report.string() + " 2>&1").c_str());
      EXPECT_EQ(status, 0) << readFile(report);
    }
  }
}

}  // namespace
}  // namespace docseal

namespace docseal {
namespace {

// The header keeps the input's version unless the output's encryption needs a later one.
TEST(WriteDocument, HeaderVersionRisesOnlyForTheEncryptionThatNeedsIt) {
  struct Case {
    double version;
    bool encrypted;
    std::int32_t revision;
    std::string_view header;
  };
  const Case cases[] = {
      {1.3, true, 3, "%PDF-1.3\n"},  {1.3, true, 2, "%PDF-1.3\n"},  {1.4, true, 4, "%PDF-1.6\n"},
      {1.7, true, 4, "%PDF-1.7\n"},  {1.4, true, 5, "%PDF-1.7\n"},  {1.5, true, 6, "%PDF-2.0\n"},
      {1.4, false, 6, "%PDF-1.4\n"}, {2.0, false, 0, "%PDF-2.0\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    auto document = smallDocument();
    document->version = c.version;
    document->xref.encrypted = c.encrypted;
    document->xref.encryptObject = 1;
    document->security.revision = c.revision;
    const auto out = dir.path() / "v.pdf";
    ASSERT_EQ(writeDocument(*document, out.c_str()), 1);
    EXPECT_EQ(readFile(out).substr(0, c.header.size()), c.header);
  }
}

}  // namespace
}  // namespace docseal
