#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace docseal {

// SHA-256, SHA-384 and SHA-512 (FIPS 180-4). Caller-owned state, no heap; the shape of md5.h.
struct Sha256Context {
  std::uint32_t state[8];
  std::uint64_t byteCount;  // message length so far
  std::uint8_t buffer[64];  // the block being gathered
};

// SHA-384 is SHA-512 with other initial values, cut to 48 bytes: one context serves both.
struct Sha512Context {
  std::uint64_t state[8];
  std::uint64_t byteCount[2];  // message length so far, low word first
  std::uint8_t buffer[128];
};

void sha256Init(Sha256Context& context);
void sha256Update(Sha256Context& context, std::span<const std::uint8_t> bytes);
// Writes the digest, then wipes the whole context.
void sha256Final(Sha256Context& context, std::span<std::uint8_t, 32> digest);

void sha512Init(Sha512Context& context);
void sha384Init(Sha512Context& context);
void sha512Update(Sha512Context& context, std::span<const std::uint8_t> bytes);
// Each writes the digest, then wipes the whole context.
void sha512Final(Sha512Context& context, std::span<std::uint8_t, 64> digest);
void sha384Final(Sha512Context& context, std::span<std::uint8_t, 48> digest);

// One-shot digests; the digest may overlap the input.
void sha256(std::span<const std::uint8_t> input, std::span<std::uint8_t, 32> digest);
void sha384(std::span<const std::uint8_t> input, std::span<std::uint8_t, 48> digest);
void sha512(std::span<const std::uint8_t> input, std::span<std::uint8_t, 64> digest);

namespace detail {
// The 64 round constants of SHA-256 (FIPS 180-4, 4.2.2), for both compressions.
extern const std::uint32_t sha256RoundConstants[64];

// The SHA-256 compression of whole 64-byte blocks, portable and, where the processor has the
// SHA extensions, with them (false when it has not). The tests hold one against the other.
void sha256BlocksPortable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
bool sha256BlocksHardware(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);
}  // namespace detail

}  // namespace docseal
