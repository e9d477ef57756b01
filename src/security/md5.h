#pragma once

#include <cstdint>
#include <span>

namespace docseal {

// MD5 message digest (RFC 1321). Caller-owned state, no heap.
struct Md5Context {
  std::uint32_t state[4];     // chaining words A, B, C, D
  std::uint32_t bitCount[2];  // message length in bits, low word first
  std::uint8_t buffer[64];    // the block being gathered
};

void md5Init(Md5Context& context);
void md5Update(Md5Context& context, std::span<const std::uint8_t> bytes);
// Writes the digest, then wipes the whole context.
void md5Final(std::span<std::uint8_t, 16> digest, Md5Context& context);
// One-shot digest; digest may overlap input (hashing a buffer in place).
void md5Digest(std::span<const std::uint8_t> input, std::span<std::uint8_t, 16> digest);

}  // namespace docseal
