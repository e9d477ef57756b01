#include "security/aes_hardware.h"

#include "security/cpu_features.h"

#if DOCSEAL_X86
// Only the functions below are compiled for the AES instructions, so the rest of the library
// runs on any x86 processor; they are reached only after cpuid has shown the instructions.
#include <immintrin.h>
#define DOCSEAL_AES_TARGET __attribute__((target("aes,sse4.1")))
#endif

namespace docseal {

#if DOCSEAL_X86

namespace {

// The round keys are 16 bytes each, in the byte order the instructions load (aes.h).
DOCSEAL_AES_TARGET inline __m128i roundKey(const std::uint32_t* keys, int round) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 4 * round));
}

DOCSEAL_AES_TARGET inline __m128i loadBytes(const std::uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

DOCSEAL_AES_TARGET inline void storeBytes(std::uint8_t* bytes, __m128i block) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), block);
}

template <int Rounds>
struct RoundKeys {
  __m128i k[Rounds + 1];
};

template <int Rounds>
DOCSEAL_AES_TARGET inline RoundKeys<Rounds> loadKeys(const std::uint32_t* keys) {
  RoundKeys<Rounds> loaded;
  for (int round = 0; round <= Rounds; ++round) loaded.k[round] = roundKey(keys, round);
  return loaded;
}

template <int Rounds>
DOCSEAL_AES_TARGET inline __m128i encryptOne(const RoundKeys<Rounds>& keys, __m128i block) {
  block = _mm_xor_si128(block, keys.k[0]);
  for (int round = 1; round < Rounds; ++round) block = _mm_aesenc_si128(block, keys.k[round]);
  return _mm_aesenclast_si128(block, keys.k[Rounds]);
}

template <int Rounds>
DOCSEAL_AES_TARGET inline __m128i decryptOne(const RoundKeys<Rounds>& keys, __m128i block) {
  block = _mm_xor_si128(block, keys.k[0]);
  for (int round = 1; round < Rounds; ++round) block = _mm_aesdec_si128(block, keys.k[round]);
  return _mm_aesdeclast_si128(block, keys.k[Rounds]);
}

// Each block's encryption needs the one before it: CBC encryption is one chain.
template <int Rounds>
DOCSEAL_AES_TARGET void cbcEncrypt(const AesKeySchedule& schedule, std::uint8_t* iv,
                                   const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  const RoundKeys<Rounds> keys = loadKeys<Rounds>(schedule.encryptKeys);
  __m128i chain = loadBytes(iv);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    chain = encryptOne(keys, _mm_xor_si128(chain, loadBytes(in)));
    storeBytes(out, chain);
  }
  storeBytes(iv, chain);
}

// CBC decryption has no chain: eight blocks are deciphered side by side, enough to keep the
// AES units busy through the latency of each round. All eight ciphertext blocks are loaded
// before any plaintext is stored, so in-place decryption is safe.
constexpr int kInFlight = 8;

template <int Rounds>
DOCSEAL_AES_TARGET void cbcDecrypt(const AesKeySchedule& schedule, std::uint8_t* iv,
                                   const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  const RoundKeys<Rounds> keys = loadKeys<Rounds>(schedule.decryptKeys);
  __m128i chain = loadBytes(iv);
  for (; blocks >= kInFlight; blocks -= kInFlight, in += 16 * kInFlight, out += 16 * kInFlight) {
    __m128i cipher[kInFlight], b[kInFlight];
    for (int i = 0; i < kInFlight; ++i) {
      cipher[i] = loadBytes(in + 16 * i);
      b[i] = _mm_xor_si128(cipher[i], keys.k[0]);
    }
    for (int round = 1; round < Rounds; ++round) {
      for (int i = 0; i < kInFlight; ++i) b[i] = _mm_aesdec_si128(b[i], keys.k[round]);
    }
    for (int i = 0; i < kInFlight; ++i) b[i] = _mm_aesdeclast_si128(b[i], keys.k[Rounds]);
    storeBytes(out, _mm_xor_si128(b[0], chain));
    for (int i = 1; i < kInFlight; ++i)
      storeBytes(out + 16 * i, _mm_xor_si128(b[i], cipher[i - 1]));
    chain = cipher[kInFlight - 1];
  }
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    const __m128i cipher = loadBytes(in);
    storeBytes(out, _mm_xor_si128(decryptOne(keys, cipher), chain));
    chain = cipher;
  }
  storeBytes(iv, chain);
}

}  // namespace

bool aesHardwareAvailable() {
  const CpuFeatures& features = cpuFeatures();
  return features.aes && features.sse41;
}

DOCSEAL_AES_TARGET void aesHardwareEncryptBlock(const AesKeySchedule& schedule,
                                                const std::uint8_t* in, std::uint8_t* out) {
  if (schedule.rounds == 10) {
    storeBytes(out, encryptOne(loadKeys<10>(schedule.encryptKeys), loadBytes(in)));
  } else {
    storeBytes(out, encryptOne(loadKeys<14>(schedule.encryptKeys), loadBytes(in)));
  }
}

DOCSEAL_AES_TARGET void aesHardwareDecryptBlock(const AesKeySchedule& schedule,
                                                const std::uint8_t* in, std::uint8_t* out) {
  if (schedule.rounds == 10) {
    storeBytes(out, decryptOne(loadKeys<10>(schedule.decryptKeys), loadBytes(in)));
  } else {
    storeBytes(out, decryptOne(loadKeys<14>(schedule.decryptKeys), loadBytes(in)));
  }
}

void aesHardwareCbcEncrypt(const AesKeySchedule& schedule, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t blocks) {
  if (schedule.rounds == 10) {
    cbcEncrypt<10>(schedule, iv, in, out, blocks);
  } else {
    cbcEncrypt<14>(schedule, iv, in, out, blocks);
  }
}

void aesHardwareCbcDecrypt(const AesKeySchedule& schedule, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t blocks) {
  if (schedule.rounds == 10) {
    cbcDecrypt<10>(schedule, iv, in, out, blocks);
  } else {
    cbcDecrypt<14>(schedule, iv, in, out, blocks);
  }
}

#else  // no AES instructions on this architecture: schedules always use the portable engine

bool aesHardwareAvailable() { return false; }
void aesHardwareEncryptBlock(const AesKeySchedule&, const std::uint8_t*, std::uint8_t*) {}
void aesHardwareDecryptBlock(const AesKeySchedule&, const std::uint8_t*, std::uint8_t*) {}
void aesHardwareCbcEncrypt(const AesKeySchedule&, std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                           std::size_t) {}
void aesHardwareCbcDecrypt(const AesKeySchedule&, std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                           std::size_t) {}

#endif

}  // namespace docseal
