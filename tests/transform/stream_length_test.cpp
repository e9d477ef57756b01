// AES data is longer than its plaintext (a 16-byte IV and up to 16 bytes of padding): the
// stream's /Length must follow it, wherever the dictionary keeps it, and decryption must give
// back the data and a /Length that fits it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "transform/document_rows.h"
#include "transform/object_layout.h"
#include "transform/object_walker.h"

namespace docseal {
namespace {

using testing::asString;
using testing::documentWithKeys;
using testing::putRow;

// The document's keys turned into those of an AES-256 protection (a constant file key).
void useAes256(PdfDocument& document, CipherDirection direction) {
  SecurityContext& security = document.security;
  security.keyLength = 32;
  security.revision = 6;
  for (std::size_t i = 0; i < 32; ++i) security.fileKey[i] = static_cast<std::uint8_t>(i * 7);
  security.streamMethod = CipherMethod::aesV3;
  security.stringMethod = CipherMethod::aesV3;
  security.direction = direction;
}

// The number that follows key in text.
std::int64_t numberAfter(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + key.size()));
}

TEST(StreamLength, FollowsTheCipheredDataWhereverTheDictionaryKeepsIt) {
  const std::string data = "BT /F1 12 Tf (twenty-nine bytes) Tj ET";
  struct Case {
    const char* name;
    std::string object;
    bool indirect;
    // Without a usable /Length every byte before "endstream" is data, as readers take it.
    std::string plain;
  };
  const Case cases[] = {
      {"direct", "4 0 obj\n<< /Length 38 >>\nstream\n" + data + "\nendstream\nendobj", false, data},
      {"indirect", "4 0 obj\n<< /Length 5 0 R >>\nstream\n" + data + "\nendstream\nendobj", true,
       data},
      {"absent", "4 0 obj\n<< /Note (x) >>\nstream\n" + data + "\nendstream\nendobj", false,
       data + "\n"},
      {"negative", "4 0 obj\n<< /Length -5 >>\nstream\n" + data + "endstream\nendobj", false, data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = documentWithKeys();
    putRow(*document, 4, c.object);
    putRow(*document, 5, "5 0 obj\n38\nendobj");
    useAes256(*document, CipherDirection::encrypt);
    ASSERT_TRUE(cipherAllObjects(*document));

    const Bytes& sealed = findEntry(document->xref, 4)->bytes;
    const std::string text = asString(sealed);
    // One LF stands between the data and "endstream", also where the data used to abut it. The
    // data's length is counted past that LF alone: ciphered data may end in a CR or an LF.
    const StreamLayout layout = examineObject(sealed).stream;
    ASSERT_GT(layout.endKeyword, layout.dataStart);
    EXPECT_EQ(sealed[layout.endKeyword - 1], '\n');
    const std::size_t sealedLength = layout.endKeyword - 1 - layout.dataStart;
    EXPECT_EQ(sealedLength % 16, 0u);
    EXPECT_GE(sealedLength, c.plain.size() + 16);
    const std::string lengthObject = asString(findEntry(document->xref, 5)->bytes);
    const std::int64_t written =
        c.indirect ? numberAfter(lengthObject, "obj\n") : numberAfter(text, "/Length ");
    EXPECT_EQ(written, static_cast<std::int64_t>(sealedLength)) << text;
    EXPECT_EQ(text.find("/Length", text.find("/Length") + 1), std::string::npos);

    useAes256(*document, CipherDirection::decrypt);
    ASSERT_TRUE(cipherAllObjects(*document));
    const Bytes& opened = findEntry(document->xref, 4)->bytes;
    const StreamLayout openedLayout = examineObject(opened).stream;
    EXPECT_EQ(asString(ByteView(opened).subspan(openedLayout.dataStart, c.plain.size())), c.plain);
    const std::string openedText = asString(opened);
    const std::string openedLength = asString(findEntry(document->xref, 5)->bytes);
    EXPECT_EQ(c.indirect ? numberAfter(openedLength, "obj\n") : numberAfter(openedText, "/Length "),
              static_cast<std::int64_t>(c.plain.size()));
  }
}

// The data of object number's stream, as its layout finds it.
std::string streamData(const PdfDocument& document, std::int32_t number) {
  const Bytes& bytes = findEntry(document.xref, number)->bytes;
  const StreamLayout layout = examineObject(bytes).stream;
  return asString(ByteView(bytes).subspan(layout.dataStart, layout.endKeyword - layout.dataStart));
}

// Two streams whose /Length names one object: it can hold one length only, so it keeps the
// first stream's and the second gets its own written directly. Both decrypt whole.
TEST(StreamLength, StreamsThatShareALengthObjectEachGetTheirOwn) {
  const std::string first = "BT /F1 12 Tf (twenty-nine bytes) Tj ET\n";
  const std::string second = "q 1 0 0 1 0 0 cm Q\n";
  auto document = documentWithKeys();
  putRow(*document, 4, "4 0 obj\n<< /Length 5 0 R >>\nstream\n" + first + "endstream\nendobj");
  putRow(*document, 5, "5 0 obj\n38\nendobj");
  putRow(*document, 6, "6 0 obj\n<< /Length 5 0 R >>\nstream\n" + second + "endstream\nendobj");
  useAes256(*document, CipherDirection::encrypt);
  ASSERT_TRUE(cipherAllObjects(*document));
  const std::string sealed = asString(findEntry(document->xref, 6)->bytes);
  EXPECT_EQ(numberAfter(asString(findEntry(document->xref, 5)->bytes), "obj\n"),
            std::int64_t(streamData(*document, 4).size()) - 1);
  EXPECT_EQ(numberAfter(sealed, "/Length "), std::int64_t(streamData(*document, 6).size()) - 1);

  useAes256(*document, CipherDirection::decrypt);
  ASSERT_TRUE(cipherAllObjects(*document));
  EXPECT_EQ(streamData(*document, 4), first);
  // The shared length was wrong for the second stream: all its bytes before "endstream" are
  // its data, and the LF that encryption put before the keyword stays.
  EXPECT_EQ(streamData(*document, 6), second + "\n");
}

// A length object that holds no length is left as it is: the stream that names it gets its length
// directly, and an object without "endstream" that names it too stays text both ways.
TEST(StreamLength, ALengthObjectWithoutALengthIsNotWrittenTo) {
  const std::string data = "BT /F1 12 Tf (twenty-nine bytes) Tj ET\n";
  const std::string text = "5 0 obj\n<< /Length 6 0 R >>\nstream\nBT 72 71 Td\nendobj";
  const std::string noLength = "6 0 obj\n.46\nendobj";
  auto document = documentWithKeys();
  putRow(*document, 4, "4 0 obj\n<< /Length 6 0 R >>\nstream\n" + data + "endstream\nendobj");
  putRow(*document, 5, text);
  putRow(*document, 6, noLength);
  useAes256(*document, CipherDirection::encrypt);
  ASSERT_TRUE(cipherAllObjects(*document));
  EXPECT_EQ(asString(findEntry(document->xref, 6)->bytes), noLength);
  EXPECT_EQ(numberAfter(asString(findEntry(document->xref, 4)->bytes), "/Length "),
            std::int64_t(streamData(*document, 4).size()) - 1);
  useAes256(*document, CipherDirection::decrypt);
  ASSERT_TRUE(cipherAllObjects(*document));
  EXPECT_EQ(streamData(*document, 4).substr(0, data.size()), data);
  EXPECT_EQ(asString(findEntry(document->xref, 5)->bytes), text);
}

// A /Length that is no number is left as it stands; the AES data then runs up to the LF put
// before "endstream", which decryption leaves out: AES data is whole blocks.
TEST(StreamLength, AesDataWithoutANumberForItsLengthDecryptsWhole) {
  const std::string data = "BT /F1 12 Tf (twenty-nine bytes) Tj ET";
  auto document = documentWithKeys();
  putRow(*document, 4, "4 0 obj\n<< /Length /Junk >>\nstream\n" + data + "endstream\nendobj");
  useAes256(*document, CipherDirection::encrypt);
  ASSERT_TRUE(cipherAllObjects(*document));
  EXPECT_EQ(streamData(*document, 4).size() % 16, 1u);
  useAes256(*document, CipherDirection::decrypt);
  ASSERT_TRUE(cipherAllObjects(*document));
  EXPECT_EQ(streamData(*document, 4), data + "\n");
}

// A reference to no object gives way to the length itself; a byte right after its R, or after
// the "obj" of a pair taken with it, that is no delimiter stays a token of its own.
TEST(StreamLength, ALengthWrittenOverAReferenceKeepsTheNextTokenApart) {
  const std::string data = "BT /F1 12 Tf (twenty-nine bytes) Tj ET";
  const std::pair<std::string, std::string> cases[] = {{"9 0 R0>>", " 0>>"},
                                                       {"9 0 R 0 obj2>>", " 2>>"}};
  for (const auto& [value, after] : cases) {
    SCOPED_TRACE(value);
    auto document = documentWithKeys();
    putRow(*document, 4,
           "4 0 obj\n<< /Length " + value + "\nstream\n" + data + "\nendstream\nendobj");
    useAes256(*document, CipherDirection::encrypt);
    ASSERT_TRUE(cipherAllObjects(*document));
    const std::string sealed = asString(findEntry(document->xref, 4)->bytes);
    const std::string length = std::to_string(streamData(*document, 4).size() - 1);
    EXPECT_NE(sealed.find("<< /Length " + length + after), std::string::npos) << sealed;
  }
}

// A stream without /Length gets one at the end of its dictionary, where no number follows it
// to read as a reference; a name after a reference's generation makes no reference, so a length
// is never written over it.
TEST(StreamLength, ALengthWrittenInAnyDictionaryKeepsItsOtherEntries) {
  const std::string data = "BT /F1 12 Tf (twenty-nine bytes) Tj ET";
  // A length written over a reference also takes the pair after it that it would read with.
  struct Case {
    std::string dictionary, kept, gone;
  };
  const Case cases[] = {{"<<0 R >>", "0 R /Length ", "<</Length"},
                        {"<< /Length 9 0/Root 1 >>", "/Root 1 >>", " oot"},
                        {"<< /Length 9 0 R 0 R /N 1 >>", " /N 1 >>", "0 R"},
                        {"<< /Length 9 0 R0 R /N 1 >>", " /N 1 >>", "0 R"},
                        // A delimiter after the generation makes no pair: it stays.
                        {"<< /Length 9 0 R 0>R /N 1 >>", " 0>R /N 1 >>", "9 0 R"},
                        // Not delimited (the string never closes): a number after "<<", past
                        // a NUL as the reference rule skips it, keeps the length out.
                        {std::string("<<\0 0 R (open", 13), " 0 R (open", "<</Length"}};
  for (const auto& [dictionary, kept, gone] : cases) {
    SCOPED_TRACE(dictionary);
    auto document = documentWithKeys();
    putRow(*document, 4, "4 0 obj\n" + dictionary + "\nstream\n" + data + "\nendstream\nendobj");
    useAes256(*document, CipherDirection::encrypt);
    ASSERT_TRUE(cipherAllObjects(*document));
    const std::string sealed = asString(findEntry(document->xref, 4)->bytes);
    EXPECT_NE(sealed.find(kept), std::string::npos) << sealed;
    EXPECT_EQ(sealed.substr(0, sealed.find("stream")).find(gone + " "), std::string::npos)
        << sealed;
    useAes256(*document, CipherDirection::decrypt);
    ASSERT_TRUE(cipherAllObjects(*document));
    EXPECT_EQ(streamData(*document, 4).substr(0, data.size() + 1), data + "\n");
  }
}

}  // namespace
}  // namespace docseal
