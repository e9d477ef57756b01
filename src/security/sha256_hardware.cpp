#include "security/cpu_features.h"
#include "security/sha2.h"

#if DOCSEAL_X86
// Only this function is compiled for the SHA extensions, so the rest of the library runs on any
// x86 processor; it does its work only after cpuid has shown the instructions.
#include <immintrin.h>
#define DOCSEAL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#endif

namespace docseal::detail {

#if DOCSEAL_X86

namespace {

// The instructions keep the eight working variables as two vectors, (A, B, E, F) and
// (C, D, G, H), each from the highest lane down.
struct PackedState {
  __m128i abef;
  __m128i cdgh;
};

DOCSEAL_SHA_TARGET inline PackedState packState(const std::uint32_t state[8]) {
  const __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  const __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
  return {_mm_alignr_epi8(badc, hgfe, 8), _mm_blend_epi16(hgfe, badc, 0xF0)};
}

DOCSEAL_SHA_TARGET inline void unpackState(PackedState packed, std::uint32_t state[8]) {
  const __m128i feba = _mm_shuffle_epi32(packed.abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(packed.cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Four rounds: two instructions of two rounds each, on the message words plus their constants.
DOCSEAL_SHA_TARGET inline void fourRounds(PackedState& s, __m128i words, int group) {
  const __m128i constants =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256RoundConstants + 4 * group));
  const __m128i sum = _mm_add_epi32(words, constants);
  s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, sum);
  s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(sum, 0x0E));
}

DOCSEAL_SHA_TARGET void compressBlocks(std::uint32_t state[8], const std::uint8_t* blocks,
                                       std::size_t count) {
  // Message words are big-endian (FIPS 180-4, 3.1): reverse the bytes of each 32-bit lane.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  PackedState s = packState(state);
  for (; count > 0; --count, blocks += 64) {
    const PackedState saved = s;
    // w[g % 4] holds the words 4g to 4g + 3 of the schedule (FIPS 180-4, 6.2.2 step 1); from
    // group 4 on, each group comes from the four before it.
    __m128i w[4];
    for (int group = 0; group < 4; ++group) {
      w[group] = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byteSwap);
      fourRounds(s, w[group], group);
    }
    for (int group = 4; group < 16; ++group) {
      __m128i& oldest = w[group % 4];
      const __m128i& second = w[(group + 1) % 4];
      const __m128i& third = w[(group + 2) % 4];
      const __m128i& newest = w[(group + 3) % 4];
      const __m128i sevenBack = _mm_alignr_epi8(newest, third, 4);
      oldest = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(oldest, second), sevenBack),
                                    newest);
      fourRounds(s, oldest, group);
    }
    s.abef = _mm_add_epi32(s.abef, saved.abef);
    s.cdgh = _mm_add_epi32(s.cdgh, saved.cdgh);
  }
  unpackState(s, state);
}

}  // namespace

bool sha256BlocksHardware(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  const CpuFeatures& features = cpuFeatures();
  if (!features.sha || !features.sse41 || !features.ssse3) return false;
  compressBlocks(state, blocks, count);
  return true;
}

#else  // no SHA extensions on this architecture: the portable compression runs

bool sha256BlocksHardware(std::uint32_t*, const std::uint8_t*, std::size_t) { return false; }

#endif

}  // namespace docseal::detail
