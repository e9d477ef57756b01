/*
 * Checks the MD5 functions against known digests and against each other. One table of messages and
 * digests drives both the test of single messages and the test of lanes, and every digest is
 * compared as lowercase hex text. A streamed digest starts with md5Init, takes its pieces in order
 * through md5Update and ends with md5Final, which must also leave the context zeroed. The
 * remaining tests cover long inputs and output written over the input.
 */
#include "security/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "document/bytes.h"
#include "oracle_support.h"

namespace docseal {
namespace {

struct Md5Vector {
  std::string message;
  // A view is enough because the digests are string literals, which live as long as the program;
  // message owns its bytes since some are built at run time.
  std::string_view hex;
};

// RFC 1321, appendix A.5, then messages at the edges of the padding (55 bytes still fit one
// block, 56 need a second), digests from coreutils md5sum.
const std::vector<Md5Vector>& vectors() {
  // Built on the first call and kept until exit, so references and pointers into the table stay
  // valid.
  static const std::vector<Md5Vector> kVectors = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {[] {
         std::string eightTimes;
         for (int i = 0; i < 8; ++i) eightTimes += "1234567890";
         return eightTimes;
       }(),
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
  };
  return kVectors;
}

std::string streamedDigest(std::initializer_list<ByteView> pieces) {
  Md5Context context;
  md5Init(context);
  // Pieces may be empty, and the digest must not depend on where the cuts fall.
  for (ByteView piece : pieces) md5Update(context, piece);
  std::uint8_t digest[16];
  md5Final(digest, context);
  return test::toHex(digest);
}

TEST(Md5, PublishedVectorsHoldInOneCallAndForEverySplit) {
  for (const auto& v : vectors()) {
    SCOPED_TRACE(v.message.size());
    const ByteView message = asBytes(v.message);
    std::uint8_t digest[16];
    md5Digest(message, digest);
    EXPECT_EQ(test::toHex(digest), v.hex);
    // Both ends are included, so "abc" is cut at 0, 1, 2 and 3, with an empty first or last piece
    // at the extremes.
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
      ASSERT_EQ(streamedDigest({message.first(cut), message.subspan(cut)}), v.hex) << cut;
    }
    // Byte by byte.
    Md5Context context;
    md5Init(context);
    // Each view covers one loop variable that is gone after the step, so md5Update has to take the
    // byte in before it returns.
    for (std::uint8_t byte : message) md5Update(context, {&byte, 1});
    md5Final(digest, context);
    EXPECT_EQ(test::toHex(digest), v.hex);
  }
}

TEST(Md5, LongMessagesMatchAnIndependentDigest) {
  // One million 'a' (RFC 1321 suite of other implementations), and a patterned 100000 bytes
  // whose digest Python's hashlib gave.
  const std::string million(1000000, 'a');
  std::uint8_t digest[16];
  // 1000000 is 15625 blocks of 64 bytes exactly, so the padding fills a block of its own.
  md5Digest(asBytes(million), digest);
  EXPECT_EQ(test::toHex(digest), "7707d6ae4e027c70eea2a935c2296f21");

  Bytes pattern(100000);
  for (std::size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // 12345 is 192 blocks and 57 bytes, so the second piece has to complete a partly filled block.
  EXPECT_EQ(streamedDigest({ByteView(pattern).first(12345), ByteView(pattern).subspan(12345)}),
            "59f08777fcd1aa2b8e0c8f892cfaae09");
}

TEST(Md5, LanesGiveEachMessageItsOwnDigest) {
  // Every length a lane takes, each lane's message different; lane 3 holds the published
  // vector of that length where there is one.
  for (std::size_t length = 0; length <= 55; ++length) {
    Bytes messages(kMd5Lanes * length);
    // Bytes at the same place in neighbouring lanes differ by 31 * length modulo 256, which is not
    // zero for lengths 1 to 55, so swapped neighbours show up.
    for (std::size_t i = 0; i < messages.size(); ++i)
      messages[i] = static_cast<std::uint8_t>(i * 31 + length);
    const Md5Vector* published = nullptr;
    for (const Md5Vector& vector : vectors()) {
      if (vector.message.size() == length) published = &vector;
    }
    if (published != nullptr) {
      // Lane 3 begins at 3 * length because the messages lie end to end without gaps. This needs
      // at least four lanes.
      std::copy(published->message.begin(), published->message.end(),
                messages.begin() + static_cast<std::ptrdiff_t>(3 * length));
    }
    std::uint8_t digests[16 * kMd5Lanes];
    md5DigestLanes(messages, length, digests);
    for (std::size_t lane = 0; lane < kMd5Lanes; ++lane) {
      std::uint8_t alone[16];
      md5Digest(ByteView(messages).subspan(lane * length, length), alone);
      EXPECT_EQ(test::toHex({digests + 16 * lane, 16}), test::toHex(alone))
          << "length " << length << ", lane " << lane;
    }
    if (published != nullptr) {
      // Lane 3's digest starts at 3 * 16 = 48.
      EXPECT_EQ(test::toHex({digests + 48, 16}), published->hex);
    }
  }
}

TEST(Md5, DigestMayBeWrittenOverItsInput) {
  std::uint8_t buffer[32];
  for (int i = 0; i < 32; ++i) buffer[i] = static_cast<std::uint8_t>(i);
  // The output covers the first half of the input, so the digest is right only if the message is
  // read before the result is stored.
  md5Digest(buffer, std::span<std::uint8_t, 16>(buffer, 16));
  EXPECT_EQ(test::toHex({buffer, 16}), "b4ffcb23737cec315a4a4d1aa2a620ce");

  // A message longer than one block, hashed in place as well.
  Bytes long_(200, 'a');
  std::uint8_t expected[16];
  // Taken first, while the input is still whole; the next call overwrites its first 16 bytes.
  md5Digest(long_, expected);
  md5Digest(long_, std::span<std::uint8_t, 16>(long_.data(), 16));
  EXPECT_EQ(test::toHex({long_.data(), 16}), test::toHex(expected));
}

TEST(Md5, FinalWipesTheContext) {
  Md5Context context;
  md5Init(context);
  md5Update(context, asBytes("secret"));
  std::uint8_t digest[16];
  md5Final(digest, context);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&context);
  // Two hex digits per byte over the whole object, so a field added later must be cleared by
  // md5Final too.
  EXPECT_EQ(test::toHex({bytes, sizeof context}), std::string(2 * sizeof context, '0'));
}

}  // namespace
}  // namespace docseal
