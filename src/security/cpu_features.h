#pragma once

// The instruction-set extensions the ciphers and digests may use, read once from cpuid. Only
// x86 processors have them; everywhere else all are false and the portable code runs.

#if defined(__x86_64__) || defined(__i386__)
#define DOCSEAL_X86 1
#include <cpuid.h>
#endif

namespace docseal {

struct CpuFeatures {
  bool aes = false;    // AES-NI
  bool sse41 = false;  // SSE4.1 (the hardware paths also load and shuffle with it)
  bool ssse3 = false;  // SSSE3 (byte shuffles)
  bool sha = false;    // the SHA extensions (SHA-1 and SHA-256 rounds)
  bool avx2 = false;   // AVX2, with the system saving the 256-bit registers across switches
  bool vaes = false;   // the AES instructions on 256-bit registers (two blocks at once)
};

#if DOCSEAL_X86
// XGETBV with ECX 0: which register states the system saves. Only called after cpuid has shown
// OSXSAVE, since the instruction faults without it.
inline unsigned long long readXcr0() {
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<unsigned long long>(high) << 32) | low;
}
#endif

inline CpuFeatures detectCpuFeatures() {
  CpuFeatures features;
#if DOCSEAL_X86
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    features.ssse3 = (ecx & (1u << 9)) != 0;
    features.sse41 = (ecx & (1u << 19)) != 0;
    features.aes = (ecx & (1u << 25)) != 0;
  }
  // The 256-bit registers are usable only where the system saves them (OSXSAVE, and XCR0 with
  // the SSE and AVX state bits).
  const bool systemSavesYmm = (ecx & (1u << 27)) != 0 && (readXcr0() & 0x6) == 0x6;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features.sha = (ebx & (1u << 29)) != 0;
    features.avx2 = systemSavesYmm && (ebx & (1u << 5)) != 0;
    features.vaes = features.avx2 && (ecx & (1u << 9)) != 0;
  }
#endif
  return features;
}

// The processor does not change under a running process: read once, on first use.
inline const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = detectCpuFeatures();
  return features;
}

}  // namespace docseal
