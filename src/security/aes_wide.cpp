#include "security/aes_hardware.h"
#include "security/cpu_features.h"

// GCC does not realign the stack for the 32-byte spills of 256-bit registers on Windows, where
// the system only promises 16 bytes: there the wide engine is left out and the 128-bit one runs.
#if DOCSEAL_X86 && !defined(_WIN32)
#define DOCSEAL_AES_WIDE 1
// Only this file is compiled for VAES and AVX2; it runs only after cpuid has shown both and that
// the system saves the 256-bit registers.
#include <immintrin.h>
#define DOCSEAL_WIDE_TARGET __attribute__((target("vaes,avx2,aes,sse4.1")))
#endif

namespace docseal {

#if DOCSEAL_AES_WIDE

namespace {

// Sixteen blocks in flight, two to a register: enough to cover the latency of each round on
// processors that start two 256-bit AES rounds a cycle.
constexpr int kRegisters = 8;
constexpr std::size_t kBlocksPerStep = 2 * kRegisters;

template <int Rounds>
DOCSEAL_WIDE_TARGET void cbcDecryptWide(const AesKeySchedule& schedule, std::uint8_t* iv,
                                        const std::uint8_t* in, std::uint8_t* out,
                                        std::size_t blocks) {
  __m256i keys[Rounds + 1];
  for (int round = 0; round <= Rounds; ++round) {
    keys[round] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule.decryptKeys + 4 * round)));
  }
  // The upper half holds the ciphertext block before the next one; at the start, the IV.
  __m256i previous =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(iv)));
  for (; blocks >= kBlocksPerStep;
       blocks -= kBlocksPerStep, in += 16 * kBlocksPerStep, out += 16 * kBlocksPerStep) {
    // Every ciphertext block is loaded before any plaintext is stored: in place is safe.
    __m256i cipher[kRegisters], b[kRegisters];
    for (int i = 0; i < kRegisters; ++i) {
      cipher[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * i));
      b[i] = _mm256_xor_si256(cipher[i], keys[0]);
    }
    for (int round = 1; round < Rounds; ++round) {
      for (int i = 0; i < kRegisters; ++i) b[i] = _mm256_aesdec_epi128(b[i], keys[round]);
    }
    for (int i = 0; i < kRegisters; ++i) b[i] = _mm256_aesdeclast_epi128(b[i], keys[Rounds]);
    // Each plaintext block is its decryption XOR the ciphertext block before it: for the pair in
    // register i, the upper block of register i - 1 and the lower block of register i.
    for (int i = 0; i < kRegisters; ++i) {
      const __m256i before =
          _mm256_permute2x128_si256(i == 0 ? previous : cipher[i - 1], cipher[i], 0x21);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), _mm256_xor_si256(b[i], before));
    }
    previous = cipher[kRegisters - 1];
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), _mm256_extracti128_si256(previous, 1));
  // The last blocks, fewer than a step, go through the 128-bit engine from the chain left here.
  if (blocks > 0) aesHardwareCbcDecrypt(schedule, iv, in, out, blocks);
}

}  // namespace

bool aesWideAvailable() {
  const CpuFeatures& features = cpuFeatures();
  return aesHardwareAvailable() && features.vaes && features.avx2;
}

void aesWideCbcDecrypt(const AesKeySchedule& schedule, std::uint8_t* iv, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t blocks) {
  if (schedule.rounds == 10) {
    cbcDecryptWide<10>(schedule, iv, in, out, blocks);
  } else {
    cbcDecryptWide<14>(schedule, iv, in, out, blocks);
  }
}

#else  // no 256-bit AES here: schedules never use the wide engine

bool aesWideAvailable() { return false; }
void aesWideCbcDecrypt(const AesKeySchedule&, std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                       std::size_t) {}

#endif

}  // namespace docseal
