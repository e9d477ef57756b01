/*
 * Checks SHA-256, SHA-384 and SHA-512 against published digests, feeding each message in one call
 * and in pieces, and checks that a digest may overwrite its own input. These tests loop over the
 * rows of shaAlgorithms and compare lower-case hex text. The last two go below that table: one
 * looks at the raw bytes of the contexts after final, the other runs the portable and the hardware
 * block function of SHA-256 on the same data.
 */
#include "security/sha2.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "document/bytes.h"
#include "oracle_support.h"
#include "sha2_support.h"

namespace docseal {
namespace {

using test::ShaAlgorithm;

struct ShaVector {
  std::string_view message;
  std::string_view sha256;
  std::string_view sha384;
  std::string_view sha512;
};

// The digest size picks the column: 32 bytes for SHA-256, 48 for SHA-384, and any other size is
// taken as SHA-512.
std::string_view expectedFor(const ShaVector& v, const ShaAlgorithm& algorithm) {
  return algorithm.size == 32 ? v.sha256 : algorithm.size == 48 ? v.sha384 : v.sha512;
}

// The examples of FIPS 180-4 (NIST's "Examples with intermediate values"): the empty message,
// "abc", and the two-block messages of 448 and 896 bits.
constexpr ShaVector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95"
     "b",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f"
     "63b931bd47417a81a538327af927da3e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a"
     "7",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c84"
     "52"
     "b",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789"
     "ca0"
     "31ad85c7a71dd70354ec631238ca3445"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
     "qrsm"
     "nopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746"
     "03"
     "9",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b54"
     "33a"
     "c7d329eeb6dd26545e96e55b874be909"},
};

TEST(Sha2, PublishedVectorsHoldInOneCallAndForEverySplit) {
  for (const ShaAlgorithm& algorithm : test::shaAlgorithms()) {
    for (const auto& v : kVectors) {
      SCOPED_TRACE(testing::Message() << algorithm.name << " of " << v.message.size() << " bytes");
      const ByteView message = asBytes(v.message);
      const std::string_view expected = expectedFor(v, algorithm);
      EXPECT_EQ(test::toHex(algorithm.oneShot(message)), expected);
      // Both ends are included, so the first and last cut hand over an empty piece, which must
      // change nothing. "abc" is split as 0+3, 1+2, 2+1 and 3+0.
      for (std::size_t cut = 0; cut <= message.size(); ++cut) {
        ASSERT_EQ(test::toHex(algorithm.streamed({message.first(cut), message.subspan(cut)})),
                  expected)
            << cut;
      }
      // One update per byte, so a block is filled over many calls; the message of 896 bits takes
      // 112 of them.
      std::vector<ByteView> bytes;
      for (std::size_t i = 0; i < message.size(); ++i) bytes.push_back(message.subspan(i, 1));
      EXPECT_EQ(test::toHex(algorithm.streamed(bytes)), expected);
    }
  }
}

TEST(Sha2, OneMillionTimesTheLetterA) {
  const std::string million(1000000, 'a');
  const ByteView message = asBytes(million);
  const std::string_view expected[] = {
      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
      "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d"
      "8985",
      "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577"
      "c31b"
      "eb009c5c2c49aa2e4eadb217ad8cc09b"};
  for (std::size_t i = 0; i < 3; ++i) {
    // The index serves both lists, so the expected digests must stand in the order of the table's
    // rows.
    const ShaAlgorithm& algorithm = test::shaAlgorithms()[i];
    SCOPED_TRACE(algorithm.name);
    EXPECT_EQ(test::toHex(algorithm.oneShot(message)), expected[i]);
    // Pieces of odd sizes, so most land mid-block.
    std::vector<ByteView> pieces;
    // Gives 100 pieces of 9973 bytes and a last one of 2700, which std::min keeps from running
    // past the end. The second piece starts 53 bytes into a 64-byte block.
    for (std::size_t at = 0; at < message.size(); at += 9973)
      pieces.push_back(message.subspan(at, std::min<std::size_t>(9973, message.size() - at)));
    EXPECT_EQ(test::toHex(algorithm.streamed(pieces)), expected[i]);
  }
}

TEST(Sha2, DigestMayBeWrittenOverItsInput) {
  for (const ShaAlgorithm& algorithm : test::shaAlgorithms()) {
    SCOPED_TRACE(algorithm.name);
    // 200 bytes are more than one block of either size, 64 or 128, and fill no whole number of
    // them.
    Bytes buffer(200);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i);
    // Has to be computed first, as the in-place call destroys the start of the message.
    const Bytes expected = algorithm.oneShot(buffer);
    algorithm.inPlace(buffer);
    EXPECT_EQ(test::toHex(ByteView(buffer).first(algorithm.size)), test::toHex(expected));
  }
}

TEST(Sha2, FinalWipesTheContext) {
  Sha256Context small;
  sha256Init(small);
  // Six bytes do not fill a block, so the context has to hold them until final runs, and traces of
  // them would show up below.
  sha256Update(small, asBytes("secret"));
  std::uint8_t digest256[32];
  sha256Final(small, digest256);
  Sha512Context large;
  sha384Init(large);
  sha512Update(large, asBytes("secret"));
  std::uint8_t digest384[48];
  sha384Final(large, digest384);
  // Looks at each byte of the object, not at named fields, so a field added to a context later
  // must be wiped as well.
  const auto zero = [](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
  };
  EXPECT_TRUE(zero(&small, sizeof small));
  EXPECT_TRUE(zero(&large, sizeof large));
}

TEST(Sha2, BothSha256EnginesGiveTheSameState) {
  std::uint32_t state = 7;
  Bytes blocks(64 * 37);
  for (auto& b : blocks)
    b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  // The block functions go on from whatever state they are given, so any start will do as long as
  // both get the same one.
  std::uint32_t portable[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint32_t hardware[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  detail::sha256BlocksPortable(portable, blocks.data(), 37);
  // Returns false where the processor cannot run it; there is then no second result to compare, so
  // the test is skipped.
  if (!detail::sha256BlocksHardware(hardware, blocks.data(), 37)) {
    GTEST_SKIP() << "the processor has no SHA extensions";
  }
  // Both states are viewed as raw bytes on the same machine, so byte order cannot make them
  // differ.
  EXPECT_EQ(test::toHex({reinterpret_cast<std::uint8_t*>(hardware), 32}),
            test::toHex({reinterpret_cast<std::uint8_t*>(portable), 32}));
}

}  // namespace
}  // namespace docseal
