#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "security/aes.h"

namespace docseal {

// Random bytes drawn from the system's source a block at a time: an AES protection needs a
// fresh IV for every string and stream, and one system call for each of hundreds of thousands
// of strings costs more than the cipher. Each byte is handed out once and wiped from the pool.
// Caller-owned (one per protection), no heap.
struct RandomPool {
  std::array<std::uint8_t, 4096> bytes{};
  std::size_t used = 4096;  // bytes before this have been handed out
};

// Fills out from the pool, refilling it from platform::fillRandom when it runs short. False
// when the system's source fails; out must then not be used.
bool drawRandom(RandomPool& pool, std::span<std::uint8_t> out);

void wipeRandomPool(RandomPool& pool);

// The IVs of one AES protection, each made from the item it serves rather than drawn in turn:
// the AES-256 encryption, under a key of 32 bytes that the job draws once from the system's
// source, of a block that names the item (its row of the object table and its place among the
// IVs of that row). An IV is then unique to its item (AES is a permutation) and, the key being
// secret and never written, as unpredictable as a drawn one (CBC asks no more, NIST SP 800-38A,
// Appendix C); and the IVs of the rows come out the same whatever order, or thread, ciphers
// them. Caller-owned; copies (one per thread) share the key and keep their own place.
struct IvSource {
  AesKeySchedule key{};
  bool keyed = false;
  bool failed = false;      // the system's source gave no key: no IV can be made
  std::uint64_t row = 0;    // the row whose items are ciphered now
  std::uint64_t drawn = 0;  // the IVs made for that row so far
};

// Keys the source from the system's random source once; false (and failed set) when it fails.
// A source already keyed is left as it is.
bool keyIvSource(IvSource& source);

// Keys the source with the given key (a test's, so that two runs can be compared).
void keyIvSourceWith(IvSource& source, std::span<const std::uint8_t, 32> key);

// The IVs that follow belong to row index, from its first.
void beginRowIvs(IvSource& source, std::uint64_t row);

// The next IV of the current row; keys the source first when it is not. False when the
// system's source failed; out must then not be used.
bool makeIv(IvSource& source, std::span<std::uint8_t, 16> out);

void wipeIvSource(IvSource& source);

}  // namespace docseal
