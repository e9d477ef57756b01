#pragma once

#include <cstddef>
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

// The digests of kMd5Lanes messages of the same length, at most 55 bytes each,
// computed side by side (the object keys of consecutive objects): messages
// holds them one after the other, digests receives theirs in the same order.
inline constexpr std::size_t kMd5Lanes = 8;
void md5DigestLanes(std::span<const std::uint8_t> messages, std::size_t length,
                    std::span<std::uint8_t, 16 * kMd5Lanes> digests);

}  // namespace docseal
