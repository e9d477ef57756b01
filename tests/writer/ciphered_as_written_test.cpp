// A job ciphers each object right before the writer writes it, never all of them first: the
// output is the one that ciphering every object first gives, byte for byte, also where a
// stream's /Length names an object written before the stream.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "api/memory_job.h"
#include "document/open_document.h"
#include "fixtures/pdf_builder.h"
#include "security/setup.h"
#include "writer/writer.h"

namespace docseal {
namespace {

using testing::PdfBuilder;

constexpr std::array<std::uint8_t, 16> kFileId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::string streamObject(const std::string& length, const std::string& data) {
  return "<< /Length " + length + " /Note (a string) >>\nstream\n" + data + "\nendstream";
}

// Length objects before their streams and after them, one named by two streams, data long
// enough to be left in the input and data short enough to be held, strings everywhere.
Bytes fileWithLengthObjectsOnBothSides() {
  const std::string left(300, 'L');
  const std::string held = "short data";
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Title (the title) >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, std::to_string(left.size()));
  b.object(4, "[(one) (two) <414243>]");
  b.object(5, streamObject("3 0 R", left));
  b.object(6, streamObject("9 0 R", held));
  b.object(7, streamObject("3 0 R", left));
  b.object(8, "(a string object)");
  b.object(9, std::to_string(held.size()));
  b.object(10, streamObject("11 0 R", left));
  b.object(11, std::to_string(left.size()));
  b.xref();
  b.trailer("/Size 12 /Root 1 0 R");
  const std::string pdf = b.finish();
  return Bytes(pdf.begin(), pdf.end());
}

// RC4 protection with a fixed identifier, as a job makes it; cipheredAsWritten chooses
// whether the writer ciphers the objects or the set-up ciphers them all first.
Bytes protectWithRc4(const Bytes& input, bool cipheredAsWritten) {
  PdfDocument document;
  EXPECT_EQ(openDocument(document, input, OpenDepth::objectTexts), 1);
  document.cipherAsWritten = cipheredAsWritten;
  EXPECT_EQ(
      prepareEncryption(document, -4, 16, passwordFromText("o"), passwordFromText("u"), kFileId),
      1);
  document.releaseTextsAsWritten = true;
  Bytes output;
  EXPECT_EQ(writeDocumentToMemory(document, output), 1);
  return output;
}

Bytes decrypt(const Bytes& input, bool cipheredAsWritten) {
  PdfDocument document;
  EXPECT_EQ(openDocument(document, input, OpenDepth::objectTexts), 1);
  document.cipherAsWritten = cipheredAsWritten;
  EXPECT_EQ(prepareDecryption(document, passwordFromText("o"), passwordFromText("u")), 1);
  document.releaseTextsAsWritten = true;
  Bytes output;
  EXPECT_EQ(writeDocumentToMemory(document, output), 1);
  return output;
}

TEST(CipheredAsWritten, GivesTheBytesOfCipheringEveryObjectFirst) {
  const Bytes plain = fileWithLengthObjectsOnBothSides();
  const Bytes sealed = protectWithRc4(plain, true);
  EXPECT_EQ(sealed, protectWithRc4(plain, false));
  EXPECT_EQ(decrypt(sealed, true), decrypt(sealed, false));
  // AES data changes length: decryption rewrites every length object, also those written
  // before their streams.
  Bytes aes;
  ASSERT_EQ(processBytes(JobMode::encrypt, plain, &aes, -4, 32, "u", "o").status, JobStatus::ok);
  const Bytes back = decrypt(aes, true);
  EXPECT_EQ(back, decrypt(aes, false));
  Bytes job;
  ASSERT_EQ(processBytes(JobMode::decrypt, aes, &job, 0, 0, "u", "o").status, JobStatus::ok);
  EXPECT_EQ(job, back);
}

}  // namespace
}  // namespace docseal
