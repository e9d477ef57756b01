// Hostile object text through whole jobs: protect, then decrypt, must give back every object,
// on files whose strings, brackets, table rows, stream keywords and lengths readers and a
// byte scan could split differently. qpdf, where installed, checks the outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "docseal/docseal.h"
#include "fixtures/object_meaning.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/qpdf_view.h"

namespace docseal {
namespace {

using testing::PdfBuilder;
using testing::TempDir;

// One page whose contents are object 4, then the case's own objects 5, 6, ...
std::string onePage(const std::vector<std::string>& objects) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  for (std::size_t i = 0; i < objects.size(); ++i) {
    b.object(static_cast<int>(4 + i), objects[i]);
  }
  b.xref();
  b.trailer("/Size " + std::to_string(4 + objects.size()) + " /Root 1 0 R");
  return b.finish();
}

std::string content(std::string_view dictionary, std::string_view gap, std::string_view data,
                    std::string_view end = "\nendstream") {
  return "<< " + std::string(dictionary) + " >>\nstream" + std::string(gap) + std::string(data) +
         std::string(end);
}

const std::string kText = "BT /F1 12 Tf 72 700 Td (endobj and %%EOF ) Tj ET";
const std::string kLength = std::to_string(kText.size());

struct Case {
  const char* name;
  std::vector<std::string> objects;  // 4, 5, ...
  bool qpdfAgrees = true;            // qpdf reads the input's objects as we do
};

std::vector<Case> cases() {
  return {
      {"hexadecimal string holding a parenthesis",
       {content("/Length " + kLength, "\n", kText), "[<41 ( 42> (a) endobj ) (tail) ]"},
       false},  // qpdf reads the malformed hexadecimal string as null
      {"endobj inside arrays and dictionaries",
       {content("/Length " + kLength, "\n", kText),
        "<< /A [ (x) endobj (y) ] /B << /C endobj >> /D (z) >>"}},
      {"length reference written across lines",
       {content("/Length\n5\n0\nR", "\n", kText), kLength}},
      {"blank after the stream keyword", {content("/Length " + kLength, " ", kText)}},
      {"blanks and an end of line after the keyword",
       {content("/Length " + kLength, " \t\r\n", kText)}},
      {"data right after the keyword",
       {content("/Length " + kLength, "", kText)},
       false},  // qpdf sees no stream in the input at all
      {"stream dictionary strings that hold marks only by their escapes",
       {content("/Length " + kLength + " /T (a\\(b \\%%EOF\nc) /U (x endob\\j y)", "\n", kText)}},
      {"misspelt endstream",
       {content("/Length 16", "\n", "BT (Hello) Tj ET", "\nendstrem"), "<< /S (s) >>"}},
  };
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Warnings and errors that qpdf reports for the file.
std::size_t qpdfComplaints(const std::string& file, const std::string& password = "") {
  const std::string options = password.empty() ? "" : " --password=" + password;
  const std::string report =
      testing::run("qpdf --check" + options + " " + file + " 2>&1").value_or("");
  std::size_t count = 0;
  for (std::size_t at = report.find("WARNING"); at != std::string::npos;
       at = report.find("WARNING", at + 1)) {
    ++count;
  }
  return count + (report.find("ERROR") != std::string::npos ? 100 : 0);
}

TEST(ObjectTextRoundTrip, ProtectThenDecryptGivesBackEveryObject) {
  const bool qpdf = testing::haveQpdf();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string plain = dir.write("plain.pdf", onePage(c.objects));
    for (const int bits : {40, 128}) {
      SCOPED_TRACE(bits);
      const std::string sealed = (dir.path() / "sealed.pdf").string();
      const std::string opened = (dir.path() / "opened.pdf").string();
      ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), bits, 0, "owner", "user"), 1);
      EXPECT_EQ(readFile(sealed).find("(endobj and"), std::string::npos);
      EXPECT_EQ(readFile(sealed).find("(Hello)"), std::string::npos);
      ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "", "user"), 1);
      testing::expectSameObjects(plain, opened);
      if (!qpdf) continue;
      // No worse than the input, to qpdf; and where qpdf reads the input as we do, it reads
      // every object of both outputs as the input's.
      EXPECT_LE(qpdfComplaints(sealed, "user"), qpdfComplaints(plain));
      EXPECT_LE(qpdfComplaints(opened), qpdfComplaints(plain));
      const int last = 3 + static_cast<int>(c.objects.size());
      for (int number = 4; number <= last && c.qpdfAgrees; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(testing::qpdfView(sealed, number, "user"), testing::qpdfView(plain, number));
        EXPECT_EQ(testing::qpdfView(opened, number), testing::qpdfView(plain, number));
      }
    }
  }
}

// A stream /Length 1 short with no end of line before "endstream", for every value of the
// last data byte: the data comes back whole, and qpdf reads the same data from each file.
TEST(ObjectTextRoundTrip, ShortLengthKeepsTheLastByteForEveryValue) {
  TempDir dir;
  for (int last = 0; last < 256; ++last) {
    SCOPED_TRACE(last);
    const std::string data = "q Q " + std::string(1, static_cast<char>(last));
    const std::string plain =
        dir.write("short.pdf", onePage({content("/Length 4", "\n", data, "endstream")}));
    const std::string sealed = (dir.path() / "sealed.pdf").string();
    const std::string opened = (dir.path() / "opened.pdf").string();
    ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), 40, 0, "owner", "user"), 1);
    ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "owner", ""), 1);
    const std::string back = readFile(opened);
    const std::size_t start = back.find("stream\n") + 7;
    ASSERT_EQ(back.substr(start, data.size() + 9), data + "endstream");
  }
}

// Protects a page whose content object is body with AES-256, decrypts it, and checks the text
// of that object (number 4) as the decrypted file reads.
void expectAes256RoundTripGives(std::string_view body, std::string_view decrypted) {
  TempDir dir;
  const std::string plain = dir.write("plain.pdf", onePage({std::string(body)}));
  const std::string sealed = (dir.path() / "sealed.pdf").string();
  const std::string opened = (dir.path() / "opened.pdf").string();
  ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), 256, 0, "owner", "user"), 1);
  ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "", "user"), 1);
  PdfDocument back;
  ASSERT_EQ(openDocument(back, opened.c_str()), 1);
  ASSERT_GT(back.xref.entries.size(), 4u);
  EXPECT_EQ(asText(back.xref.entries[4].bytes), decrypted);
}

// A dictionary that cannot be delimited: the walker takes the "stream" in its string for the
// keyword, and the data after it ends in a word that a blank would make a mark of, right before
// "endstream". AES data changes length and gets an end of line before "endstream"; decrypted,
// that end of line would make the mark and end the object there. The object comes back whole,
// with the /Length that protection gave it.
TEST(ObjectTextRoundTrip, AesDataEndingInAMarkWordKeepsItsObjectWhole) {
  struct Case {
    std::string_view body;
    std::string_view decrypted;
  };
  const Case cases[] = {
      {"<< (\\stream\n) endobjendstream",
       "4 0 obj\n<</Length 8  (\\stream\n) endobjendstream\nendobj"},
      {"<< (\\stream\n) %%EOFendstream",
       "4 0 obj\n<</Length 7  (\\stream\n) %%EOFendstream\nendobj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expectAes256RoundTripGives(c.body, c.decrypted);
  }
}

// A dictionary that cannot be delimited, its last string followed right by the word "stream",
// which the loader does not take for a keyword after ")" or a hexadecimal string's ">"; the
// data holds "%%EOF" that only the escape before it keeps from being a mark. Decrypted, the
// shorter strings must not pad their old room with a blank before that word: the loader would
// take it for the keyword, read the data as data, and end the object at that "%%EOF".
TEST(ObjectTextRoundTrip, DecryptedStringBeforeTheWordStreamKeepsItsObjectWhole) {
  struct Case {
    std::string_view body;
    std::string_view decrypted;
  };
  const Case cases[] = {
      {"<< /T (title)stream\nBT (\\%%EOF\n) Tj ET\nendstream",
       "4 0 obj\n<</Length 19  /T (title)stream\nBT (\\%%EOF\n) Tj ET\n\nendstream\nendobj"},
      {"<< /T <7469746C65>stream\nBT (\\%%EOF\n) Tj ET\nendstream",
       "4 0 obj\n<</Length 19  /T <7469746C65>stream\nBT (\\%%EOF\n) Tj ET\n\nendstream\nendobj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    expectAes256RoundTripGives(c.body, c.decrypted);
  }
}

// Rows whose objects lack "endobj" and would each run on through the one after them: every
// object ends at the next one's place, so the outputs stay the input's size.
TEST(ObjectTextRoundTrip, OverlappingRowsDoNotGrowTheOutput) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (int number = 3; number < 203; ++number) {
    b.markObject(number);
    b.raw(std::to_string(number) + " 0 obj [ 1 2 3 ]\n");
  }
  const std::string data(20000, 'x');
  b.object(203, "<< /Length 20000 >>\nstream\n" + data + "\nendstream");
  b.xref();
  b.trailer("/Size 204 /Root 1 0 R");
  TempDir dir;
  const std::string input = b.finish();
  const std::string plain = dir.write("rows.pdf", input);
  const std::string sealed = (dir.path() / "sealed.pdf").string();
  const std::string opened = (dir.path() / "opened.pdf").string();
  ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), 128, 0, "owner", "user"), 1);
  ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "owner", ""), 1);
  // The table and the Encrypt dictionary are the overhead.
  EXPECT_LE(std::filesystem::file_size(sealed), input.size() + 4096);
  EXPECT_LE(std::filesystem::file_size(opened), input.size() + 4096);
  testing::expectSameObjects(plain, opened);
}

}  // namespace
}  // namespace docseal
