// Our primitives against OpenSSL's on pseudo-random inputs of many lengths, cut into pieces at
// pseudo-random places. OpenSSL is linked into the test program only, as an oracle.
#include <gtest/gtest.h>

#include <random>

#include "document/bytes.h"
#include "oracle_support.h"
#include "security/aes.h"
#include "security/md5.h"
#include "security/rc4.h"
#include "sha2_support.h"

#if DOCSEAL_HAVE_OPENSSL
#include <openssl/evp.h>
// RC4 and MD5 through their low-level calls: RC4 is outside OpenSSL 3's default provider.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/md5.h>
#include <openssl/rc4.h>
#endif

namespace docseal {
namespace {

#if DOCSEAL_HAVE_OPENSSL

// Supplies the pseudo-random inputs. Googletest builds a new fixture for each test, so every test
// starts from the same seed and a failure repeats whichever tests run.
class OpenSslOracle : public ::testing::Test {
 protected:
  Bytes randomBytes(std::size_t size) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random_());
    return bytes;
  }
  // Gives 0 to bound - 1, so callers that want the end included pass one more. A bound of 0
  // returns 0 without a division and without a draw.
  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : random_() % bound; }

  // Lengths 0 to 300 (every padding and block edge), then some large ones.
  static std::vector<std::size_t> lengths() {
    std::vector<std::size_t> all;
    for (std::size_t n = 0; n <= 300; ++n) all.push_back(n);
    for (std::size_t n : {1000, 4095, 4096, 4097, 65536 + 13, 1 << 20}) all.push_back(n);
    return all;
  }

  // Shared by randomBytes and below: an added or reordered draw changes all later inputs of that
  // test.
  std::mt19937 random_{20261223};
};

Bytes openSslDigest(std::string_view name, ByteView message) {
  // Any name other than the first two selects SHA-512, so a new algorithm needs its own branch
  // here.
  const EVP_MD* md = name == "SHA-256"   ? EVP_sha256()
                     : name == "SHA-384" ? EVP_sha384()
                                         : EVP_sha512();
  // Sized for the largest digest, then cut to what OpenSSL reports, such as 32 bytes for SHA-256.
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &size, md, nullptr), 1);
  digest.resize(size);
  return digest;
}

TEST_F(OpenSslOracle, Sha2) {
  for (const test::ShaAlgorithm& algorithm : test::shaAlgorithms()) {
    for (std::size_t length : lengths()) {
      const Bytes message = randomBytes(length);
      const ByteView all(message);
      const std::size_t cut = below(length + 1);
      // Lies between cut and length: with length 10 and cut 4, below(7) adds 0 to 6. Any of the
      // three pieces may therefore be empty.
      const std::size_t cut2 = cut + below(length - cut + 1);
      const Bytes expected = openSslDigest(algorithm.name, message);
      ASSERT_EQ(test::toHex(algorithm.oneShot(message)), test::toHex(expected))
          << algorithm.name << " " << length;
      ASSERT_EQ(test::toHex(algorithm.streamed(
                    {all.first(cut), all.subspan(cut, cut2 - cut), all.subspan(cut2)})),
                test::toHex(expected))
          << algorithm.name << " " << length << " cut at " << cut << " and " << cut2;
    }
  }
}

TEST_F(OpenSslOracle, Md5) {
  for (std::size_t length : lengths()) {
    const Bytes message = randomBytes(length);
    std::uint8_t ours[16];
    unsigned char theirs[16];
    // Only the one-call form is compared here.
    md5Digest(message, ours);
    MD5(message.data(), message.size(), theirs);
    ASSERT_EQ(test::toHex(ours), test::toHex(theirs)) << length;
  }
}

TEST_F(OpenSslOracle, Rc4) {
  for (std::size_t length : lengths()) {
    // Key lengths run from 1 to 32 bytes, never empty.
    const Bytes key = randomBytes(1 + below(32));
    const Bytes message = randomBytes(length);
    Rc4State ours;
    rc4Setup(ours, key);
    // A copy, because our side works in place and OpenSSL still needs the plain message.
    Bytes ourOutput = message;
    const std::size_t cut = below(length + 1);
    // The state carries the keystream position from this call to the next. OpenSSL handles the
    // message in one call, so a restart or a skipped byte at the cut would show.
    rc4Crypt(ours, std::span(ourOutput).first(cut), std::span(ourOutput).first(cut));
    rc4Crypt(ours, std::span(ourOutput).subspan(cut), std::span(ourOutput).subspan(cut));
    RC4_KEY theirs;
    RC4_set_key(&theirs, static_cast<int>(key.size()), key.data());
    Bytes theirOutput(length);
    RC4(&theirs, length, message.data(), theirOutput.data());
    ASSERT_EQ(ourOutput, theirOutput) << length << " cut at " << cut;
  }
}

// Encrypts or decrypts whole blocks with OpenSSL in one pass. The key must be 16 or 32 bytes, as
// every size but 16 selects AES-256, and the input a multiple of 16.
Bytes openSslCbc(bool encrypt, ByteView key, ByteView iv, ByteView input) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
  // One spare block, the room EVP_CipherUpdate may ask for beyond its input.
  Bytes output(input.size() + 16);
  int written = 0, last = 0;
  EXPECT_EQ(EVP_CipherInit_ex(context, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  // Without this, encrypting 48 bytes would give 64, as a full block of padding is added, and the
  // comparison with our unpadded output would fail.
  EVP_CIPHER_CTX_set_padding(context, 0);
  EXPECT_EQ(EVP_CipherUpdate(context, output.data(), &written, input.data(),
                             static_cast<int>(input.size())),
            1);
  // Writes behind what the update stored, hence the offset; both counts together give the final
  // size.
  EXPECT_EQ(EVP_CipherFinal_ex(context, output.data() + written, &last), 1);
  EVP_CIPHER_CTX_free(context);
  output.resize(static_cast<std::size_t>(written + last));
  return output;
}

TEST_F(OpenSslOracle, AesCbcBothEnginesBothDirections) {
  std::vector<std::size_t> blockCounts;
  for (std::size_t n = 0; n <= 40; ++n) blockCounts.push_back(n);  // every tail of 8 in flight
  for (std::size_t n : {255, 256, 257, 4096 + 5}) blockCounts.push_back(n);
  for (AesEngine engine : {AesEngine::portable, AesEngine::hardware, AesEngine::wide}) {
    for (std::size_t keySize : {16, 32}) {
      for (std::size_t blocks : blockCounts) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(engine) << " (portable, hardware, wide)"
                                        << " AES-" << keySize * 8 << ", " << blocks << " blocks");
        const Bytes key = randomBytes(keySize);
        const Bytes iv = randomBytes(16);
        const Bytes plain = randomBytes(16 * blocks);
        AesKeySchedule schedule;
        // The engine is chosen here; the encrypt and decrypt calls below name none and receive
        // just the schedule.
        ASSERT_TRUE(detail::aesExpandKeyWith(schedule, key, engine));
        const Bytes expected = openSslCbc(true, key, iv, plain);

        // In two pieces, in place, split at a block edge.
        const std::size_t cut = 16 * below(blocks + 1);
        Bytes buffer = plain;
        Bytes chain = iv;
        const std::span<std::uint8_t, 16> chainView(chain.data(), 16);
        const std::span<std::uint8_t> all(buffer);
        // CBC mixes each block with the ciphertext before it, so this call must leave its last
        // ciphertext block in the chain for the next one.
        aesCbcEncrypt(schedule, chainView, all.first(cut), all.first(cut));
        aesCbcEncrypt(schedule, chainView, all.subspan(cut), all.subspan(cut));
        ASSERT_EQ(buffer, expected);

        ASSERT_EQ(openSslCbc(false, key, iv, expected), plain);
        // Decryption starts from the IV again, not from where encryption left the chain. chainView
        // still points into this buffer, so the assignment must keep its size and storage.
        chain = iv;
        // The buffer now holds ciphertext already found equal to OpenSSL's. In place, each
        // ciphertext block is needed once more for the block after it, so it must be kept before
        // plain text replaces it.
        aesCbcDecrypt(schedule, chainView, all.first(cut), all.first(cut));
        aesCbcDecrypt(schedule, chainView, all.subspan(cut), all.subspan(cut));
        ASSERT_EQ(buffer, plain);
      }
    }
  }
}

#pragma GCC diagnostic pop

#else

// Stands in for the whole suite when OpenSSL is absent, so the run reports a skip instead of
// silently having no comparison.
TEST(OpenSslOracle, NeedsOpenSsl) {
  GTEST_SKIP() << "OpenSSL (libssl-dev) not found at build time";
}

#endif

}  // namespace
}  // namespace docseal
