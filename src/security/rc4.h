#pragma once

#include <cstdint>
#include <span>

namespace docseal {

// RC4 state for ciphering buffers: indices, then the permutation held in 32-bit words.
struct Rc4State {
  std::uint32_t x;
  std::uint32_t y;
  std::uint32_t state[256];
};

// Key schedule over key (1 to 256 bytes); x and y start at 0.
void rc4Setup(Rc4State& rc4, std::span<const std::uint8_t> key);
// XORs input with the keystream into output (same size); output may be input. The keystream
// continues across calls.
void rc4Crypt(Rc4State& rc4, std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

// Byte-table form: a 256-byte permutation and caller-held indices i and j (0 before the first
// byte).
void rc4TableSetup(std::span<const std::uint8_t> key, std::span<std::uint8_t, 256> table);
std::uint8_t rc4TableByte(std::span<std::uint8_t, 256> table, std::uint8_t& i, std::uint8_t& j,
                          std::uint8_t input);

}  // namespace docseal
