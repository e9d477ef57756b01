#include "security/revision6_hash.h"

#include <vector>

#include "security/aes.h"
#include "security/sha2.h"
#include "security/wipe.h"

namespace docseal {

namespace {

// K is 32, 48 or 64 bytes: the digest of the hash chosen in the last round.
struct RoundKey {
  std::array<std::uint8_t, 64> bytes{};
  std::size_t size = 32;
};

// Step (b) of Algorithm 2.B: the sum of the first 16 bytes of E modulo 3 (the same as E's first
// 16 bytes read as one big-endian number, modulo 3, because 256 is 1 modulo 3) picks SHA-256,
// SHA-384 or SHA-512.
void hashRound(std::span<const std::uint8_t> e, RoundKey& k) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < 16; ++i) sum += e[i];
  switch (sum % 3) {
    case 0:
      sha256(e, std::span<std::uint8_t, 32>(k.bytes.data(), 32));
      k.size = 32;
      break;
    case 1:
      sha384(e, std::span<std::uint8_t, 48>(k.bytes.data(), 48));
      k.size = 48;
      break;
    default:
      sha512(e, std::span<std::uint8_t, 64>(k.bytes.data(), 64));
      k.size = 64;
      break;
  }
}

}  // namespace

std::array<std::uint8_t, 32> revision6Hash(std::span<const std::uint8_t> password,
                                           std::span<const std::uint8_t, 8> salt,
                                           std::span<const std::uint8_t> userKey, int revision) {
  // The initial K: SHA-256 of the password, the salt and (for the owner) the 48 bytes of /U.
  RoundKey k;
  Sha256Context first;
  sha256Init(first);
  sha256Update(first, password);
  sha256Update(first, salt);
  sha256Update(first, userKey);
  sha256Final(first, std::span<std::uint8_t, 32>(k.bytes.data(), 32));

  std::array<std::uint8_t, 32> result{};
  if (revision != 5) {
    std::vector<std::uint8_t> k1;
    AesKeySchedule schedule;
    for (int round = 0;; ++round) {
      // (a) K1 is 64 copies of password, K and the user key; E is K1 under AES-128-CBC with the
      // first 16 bytes of K as key and the next 16 as IV, without padding (K1 is a multiple of
      // 64 bytes long).
      const std::size_t unit = password.size() + k.size + userKey.size();
      k1.resize(64 * unit);
      for (std::size_t copy = 0; copy < 64; ++copy) {
        std::uint8_t* out = k1.data() + copy * unit;
        out = std::copy(password.begin(), password.end(), out);
        out = std::copy(k.bytes.begin(), k.bytes.begin() + k.size, out);
        std::copy(userKey.begin(), userKey.end(), out);
      }
      aesExpandKey(schedule, std::span<const std::uint8_t>(k.bytes.data(), 16));
      std::array<std::uint8_t, 16> iv;
      std::copy(k.bytes.begin() + 16, k.bytes.begin() + 32, iv.begin());
      aesCbcEncrypt(schedule, iv, k1, k1);
      // (b), (c): the next K from E.
      hashRound(k1, k);
      // (d): at least 64 rounds, then on until the last byte of E is at most the round
      // number (counted from 0) minus 32.
      if (round >= 63 && k1.back() <= static_cast<unsigned>(round - 31)) break;
    }
    wipeAesKeySchedule(schedule);
    wipeBytes(k1.data(), k1.size());
  }
  std::copy(k.bytes.begin(), k.bytes.begin() + 32, result.begin());
  wipeBytes(k.bytes.data(), k.bytes.size());
  return result;
}

}  // namespace docseal
