/*
 * Checks two RC4 forms, one that ciphers a whole buffer through an Rc4State and one that yields a
 * byte at a time from a 256-byte table, against published keystreams and against each other. Two
 * helpers reduce each form to a function from key and size to keystream, so the results compare
 * directly. In both forms the key set-up runs first, and the state then carries the position in
 * the stream. A stream that is to begin at byte 0 therefore needs a fresh state, while the last
 * test ciphers one buffer in pieces through the same state.
 */
#include "security/rc4.h"

#include <gtest/gtest.h>

#include <string_view>

#include "document/bytes.h"
#include "oracle_support.h"

namespace docseal {
namespace {

struct KeystreamVector {
  std::string_view key;
  // Counted from the first byte of the stream. The tests generate offset + 16 bytes and compare
  // the last 16, so offset 1520 costs 1536 bytes.
  std::size_t offset;
  std::string_view hex;  // 16 keystream bytes from offset
};

// RFC 6229, section 2: the 40-bit and the 128-bit key of the test vectors.
constexpr KeystreamVector kRfc6229[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 1520, "3294f744d8f9790507e70f62e5bbceea"},
    {"0102030405", 1536, "d8729db41882259bee4f825325f5a130"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
    {"0102030405060708090a0b0c0d0e0f10", 1520, "b40110c4190b5622a96116b0017ed297"},
    {"0102030405060708090a0b0c0d0e0f10", 1536, "ffa0b514647ec04f6306b892ae661181"},
};

Bytes bufferKeystream(ByteView key, std::size_t size) {
  Rc4State rc4;
  rc4Setup(rc4, key);
  Bytes stream(size, 0);
  // RC4 XORs its keystream into the data, so ciphering zeros in place leaves the bare keystream.
  rc4Crypt(rc4, stream, stream);
  return stream;
}

Bytes tableKeystream(ByteView key, std::size_t size) {
  std::uint8_t table[256];
  rc4TableSetup(key, table);
  std::uint8_t i = 0, j = 0;
  Bytes stream(size);
  // Table and indices live outside the loop, so each call goes on from the last; the data byte 0
  // again leaves bare keystream.
  for (auto& byte : stream) byte = rc4TableByte(table, i, j, 0);
  return stream;
}

TEST(Rc4, PublishedKeystreamsHoldForBothForms) {
  for (const auto& v : kRfc6229) {
    SCOPED_TRACE(testing::Message() << v.key << " @" << v.offset);
    const Bytes key = test::fromHex(v.key);
    const Bytes buffer = bufferKeystream(key, v.offset + 16);
    const Bytes table = tableKeystream(key, v.offset + 16);
    EXPECT_EQ(test::toHex(ByteView(buffer).subspan(v.offset)), v.hex);
    EXPECT_EQ(test::toHex(ByteView(table).subspan(v.offset)), v.hex);
  }
}

TEST(Rc4, BothFormsAgreeForEveryKeyLength) {
  // RC4 takes keys of 1 to 256 bytes, so both ends are here.
  for (std::size_t length : {1, 5, 7, 10, 16, 255, 256}) {
    SCOPED_TRACE(length);
    Bytes key(length);
    for (std::size_t k = 0; k < length; ++k) key[k] = static_cast<std::uint8_t>(k * 37 + length);
    EXPECT_EQ(bufferKeystream(key, 3000), tableKeystream(key, 3000));
  }
  // Many keys, so that every rare turn of the key schedule is taken.
  std::uint32_t state = 12345;
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 1 to 16, 125 keys of each over the 2000 rounds.
    Bytes key(1 + round % 16);
    for (auto& byte : key)
      byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16);
    ASSERT_EQ(bufferKeystream(key, 64), tableKeystream(key, 64)) << round;
  }
}

TEST(Rc4, KeystreamContinuesAcrossCallsAndWorksInPlace) {
  const Bytes key = test::fromHex("0102030405060708090a0b0c0d0e0f10");
  Bytes input(1000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 13);

  Rc4State whole;
  rc4Setup(whole, key);
  Bytes expected(input.size());
  rc4Crypt(whole, input, expected);

  // Every split of the first 40 bytes (odd sizes leave the word loop mid-way), then the rest.
  for (std::size_t cut = 0; cut <= 40; ++cut) {
    Rc4State rc4;
    rc4Setup(rc4, key);
    Bytes inPlace = input;
    const std::span<std::uint8_t> all(inPlace);
    // The three calls share one state and must join up without a gap: cut 3 gives 3, 37 and 960
    // bytes. Cuts 0 and 40 make one call empty, which must not move the stream.
    rc4Crypt(rc4, all.first(cut), all.first(cut));
    rc4Crypt(rc4, all.subspan(cut, 40 - cut), all.subspan(cut, 40 - cut));
    rc4Crypt(rc4, all.subspan(40), all.subspan(40));
    ASSERT_EQ(inPlace, expected) << cut;
  }

  // Applied twice with the same key, RC4 restores its input.
  Rc4State again;
  rc4Setup(again, key);
  rc4Crypt(again, expected, expected);
  EXPECT_EQ(expected, input);
}

}  // namespace
}  // namespace docseal
