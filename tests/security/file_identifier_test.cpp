// Every protection draws its own file identifier: the same file protected twice with the same
// passwords and permissions must not share an /ID, a U entry or a file key.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "docseal/docseal.h"
#include "document/open_document.h"
#include "fixtures/pdf_builder.h"
#include "security/keys.h"
#include "security/setup.h"

namespace docseal {
namespace {

using testing::PdfBuilder;
using testing::TempDir;

// The two /ID elements differ in value and length, 16 bytes against one, so an output that merely
// copied them could not show the matching pair that a protected file must have. The stream data is
// 11 bytes, as its /Length says.
std::string plainPdf() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 /Note (the same text in both) >>");
  b.object(3, "<< /Length 11 >>\nstream\nsecret data\nendstream");
  b.xref();
  b.trailer("/Size 4 /Root 1 0 R /ID [<0123456789ABCDEF0123456789ABCDEF><00>]");
  return b.finish();
}

// Takes the last "/ID[" in the file, up to the end of its line, and returns an empty string if
// there is none. The input's own trailer has a space before the bracket and would not match, so
// this finds identifiers in the form the library writes.
std::string trailerIdLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string file = text.str();
  const std::size_t start = file.rfind("/ID[");
  return start == std::string::npos ? "" : file.substr(start, file.find('\n', start) - start);
}

// What the reader and the decryption set-up make of a protected output.
struct Opened {
  std::string idLine;
  Bytes fileId;
  Bytes userEntry;
  Bytes fileKey;
};

// Opening must come first, since it fills the xref fields that are copied here and that the key
// set-up works from. The values are copied out because the document ends with this function. The
// checks are EXPECT because the function returns a value, so a failed step is reported and the
// rest still runs.
Opened openProtected(const std::string& path) {
  Opened opened{trailerIdLine(path), {}, {}, {}};
  PdfDocument document;
  EXPECT_EQ(openDocument(document, path.c_str()), 1);
  opened.fileId = document.xref.trailerId;
  opened.userEntry = document.xref.encryptU;
  EXPECT_EQ(prepareDecryption(document, {}, asBytes("user")), 1);
  const auto& key = document.security.fileKey;
  // Takes just the bytes in use, 5 for a 40-bit key and 16 for a 128-bit one, so the later
  // comparison covers the key and nothing behind it.
  opened.fileKey.assign(key, key + document.security.keyLength);
  return opened;
}

TEST(FileIdentifier, TwoProtectionsOfOneFileShareNoIdentifierAndNoKey) {
  if (kFixedFileId) GTEST_SKIP() << "a fixed-identifier build gives every output one identifier";
  TempDir dir;
  const std::string input = dir.write("plain.pdf", plainPdf());
  // Both key sizes are tried because they lead to different revisions. The second round writes
  // over the files of the first.
  for (const int bits : {40, 128}) {
    SCOPED_TRACE(bits);
    const std::string first = (dir.path() / "first.pdf").string();
    const std::string second = (dir.path() / "second.pdf").string();
    ASSERT_EQ(lumvexProtectPDF(input.c_str(), first.c_str(), bits, 0, "owner", "user"), 1);
    // The same input, passwords, permissions and key size as the call before, so a difference
    // between the outputs has to come from the identifier.
    ASSERT_EQ(lumvexProtectPDF(input.c_str(), second.c_str(), bits, 0, "owner", "user"), 1);
    const Opened a = openProtected(first);
    const Opened b = openProtected(second);
    // Both elements carry the identifier the keys hash, and it is neither the input's nor zero.
    ASSERT_EQ(a.fileId.size(), 16u);
    // Skips the five characters "/ID[<" and takes 32 digits, the hex form of 16 bytes.
    const std::string hex = a.idLine.substr(5, 32);
    EXPECT_EQ(a.idLine, "/ID[<" + hex + "><" + hex + ">]");
    EXPECT_NE(hex, "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_TRUE(anyNonZero(a.fileId));
    EXPECT_NE(a.idLine, b.idLine);
    EXPECT_NE(a.fileId, b.fileId);
    EXPECT_NE(a.userEntry, b.userEntry);
    EXPECT_NE(a.fileKey, b.fileKey);
  }
}

TEST(FileIdentifier, DecryptionKeepsTheInputsIdentifier) {
  TempDir dir;
  const std::string input = dir.write("plain.pdf", plainPdf());
  const std::string protectedPath = (dir.path() / "protected.pdf").string();
  const std::string decrypted = (dir.path() / "decrypted.pdf").string();
  ASSERT_EQ(lumvexProtectPDF(input.c_str(), protectedPath.c_str(), 128, 0, "owner", "user"), 1);
  ASSERT_EQ(lumvexDecryptPDF(protectedPath.c_str(), decrypted.c_str(), "owner", "user"), 1);
  // Compares the line of the decrypted file with that of the protected file, not with the plain
  // input, whose identifier was replaced when it was protected.
  EXPECT_EQ(trailerIdLine(decrypted), trailerIdLine(protectedPath));
}

TEST(FileIdentifier, EachSetUpDrawsAnotherIdentifier) {
  SecurityContext a{};
  SecurityContext b{};
  ASSERT_EQ(setupEncryptionKeys(a, 0, 16, asBytes("owner"), asBytes("user")), 1);
  ASSERT_EQ(setupEncryptionKeys(b, 0, 16, asBytes("owner"), asBytes("user")), 1);
  EXPECT_TRUE(anyNonZero(a.fileId));
  // The comparison has to equal the build flag, so one line serves both builds: different
  // identifiers in a normal build, the same one in a fixed-identifier build. The file key must
  // follow suit because it hashes the identifier.
  EXPECT_EQ(std::memcmp(a.fileId, b.fileId, 16) == 0, kFixedFileId);
  EXPECT_EQ(std::memcmp(a.fileKey, b.fileKey, 16) == 0, kFixedFileId);
}

}  // namespace
}  // namespace docseal
