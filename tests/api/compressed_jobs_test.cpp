// Jobs on files with cross-reference streams and object streams, checked with qpdf.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "docseal/docseal.h"
#include "document/object_stream.h"
#include "document/open_document.h"
#include "fixtures/file_contents.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/qpdf_view.h"

namespace docseal {
namespace {

using testing::haveQpdf;
using testing::PdfBuilder;
using testing::qpdfView;
using testing::readFile;
using testing::run;
using testing::TempDir;

// A one-page file whose page tree and page are kept in an object stream; the content stream,
// which holds a string, is a plain object.
std::string compressedPages() {
  // The header says 1.5, the first PDF version with object streams and cross-reference streams.
  PdfBuilder b("%PDF-1.5\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const std::string content = "BT /F1 12 Tf 72 720 Td (Hello, streams) Tj ET";
  b.object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                  "\nendstream");
  // Objects 2, 3 and 5 go into object stream 6 at indexes 0, 1 and 2, an order the qpdf listing
  // checked below relies on. The /Note string sits inside the container, so a job that ciphered it
  // separately as well as with the container would change the text.
  b.objectStream(6,
                 {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                  {3,
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                   "/Resources << /Font << /F1 5 0 R >> >> >>"},
                  {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Note (a title) >>"}});
  b.object(7, "<< /Title (Info kept plain) >>");
  // The cross-reference stream takes 8, the highest number used, so the first number free for a
  // job to add is 9.
  b.xrefStream(8, "/Root 1 0 R /Info 7 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <00>]");
  return b.finish();
}

// Opens path on construction without stopping the test on failure; the outcome is only kept in
// result. The document is made by its member initializer, so it exists before the constructor body
// passes it to openDocument.
struct Opened {
  std::unique_ptr<PdfDocument> document = std::make_unique<PdfDocument>();
  std::int32_t result = 0;
  explicit Opened(const std::string& path) { result = openDocument(*document, path.c_str()); }
};

// Picks the numbers out of qpdf's listing: from "2/0: compressed; stream = 6, index = 0" std::stoi
// reads 2 and stops at the slash. Rows of a generation other than 0 are passed over, and the list
// is empty when run gives no value.
std::vector<int> objectNumbers(const std::string& file) {
  std::vector<int> numbers;
  std::istringstream lines(run("qpdf --show-xref " + file).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("/0: ") != std::string::npos) numbers.push_back(std::stoi(line));
  }
  return numbers;
}

// qpdf reads the output cleanly with password and sees every object of the original as it was,
// objects kept in object streams included.
void expectSameObjects(const std::string& original, const std::string& output,
                       const std::string& password) {
  int status = 0;
  // The error stream is folded into the report, so that warnings qpdf prints there are found by
  // the search below and shown on failure.
  const std::string report =
      run("qpdf --check --password=" + password + " " + output + " 2>&1", &status).value_or("");
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
  // The numbers come from the original, so objects the job adds, such as the Encrypt dictionary,
  // are not compared. The original is viewed without a password and must therefore be a plain
  // file.
  for (const int number : objectNumbers(original)) {
    const std::string view = qpdfView(original, number);
    // The job does not carry the input's cross-reference stream over, so its number has no
    // counterpart in the output.
    if (view.find("/XRef") != std::string::npos) continue;  // cross-reference streams
    SCOPED_TRACE(number);
    EXPECT_EQ(qpdfView(output, number, password), view);
  }
}

TEST(CompressedJobs, OutputKeepsObjectStreamsAndListsThemInAStream) {
  TempDir dir;
  const std::string plain = dir.write("plain.pdf", compressedPages());
  const std::string sealed = dir.path() / "sealed.pdf";
  const std::string opened = dir.path() / "opened.pdf";
  // Each round writes over sealed.pdf and opened.pdf from the one before.
  for (const int bits : {40, 128}) {
    SCOPED_TRACE(bits);
    // The exported functions take the owner password before the user password, the reverse of
    // processFile.
    ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), bits, 0, "owner", "user"), 1);
    {
      Opened output(sealed);
      ASSERT_EQ(output.result, 1);
      const XrefTable& table = output.document->xref;
      EXPECT_TRUE(table.usesXrefStreams);
      EXPECT_TRUE(table.encrypted);
      EXPECT_EQ(table.compressedObjectCount, 3);
      for (const int number : {2, 3, 5}) {
        const XrefEntry* row = findEntry(table, number);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->type, 'c');
        EXPECT_EQ(row->objectStream, 6);
      }
      // The input's cross-reference stream is gone; the output's own comes after the
      // Encrypt dictionary.
      EXPECT_EQ(findEntry(table, 8)->offset, 0);
      // The input used numbers 1 to 8, so the Encrypt dictionary becomes 9, the output's own
      // cross-reference stream 10, and the next free number is 11.
      EXPECT_EQ(table.encryptObject, 9);
      EXPECT_EQ(nextObjectNumber(table), 11);
    }
    if (haveQpdf()) {
      expectSameObjects(plain, sealed, "user");
      EXPECT_NE(run("qpdf --show-xref --password=user " + sealed)
                    .value_or("")
                    .find("2/0: compressed; stream = 6, index = 0"),
                std::string::npos);
    }
    // Deciphered, the object stream holds its objects' text exactly as the input did.
    ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "owner", ""), 1);
    Opened back(opened);
    Opened original(plain);
    ASSERT_EQ(back.result, 1);
    EXPECT_FALSE(back.document->xref.encrypted);
    // This comparison uses the project's own reader, so the round trip is checked even where qpdf
    // is not installed.
    for (const int number : {2, 3, 5}) {
      EXPECT_EQ(*loadCompressedObject(*back.document, number),
                *loadCompressedObject(*original.document, number));
    }
    if (haveQpdf()) expectSameObjects(plain, opened, "");
  }
}

TEST(CompressedJobs, WithoutCompressedObjectsTheOutputHasAClassicTable) {
  PdfBuilder b("%PDF-1.7\n");
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // The input has a cross-reference stream but no object stream. The form of the output's table
  // thus depends on whether there are compressed objects, not on the form the input used.
  b.xrefStream(3, "/Root 1 0 R");
  TempDir dir;
  const std::string plain = dir.write("plain.pdf", b.finish());
  const std::string sealed = dir.path() / "sealed.pdf";
  ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), 128, 0, "owner", "user"), 1);
  const std::string output = readFile(sealed);
  EXPECT_EQ(output.substr(0, 9), "%PDF-1.7\n");
  // The five rows are 0 to 4: the free row 0, the two page objects, row 3 for the dropped stream,
  // and 4 for the Encrypt dictionary. The numbers are not closed up when an object is left out.
  EXPECT_NE(output.find("\nxref\n0 5\n"), std::string::npos);
  EXPECT_EQ(output.find("/XRef"), std::string::npos);
  EXPECT_EQ(output.find("3 0 obj"), std::string::npos);  // the input's stream stays out
}

TEST(CompressedJobs, FilesQpdfWritesWithObjectStreams) {
  // qpdf makes the input here, so the whole test is skipped without it, not just the cross-check.
  if (!haveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  // Three steps up from tests/api/ and this file's name lead to the folder that holds both tests
  // and samples, so the working directory does not matter.
  const auto sample = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                      "samples" / "sample.pdf";
  TempDir dir;
  const std::string packed = dir.path() / "packed.pdf";
  ASSERT_EQ(
      std::system(("qpdf --object-streams=generate " + sample.string() + " " + packed).c_str()), 0);
  // Makes sure qpdf really packed some objects; otherwise the rounds below could pass without
  // meeting an object stream.
  ASSERT_NE(run("qpdf --show-xref " + packed).value_or("").find("compressed"), std::string::npos);
  const std::string sealed = dir.path() / "sealed.pdf";
  const std::string opened = dir.path() / "opened.pdf";
  for (const int bits : {40, 128}) {
    SCOPED_TRACE(bits);
    ASSERT_EQ(lumvexProtectPDF(packed.c_str(), sealed.c_str(), bits, 0, "owner", "user"), 1);
    // The owner password is used for this check and the user password for the decryption below, so
    // both are shown to open the output.
    expectSameObjects(packed, sealed, "owner");
    ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "", "user"), 1);
    expectSameObjects(packed, opened, "");
  }
}

}  // namespace
}  // namespace docseal
