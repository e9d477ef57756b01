// The job functions end to end, on fixture files, through the C interface.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "docseal/docseal.h"
#include "document/open_document.h"
#include "document/string_token.h"
#include "fixtures/file_contents.h"
#include "fixtures/file_size_limit.h"
#include "fixtures/object_meaning.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/qpdf_view.h"
#include "transform/object_layout.h"

namespace docseal {
namespace {

using testing::expectSameObjects;
using testing::filesIn;
using testing::haveQpdf;
using testing::PdfBuilder;
using testing::qpdfView;
using testing::readFile;
using testing::run;
using testing::TempDir;
namespace fs = std::filesystem;

// Builds small PDFs in memory, writes them to a temporary folder and runs the protect, decrypt and
// query functions on them by path. The results are judged in three ways: by return code, where 1
// is success and 0 a refusal; by comparing objects or bytes with the unprotected input; and by
// counting the files left in the folder. The later tests take qpdf as an independent reader and
// skip themselves where it is not installed. They compare objects by number, so they rely on
// protection keeping the input's numbering.
std::string streamObject(std::string_view dictionary, std::string_view data) {
  return std::string(dictionary) + "\nstream\n" + std::string(data) + "\nendstream";
}

// A small document with strings everywhere: in text objects, in stream dictionaries, in
// content streams (which hold the word "stream"), and a stream whose length is indirect.
std::string fixturePdf() {
  // The length in object 4 is computed from this string, so the text can be edited without
  // breaking the stream. The tests search the sealed bytes for "Hello upstream", so that phrase
  // has to stay in it.
  const std::string content = "BT /F1 18 Tf 72 700 Td (Hello upstream) Tj ET";
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 "
           "0 R >> >> /Contents 4 0 R >>");
  b.object(4, streamObject("<< /Length " + std::to_string(content.size()) + " >>", content));
  b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // One literal string with escaped parentheses and one hexadecimal string, so that both notations
  // go through encryption and back.
  b.object(6, "<< /Title (Secret \\(title\\)) /Keywords <41424344> >>");
  b.object(7, streamObject("<< /Length 8 0 R /Note (a dictionary (string)) >>",
                           "raw data \x01\x02\xFF stream"));
  b.object(8, "20");
  b.xref();
  b.trailer(
      "/Size 9 /Root 1 0 R /Info 6 0 R /ID [<0123456789ABCDEF0123456789ABCDEF>"
      "<0123456789ABCDEF0123456789ABCDEF>]");
  return b.finish();
}

// Members are initialised in the order they are declared: dir has to stay above plain, whose
// initialiser writes into that folder. path() only joins names and creates nothing, so a test can
// also use it for a file that must not exist.
struct Files {
  TempDir dir;
  std::string plain = dir.write("plain.pdf", fixturePdf());
  std::string path(std::string_view name) const { return (dir.path() / name).string(); }
};

TEST(Jobs, ProtectThenDecryptGivesBackEveryObject) {
  Files files;
  // Both rounds use the same file names, so the 128-bit round also shows that a job replaces an
  // output that already exists.
  for (const int bits : {40, 128}) {
    SCOPED_TRACE(bits);
    const std::string sealed = files.path("sealed.pdf");
    ASSERT_EQ(lumvexProtectPDF(files.plain.c_str(), sealed.c_str(), bits, 0, "owner", "user"), 1);
    EXPECT_EQ(lumvexIsPDFEncrypted(sealed.c_str()), 1);
    EXPECT_EQ(lumvexIsValidPDFFile(sealed.c_str()), 1);
    // The fixture is stored uncompressed, so its text would be found here if the stream or the
    // title had been copied without being encrypted.
    EXPECT_EQ(readFile(sealed).find("Hello upstream"), std::string::npos);
    EXPECT_EQ(readFile(sealed).find("Secret"), std::string::npos);

    const std::string opened = files.path("opened.pdf");
    ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "", "user"), 1);
    expectSameObjects(files.plain, opened);
    // One correct password is enough: the call above passes an empty owner password with the right
    // user password, this one the right owner password with a wrong user password.
    ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "owner", "wrong"), 1);
    expectSameObjects(files.plain, opened);
    EXPECT_EQ(lumvexIsPDFEncrypted(opened.c_str()), 0);
  }
}

TEST(Jobs, OnlyTheFirst32PasswordBytesCount) {
  Files files;
  // 40 bytes each, of which the last 8 must have no effect. The file then has to open with the
  // 32-byte prefix alone, while 31 bytes must fail, which shows that the 32nd byte still counts.
  const std::string longUser = std::string(32, 'u') + "ignored!";
  const std::string longOwner = std::string(32, 'o') + "ignored!";
  const std::string sealed = files.path("sealed.pdf");
  ASSERT_EQ(lumvexProtectPDF(files.plain.c_str(), sealed.c_str(), 128, 0, longOwner.c_str(),
                             longUser.c_str()),
            1);
  // A null password stands for one that is not given, so each of these calls tests a single
  // password by itself.
  EXPECT_EQ(lumvexTestEncryptedPDF(sealed.c_str(), nullptr, std::string(32, 'u').c_str()), 1);
  EXPECT_EQ(lumvexTestEncryptedPDF(sealed.c_str(), std::string(32, 'o').c_str(), nullptr), 1);
  EXPECT_EQ(lumvexTestEncryptedPDF(sealed.c_str(), nullptr, std::string(31, 'u').c_str()), 0);
}

TEST(Jobs, KeyLengthAndPermissions) {
  struct Case {
    std::int32_t bits;
    std::uint32_t permissions;
    std::int32_t revision;
    std::int32_t lengthBits;
    std::int32_t p;
  };
  // Lengths other than 128 and 256 fall back to 40 bits with revision 2, as 0 and 127 show. In P
  // the two lowest bits stay clear and the bits from 64 upwards are set, even for permissions 0:
  // that gives -64. Permission 4 adds its own bit, -64 + 4 = -60, and 60 fills the four bits in
  // between, -64 + 60 = -4. All bits set gives -4 as well, since the lowest two are dropped.
  const Case cases[] = {
      {128, 0, 3, 128, -64},         {40, 4, 2, 40, -60},  {0, 60, 2, 40, -4},
      {256, 0xFFFFFFFF, 6, 256, -4}, {127, 0, 2, 40, -64}, {128, 0xFFFFFFFF, 3, 128, -4},
  };
  Files files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    SCOPED_TRACE(c.permissions);
    const std::string sealed = files.path("sealed.pdf");
    ASSERT_EQ(lumvexProtectPDF(files.plain.c_str(), sealed.c_str(), c.bits,
                               static_cast<std::int32_t>(c.permissions), "o", "u"),
              1);
    PdfDocument document;
    // The document is opened without a password: the encryption entries checked below can be read
    // before any key is known.
    ASSERT_EQ(openDocument(document, sealed.c_str()), 1);
    EXPECT_EQ(document.xref.encryptRevision, c.revision);
    EXPECT_EQ(document.xref.encryptLengthBits, c.lengthBits);
    EXPECT_EQ(document.xref.encryptPermissions, c.p);
    EXPECT_EQ(document.xref.encryptObject, 9);  // the next row after the input's 0 to 8
  }
}

// Every refusal gives 0 and leaves the output path exactly as it was: an existing file keeps
// its content, a missing one stays missing, and nothing is left beside it.
TEST(Jobs, RefusalsLeaveTheOutputPathAsItWas) {
  Files files;
  const std::string sealed = files.path("sealed.pdf");
  ASSERT_EQ(lumvexProtectPDF(files.plain.c_str(), sealed.c_str(), 40, 0, "owner", "user"), 1);
  const std::string garbage = files.dir.write("garbage.pdf", "not a pdf at all");
  const std::string missing = files.path("missing.pdf");

  // The job takes the output path as a parameter so that the same refusal can run twice, once
  // against an existing file and once against an absent one.
  struct Refusal {
    const char* name;
    std::function<std::int32_t(const char* output)> job;
  };
  const Refusal refusals[] = {
      {"protect an encrypted file",
       [&](const char* out) { return lumvexProtectPDF(sealed.c_str(), out, 40, 0, "a", "b"); }},
      {"decrypt a plain file",
       [&](const char* out) { return lumvexDecryptPDF(files.plain.c_str(), out, "a", "b"); }},
      {"decrypt with wrong passwords",
       [&](const char* out) { return lumvexDecryptPDF(sealed.c_str(), out, "bad", "bad"); }},
      {"decrypt with a wrong user and no owner password",
       [&](const char* out) { return lumvexDecryptPDF(sealed.c_str(), out, nullptr, "bad"); }},
      {"protect a missing file",
       [&](const char* out) { return lumvexProtectPDF(missing.c_str(), out, 40, 0, "", ""); }},
      {"protect garbage",
       [&](const char* out) { return lumvexProtectPDF(garbage.c_str(), out, 40, 0, "", ""); }},
      {"protect a null path",
       [&](const char* out) { return lumvexProtectPDF(nullptr, out, 40, 0, "", ""); }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    // Written anew for each refusal, so that one job that spoils the file does not make the
    // following cases fail too. The name stays the same, which keeps the file count below at four.
    const std::string existing = files.dir.write("existing.pdf", "keep me");
    EXPECT_EQ(refusal.job(existing.c_str()), 0);
    EXPECT_EQ(readFile(existing), "keep me");
    const std::string absent = files.path("absent.pdf");
    EXPECT_EQ(refusal.job(absent.c_str()), 0);
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_EQ(filesIn(files.dir.path()), 4u);  // plain, sealed, garbage, existing
  }
  // These two have no usable output path to compare afterwards, so they stand outside the table
  // and only the return value is checked.
  EXPECT_EQ(lumvexProtectPDF(files.plain.c_str(), nullptr, 40, 0, "", ""), 0);
  EXPECT_EQ(lumvexProtectPDF(files.plain.c_str(), files.path("no/such/folder.pdf").c_str(), 40, 0,
                             "", ""),
            0);
}

TEST(Jobs, TestFunctionAnswersWithoutLeavingAFile) {
  Files files;
  const std::string sealed = files.path("sealed.pdf");
  ASSERT_EQ(lumvexProtectPDF(files.plain.c_str(), sealed.c_str(), 128, 0, "owner", "user"), 1);
  TempDir temporary;
  const char* savedTmp = std::getenv("TMP");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv has
  // changed the variable. After that, savedTmp serves only to tell an unset variable from an empty
  // one.
  const std::string saved = savedTmp ? savedTmp : "";
  // Points temporary files at an empty folder of the test's own, where a leftover would be
  // counted. The checks up to the restore are EXPECT and not ASSERT: an ASSERT would return early
  // and leave TMP changed for the tests that run later in this process.
  setenv("TMP", temporary.path().c_str(), 1);
  EXPECT_EQ(lumvexTestEncryptedPDF(sealed.c_str(), "", "user"), 1);
  EXPECT_EQ(lumvexTestEncryptedPDF(sealed.c_str(), "owner", ""), 1);
  EXPECT_EQ(lumvexTestEncryptedPDF(sealed.c_str(), "bad", "bad"), 0);
  EXPECT_EQ(lumvexTestEncryptedPDF(files.plain.c_str(), "", ""), 0);
  EXPECT_EQ(lumvexTestEncryptedPDF(nullptr, "", ""), 0);
  if (savedTmp) {
    setenv("TMP", saved.c_str(), 1);
  } else {
    unsetenv("TMP");
  }
  EXPECT_EQ(filesIn(temporary.path()), 0u);
  EXPECT_EQ(filesIn(files.dir.path()), 2u);
}

TEST(Jobs, OutputPathNamingTheInputReplacesIt) {
  Files files;
  const std::string copy = files.dir.write("In.pdf", fixturePdf());
  ASSERT_EQ(lumvexProtectPDF(copy.c_str(), copy.c_str(), 128, 0, "owner", "user"), 1);
  EXPECT_EQ(lumvexIsPDFEncrypted(copy.c_str()), 1);
  ASSERT_EQ(lumvexDecryptPDF(copy.c_str(), copy.c_str(), "", "user"), 1);
  // files.plain holds the same fixture bytes and was not touched by the two jobs, so it can serve
  // as the reference for the file that was replaced twice.
  expectSameObjects(files.plain, copy);
  // The same name in other letters: one file on a case-insensitive file system, two here.
  const std::string otherCase = files.path("IN.PDF");
  // This works only because copy was decrypted in place just before: protecting a file that is
  // already encrypted is refused.
  ASSERT_EQ(lumvexProtectPDF(copy.c_str(), otherCase.c_str(), 40, 0, "owner", "user"), 1);
  EXPECT_EQ(lumvexIsPDFEncrypted(otherCase.c_str()), 1);
}

// A job whose output names its input and fails while writing (here: the file size limit, as a
// full disk would) leaves the input whole.
TEST(Jobs, FailedWriteOverTheInputKeepsTheInput) {
  TempDir dir;
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // The stream alone is twice the size limit set below, so the output cannot be written in full.
  b.object(3, streamObject("<< /Length 200000 >>", std::string(200000, 'x')));
  b.xref();
  b.trailer("/Size 4 /Root 1 0 R");
  const std::string bytes = b.finish();
  const std::string input = dir.write("in.pdf", bytes);
  // Starts at a value that is neither success nor refusal, so the 0 expected below can only come
  // from the job.
  std::int32_t result = -1;
  {
    // The inner block confines the limit to the job, so that it no longer applies when the results
    // are checked. If the limit could not be set, the job would simply succeed, hence the ASSERT
    // on active.
    const testing::FileSizeLimit limit(100000);
    ASSERT_TRUE(limit.active);
    result = lumvexProtectPDF(input.c_str(), input.c_str(), 40, 0, "o", "u");
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(readFile(input), bytes);
  EXPECT_EQ(filesIn(dir.path()), 1u);
}

// ---- Proof against qpdf -------------------------------------------------------------------

void expectQpdfSeesTheOriginal(const std::string& original, const std::string& sealed,
                               const std::vector<int>& objects) {
  for (const std::string password : {"user", "owner"}) {
    int status = 0;
    // Error output is merged into the report because the search for "WARNING" needs it, and
    // because the report is printed when a check fails.
    const std::string report =
        run("qpdf --check --password=" + password + " " + sealed + " 2>&1", &status).value_or("");
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
    for (const int number : objects) {
      SCOPED_TRACE(number);
      EXPECT_EQ(qpdfView(sealed, number, password), qpdfView(original, number));
    }
  }
  int status = 0;
  // Without this, a file that opens with any password at all would pass the checks above.
  run("qpdf --check --password=wrong " + sealed, &status);
  EXPECT_NE(status, 0);
}

TEST(JobsWithQpdf, QpdfReadsOurOutputWithEitherPassword) {
  if (!haveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  Files files;
  for (const int bits : {40, 128}) {
    SCOPED_TRACE(bits);
    const std::string sealed = files.path("sealed.pdf");
    // Permission value 4 is what gives the P = -60 looked for below (-64 + 4).
    ASSERT_EQ(lumvexProtectPDF(files.plain.c_str(), sealed.c_str(), bits, 4, "owner", "user"), 1);
    expectQpdfSeesTheOriginal(files.plain, sealed, {4, 6, 7});
    const std::string shown = run("qpdf --show-encryption --password=user " + sealed).value_or("");
    EXPECT_NE(shown.find(bits == 128 ? "R = 3" : "R = 2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("P = -60"), std::string::npos) << shown;
  }
}

TEST(JobsWithQpdf, WeDecryptWhatQpdfEncrypted) {
  if (!haveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  Files files;
  for (const std::string bits : {"40", "128"}) {
    SCOPED_TRACE(bits);
    const std::string theirs = files.path("theirs.pdf");
    // The option belongs to 128-bit encryption only, so the 40-bit command must not carry it. It
    // keeps the 128-bit file on RC4.
    const std::string aes = bits == "128" ? " --use-aes=n" : "";
    // qpdf takes the user password first and the owner password second, the reverse of
    // lumvexDecryptPDF.
    ASSERT_EQ(std::system(("qpdf --allow-weak-crypto --object-streams=disable --encrypt user "
                           "owner " +
                           bits + aes + " -- " + files.plain + " " + theirs)
                              .c_str()),
              0);
    // Each pair has exactly one correct password: first the user's, then the owner's.
    for (const auto& [owner, user] : {std::pair{"", "user"}, std::pair{"owner", "x"}}) {
      const std::string ours = files.path("ours.pdf");
      ASSERT_EQ(lumvexDecryptPDF(theirs.c_str(), ours.c_str(), owner, user), 1);
      // qpdf numbers the objects afresh; its Encrypt dictionary stays behind in our output.
      for (int number = 1; number <= 9; ++number) {
        SCOPED_TRACE(number);
        const std::string view = qpdfView(theirs, number, "user");
        if (view.find("/Filter /Standard") != std::string::npos) continue;
        EXPECT_EQ(qpdfView(ours, number), view);
      }
    }
  }
}

// Streams whose /Length cannot be used: readers find the data's end from "endstream", and
// what they decipher must be the original data.
TEST(JobsWithQpdf, StreamsWithoutAUsableLength) {
  if (!haveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  const std::string content = "BT /F1 18 Tf 72 700 Td (Hello) Tj ET";
  // In order: no length, zero, minus zero, a reference to an object that does not exist, a
  // reference to the page dictionary instead of a number, a length far beyond the end of the file,
  // and one that covers 1 of the 36 content bytes.
  const std::string dictionaries[] = {"<< >>",
                                      "<< /Length 0 >>",
                                      "<< /Length -0 >>",
                                      "<< /Length 99 0 R >>",
                                      "<< /Length 3 0 R >>",
                                      "<< /Length 100000 >>",
                                      "<< /Length 1 >>"};
  for (const std::string& dictionary : dictionaries) {
    SCOPED_TRACE(dictionary);
    // The line end before "endstream" is not part of the data, and it may be missing. Object 4 is
    // therefore put together by hand: streamObject would always add a newline there.
    for (const std::string eol : {"\n", "\r\n", ""}) {
      PdfBuilder b;
      b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
      b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
      b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
      b.object(4, dictionary + "\nstream\n" + content + eol + "endstream");
      b.xref();
      b.trailer("/Size 5 /Root 1 0 R");
      Files files;
      const std::string plain = files.dir.write("length.pdf", b.finish());
      const std::string sealed = files.path("sealed.pdf");
      ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), 128, 0, "owner", "user"), 1);
      for (const std::string password : {"user", "owner"}) {
        // The reference is qpdf's own reading of the unprotected file with the same bad length, so
        // both sides go through the same recovery.
        EXPECT_EQ(qpdfView(sealed, 4, password), qpdfView(plain, 4));
      }
    }
  }
}

// The corpus files whose objects meet the hazards of reading by the letter (see the corpus
// manifest): each listed object must read back the same through qpdf.
TEST(JobsWithQpdf, CorpusHazards) {
  if (!haveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  const char* env = std::getenv("DOCSEAL_SHARED_DIR");
  // The environment variable takes precedence over the folder compiled in through the macro of the
  // same name.
  const fs::path hazard = fs::path(env ? env : DOCSEAL_SHARED_DIR) / "corpus" / "hazard";
  if (!fs::exists(hazard)) GTEST_SKIP() << "no corpus at " << hazard;
  // Each file is paired with the numbers of the objects to compare. An empty list still runs
  // qpdf's check with both passwords and the attempt with a wrong one.
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"hw-stream-word.pdf", {4}},
      {"hw-hex-odd.pdf", {6}},
      {"hw-endobj-in-string.pdf", {4, 6}},
      {"hw-eof-in-stream.pdf", {6}},
      {"hw-sparse.pdf", {}},
      {"qpdf--qpdf__qtest__qpdf__newline-before-endstream-nl.pdf", {9, 12}},
      {"qpdf--qpdf__qtest__qpdf__new-streams.pdf", {3, 4}},
      {"qpdf--qpdf__qtest__qpdf__good14.pdf", {8, 10, 13}},
      {"qpdf--qpdf__qtest__qpdf__indirect-decode-parms.pdf", {8, 10}},
      {"pdf.js--test__pdfs__annotation-ink-without-appearance.pdf", {5}},
      {"sample-files--014-outlines__mistitled_outlines_example.pdf", {76, 79, 82}},
  };
  TempDir dir;
  for (const auto& [name, objects] : cases) {
    SCOPED_TRACE(name);
    const std::string original = (hazard / name).string();
    // A file absent from the corpus is passed over silently, so a partial corpus does not fail the
    // test.
    if (!fs::exists(original)) continue;
    for (const int bits : {40, 128}) {
      const std::string sealed = (dir.path() / "sealed.pdf").string();
      ASSERT_EQ(lumvexProtectPDF(original.c_str(), sealed.c_str(), bits, 0, "owner", "user"), 1);
      expectQpdfSeesTheOriginal(original, sealed, objects);
    }
  }
}

}  // namespace
}  // namespace docseal
