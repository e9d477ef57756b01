/*
 * Checks AES block and CBC code against published vectors on three engines, then key refusal and
 * wiping through the entry that takes no engine. Vectors are kept as hex text: a key is expanded
 * into a schedule first, the schedule drives the encrypt and decrypt calls, and results are
 * compared in hex so that a failure prints readable bytes. The CBC calls write the chaining value
 * back into the iv they are given, so the test reloads the iv whenever a new chain starts.
 */
#include "security/aes.h"

#include <gtest/gtest.h>

#include <string_view>

#include "document/bytes.h"
#include "oracle_support.h"

namespace docseal {
namespace {

constexpr AesEngine kEngines[] = {AesEngine::portable, AesEngine::hardware, AesEngine::wide};

const char* engineName(AesEngine engine) {
  if (engine == AesEngine::portable) return "portable";
  return engine == AesEngine::hardware ? "hardware" : "wide";
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and do not
// compile here. A refused key is therefore reported, but the caller still goes on with the
// schedule.
AesKeySchedule expand(ByteView key, AesEngine engine) {
  AesKeySchedule schedule;
  EXPECT_TRUE(detail::aesExpandKeyWith(schedule, key, engine));
  return schedule;
}

struct BlockVector {
  std::string_view key;
  std::string_view plain;
  std::string_view cipher;
};

// FIPS 197: appendix B, and the AES-128 and AES-256 examples of appendix C.
constexpr BlockVector kFips197[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(Aes, Fips197BlocksForBothEngines) {
  for (AesEngine engine : kEngines) {
    for (const auto& v : kFips197) {
      SCOPED_TRACE(testing::Message() << engineName(engine) << " key " << v.key);
      const AesKeySchedule schedule = expand(test::fromHex(v.key), engine);
      Bytes block = test::fromHex(v.plain);
      // The fixed extent needs exactly 16 bytes behind the pointer: 32 hex digits of plain text
      // give one block. Input and output are the same span, so this also covers ciphering in
      // place.
      std::span<std::uint8_t, 16> bytes(block.data(), 16);
      aesEncryptBlock(schedule, bytes, bytes);
      EXPECT_EQ(test::toHex(block), v.cipher);
      // Starts from the ciphertext left by the encryption above, so a wrong encryption makes this
      // check fail as well.
      aesDecryptBlock(schedule, bytes, bytes);
      EXPECT_EQ(test::toHex(block), v.plain);
    }
  }
}

struct CbcVector {
  std::string_view key;
  std::string_view cipher;
};

// NIST SP 800-38A, F.2.1 to F.2.6: CBC-AES128 and CBC-AES256 over the same four blocks.
constexpr std::string_view kCbcIv = "000102030405060708090a0b0c0d0e0f";
constexpr std::string_view kCbcPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr CbcVector kSp80038a[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(Aes, Sp80038aCbcInPlaceAndInPiecesForBothEngines) {
  for (AesEngine engine : kEngines) {
    for (const auto& v : kSp80038a) {
      SCOPED_TRACE(testing::Message() << engineName(engine) << " key " << v.key);
      const AesKeySchedule schedule = expand(test::fromHex(v.key), engine);
      const Bytes plain = test::fromHex(kCbcPlain);

      Bytes iv = test::fromHex(kCbcIv);
      // The output is sized beforehand: CBC without padding gives as many bytes as it takes, here
      // 64.
      Bytes separate(plain.size());
      aesCbcEncrypt(schedule, std::span<std::uint8_t, 16>(iv.data(), 16), plain, separate);
      EXPECT_EQ(test::toHex(separate), v.cipher);
      // The cipher text is 128 digits long, so the substring starts at 96 and covers the last 16
      // bytes.
      EXPECT_EQ(test::toHex(iv), v.cipher.substr(v.cipher.size() - 32)) << "iv is the last block";

      // In place, one block a call: the iv carries the chain from one call to the next.
      Bytes buffer = plain;
      // The call above left the last cipher block in iv; without a reload the first block would be
      // chained to the wrong value.
      iv = test::fromHex(kCbcIv);
      for (std::size_t at = 0; at < buffer.size(); at += 16) {
        const std::span<std::uint8_t> block = std::span(buffer).subspan(at, 16);
        aesCbcEncrypt(schedule, std::span<std::uint8_t, 16>(iv.data(), 16), block, block);
      }
      EXPECT_EQ(test::toHex(buffer), v.cipher);

      iv = test::fromHex(kCbcIv);
      // Decrypts all four blocks in one call over its own input. Each cipher block is needed to
      // chain the next one, and the last must end up in iv, although the plain text overwrites
      // them.
      aesCbcDecrypt(schedule, std::span<std::uint8_t, 16>(iv.data(), 16), buffer, buffer);
      EXPECT_EQ(buffer, plain);
      EXPECT_EQ(test::toHex(iv), v.cipher.substr(v.cipher.size() - 32));
    }
  }
}

TEST(Aes, RefusesKeysOfOtherSizes) {
  const Bytes key(33, 7);
  // 33 is both the longest size tried and the length of the key buffer, so first(size) stays in
  // range. 24 bytes, the AES-192 size, is refused too.
  for (std::size_t size : {0, 1, 15, 17, 24, 31, 33}) {
    AesKeySchedule schedule;
    EXPECT_FALSE(aesExpandKey(schedule, ByteView(key).first(size))) << size;
  }
}

TEST(Aes, WipeClearsTheWholeSchedule) {
  AesKeySchedule schedule;
  // Entry 2 holds the 32-byte key, which needs the longest schedule of the vectors.
  ASSERT_TRUE(aesExpandKey(schedule, test::fromHex(kFips197[2].key)));
  wipeAesKeySchedule(schedule);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&schedule);
  // Two zero digits are expected for each byte of the object, so padding between members has to be
  // cleared too.
  EXPECT_EQ(test::toHex({bytes, sizeof schedule}), std::string(2 * sizeof schedule, '0'));
}

}  // namespace
}  // namespace docseal
