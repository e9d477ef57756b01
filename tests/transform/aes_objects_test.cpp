#include <gtest/gtest.h>

#include <string>

#include "document_rows.h"
#include "security/object_cipher.h"
#include "transform/object_walker.h"

namespace docseal {
namespace {

using testing::asString;
using testing::putRow;

// A document keyed for AES-256 (the file key itself keys every object) or AES-128 (a key per
// object, ISO 32000-1 Algorithm 1 with "sAlT").
std::unique_ptr<PdfDocument> aesDocument(CipherMethod method) {
  auto document = std::make_unique<PdfDocument>();
  SecurityContext& security = document->security;
  wipeSecurityContext(security);
  security.keyLength = method == CipherMethod::aesV3 ? 32 : 16;
  security.revision = method == CipherMethod::aesV3 ? 6 : 4;
  for (int i = 0; i < 32; ++i) security.fileKey[i] = static_cast<std::uint8_t>(7 * i + 1);
  security.streamMethod = method;
  security.stringMethod = method;
  document->version = 1.7;
  return document;
}

constexpr std::string_view kDirect =
    "4 0 obj\n<< /Length 11 /Note (a note) >>\nstream\nhello world\nendstream\nendobj\n";
constexpr std::string_view kIndirect =
    "5 0 obj\n<< /Length 6 0 R >>\nstream\n0123456789abcdefXYZ\nendstream\nendobj\n";
constexpr std::string_view kLength = "6 0 obj\n19\nendobj\n";
constexpr std::string_view kStrings =
    "7 0 obj\n<< /Title (Hello) /Empty () /Hex <414243> >>\nendobj\n";

// Text with each run of spaces made one: a dictionary string that shrinks back leaves spaces
// in the room it had grown to.
std::string collapsed(ByteView bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (byte != ' ' || text.empty() || text.back() != ' ') text += static_cast<char>(byte);
  }
  return text;
}

std::size_t dataSize(const PdfDocument& document, std::size_t row) {
  const std::string text = asString(document.xref.entries[row].bytes);
  const std::size_t start = text.find("stream\n") + 7;
  return text.rfind("\nendstream") - start;
}

TEST(AesObjects, EncryptionGrowsEachStreamAndItsLengthAndDecryptionGivesAllBack) {
  for (const CipherMethod method : {CipherMethod::aesV2, CipherMethod::aesV3}) {
    SCOPED_TRACE(static_cast<int>(method));
    auto document = aesDocument(method);
    putRow(*document, 4, kDirect);
    putRow(*document, 5, kIndirect);
    putRow(*document, 6, kLength);
    putRow(*document, 7, kStrings);

    document->security.direction = CipherDirection::encrypt;
    ASSERT_TRUE(cipherAllObjects(*document));
    // An IV and the padding: 11 bytes become 32, 19 become 48.
    EXPECT_EQ(dataSize(*document, 4), 32u);
    EXPECT_EQ(dataSize(*document, 5), 48u);
    const std::string direct = asString(document->xref.entries[4].bytes);
    EXPECT_NE(direct.find("/Length 32 "), std::string::npos) << direct;
    EXPECT_EQ(asString(document->xref.entries[6].bytes), "6 0 obj\n48\nendobj\n");
    // Every string grows by its IV and padding; the empty one is left as it is.
    const std::string strings = asString(document->xref.entries[7].bytes);
    EXPECT_EQ(strings.find("Hello"), std::string::npos);
    EXPECT_NE(strings.find("/Empty <>"), std::string::npos) << strings;

    // A second encryption draws other IVs.
    auto again = aesDocument(method);
    putRow(*again, 4, kDirect);
    again->security.direction = CipherDirection::encrypt;
    ASSERT_TRUE(cipherAllObjects(*again));
    EXPECT_NE(asString(again->xref.entries[4].bytes), direct);

    document->security.direction = CipherDirection::decrypt;
    ASSERT_TRUE(cipherAllObjects(*document));
    EXPECT_EQ(collapsed(document->xref.entries[4].bytes), kDirect);
    EXPECT_EQ(asString(document->xref.entries[5].bytes), kIndirect);
    EXPECT_EQ(asString(document->xref.entries[6].bytes), kLength);
    EXPECT_EQ(asString(document->xref.entries[7].bytes),
              "7 0 obj\n<< /Title <48656C6C6F> /Empty <> /Hex <414243> >>\nendobj\n");
  }
}

// A stream without "endstream" whose object ends at "%%EOF" (or the file's end) has no "endobj"
// after its data: its data is what its /Length gives, up to the misspelt end keyword that the
// loader found there, and an "endobj" in the data is ciphered with it. Ciphered only up to that
// "endobj", the data would be followed by it, and a reader of the output would end the object
// there. RC4 ciphers the same range in place.
TEST(AesObjects, StreamEndingAtAnEofMarkIsCipheredByItsLength) {
  const std::string tail = "endsLM \ntrailer\n%%EOF";
  for (const std::string data : {"(open ) endobj [<< stream\n", "(open ) endobX [<< stream\n"}) {
    const std::string head = "4 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n";
    const std::string object = head + data + tail;
    for (const CipherMethod method :
         {CipherMethod::aesV2, CipherMethod::aesV3, CipherMethod::rc4}) {
      SCOPED_TRACE(data + ", method " + std::to_string(static_cast<int>(method)));
      auto document =
          method == CipherMethod::rc4 ? testing::documentWithKeys() : aesDocument(method);
      putRow(*document, 4, object);
      document->security.direction = CipherDirection::encrypt;
      ASSERT_TRUE(cipherAllObjects(*document));
      const std::string after = asString(document->xref.entries[4].bytes);
      if (method == CipherMethod::rc4) {
        EXPECT_EQ(after,
                  head + asString(testing::cipheredWith(*document, 4, 0, asBytes(data))) + tail);
      } else {
        // An IV and the padding: 26 bytes become 48, and the /Length says so.
        const std::string grown = "4 0 obj\n<< /Length 48 >>\nstream\n";
        ASSERT_EQ(after.size(), grown.size() + 48 + tail.size());
        EXPECT_EQ(after.substr(0, grown.size()), grown);
        EXPECT_EQ(after.substr(grown.size() + 48), tail);
      }
      document->security.direction = CipherDirection::decrypt;
      ASSERT_TRUE(cipherAllObjects(*document));
      EXPECT_EQ(asString(document->xref.entries[4].bytes), object);
    }
  }
}

TEST(AesObjects, EmbeddedFilesTakeTheirOwnMethod) {
  auto document = aesDocument(CipherMethod::aesV3);
  document->security.streamMethod = CipherMethod::identity;
  document->security.separateEmbeddedFiles = true;
  document->security.embeddedFileMethod = CipherMethod::aesV3;
  document->security.direction = CipherDirection::encrypt;
  const std::string content = "4 0 obj\n<< /Length 5 >>\nstream\nBT ET\nendstream\nendobj\n";
  const std::string file =
      "5 0 obj\n<< /Type /EmbeddedFile /Length 5 >>\nstream\nhello\nendstream\nendobj\n";
  putRow(*document, 4, content);
  putRow(*document, 5, file);
  ASSERT_TRUE(cipherAllObjects(*document));
  EXPECT_EQ(asString(document->xref.entries[4].bytes), content);
  EXPECT_EQ(dataSize(*document, 5), 32u);
  document->security.direction = CipherDirection::decrypt;
  ASSERT_TRUE(cipherAllObjects(*document));
  EXPECT_EQ(asString(document->xref.entries[5].bytes), file);
}

TEST(AesObjects, MetadataInTheClearAndIdentityStreamsAreNotCiphered) {
  auto document = aesDocument(CipherMethod::aesV2);
  document->security.metadataInClear = true;
  document->security.direction = CipherDirection::encrypt;
  const std::string metadata =
      "4 0 obj\n<< /Type /Metadata /Subtype /XML /Length 5 >>\nstream\n<x/>\n\nendstream\nendobj\n";
  const std::string identity =
      "5 0 obj\n<< /Length 3 /Filter [/Crypt] /DecodeParms [<< /Name /Identity >>] >>\nstream\n"
      "abc\nendstream\nendobj\n";
  putRow(*document, 4, metadata);
  putRow(*document, 5, identity);
  ASSERT_TRUE(cipherAllObjects(*document));
  EXPECT_EQ(asString(document->xref.entries[4].bytes), metadata);
  EXPECT_EQ(asString(document->xref.entries[5].bytes), identity);
}

}  // namespace
}  // namespace docseal
