#include "security/rc4.h"

#include <bit>
#include <cstring>

namespace docseal {

namespace {

// A key of no bytes has no schedule; it is keyed as the single byte 0 rather than read out of
// bounds.
constexpr std::uint8_t kZeroKey[1] = {0};

std::span<const std::uint8_t> usableKey(std::span<const std::uint8_t> key) {
  return key.empty() ? std::span<const std::uint8_t>(kZeroKey) : key;
}

// The RC4 key schedule, shared by both state forms. The key index wraps by comparison instead
// of a division: the schedule is run for every stream and string of a document.
template <class Entry>
void scheduleKey(Entry* state, std::span<const std::uint8_t> key) {
  for (std::uint32_t i = 0; i < 256; ++i) state[i] = static_cast<Entry>(i);
  const std::uint8_t* keyBytes = key.data();
  const std::size_t keySize = key.size();
  std::uint32_t j = 0;
  std::size_t k = 0;
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint32_t t = state[i];
    j = (j + t + keyBytes[k]) & 0xFF;
    state[i] = state[j];
    state[j] = static_cast<Entry>(t);
    if (++k == keySize) k = 0;
  }
}

// One output step of RC4 on locals the compiler keeps in registers.
inline std::uint32_t nextKeystreamByte(std::uint32_t* state, std::uint32_t& x, std::uint32_t& y) {
  x = (x + 1) & 0xFF;
  const std::uint32_t tx = state[x];
  y = (y + tx) & 0xFF;
  const std::uint32_t ty = state[y];
  state[x] = ty;
  state[y] = tx;
  return state[(tx + ty) & 0xFF];
}

}  // namespace

void rc4Setup(Rc4State& rc4, std::span<const std::uint8_t> key) {
  scheduleKey(rc4.state, usableKey(key));
  rc4.x = 0;
  rc4.y = 0;
}

void rc4Crypt(Rc4State& rc4, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  std::size_t count = input.size() < output.size() ? input.size() : output.size();
  const std::uint8_t* in = input.data();
  std::uint8_t* out = output.data();
  std::uint32_t* state = rc4.state;
  std::uint32_t x = rc4.x & 0xFF;
  std::uint32_t y = rc4.y & 0xFF;

  if constexpr (std::endian::native == std::endian::little) {
    // Eight keystream bytes gathered into one word and applied with a single load, xor and
    // store; the in-place case is safe because each word is read before it is written.
    for (; count >= 8; count -= 8, in += 8, out += 8) {
      std::uint64_t stream = nextKeystreamByte(state, x, y);
      stream |= std::uint64_t{nextKeystreamByte(state, x, y)} << 8;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y)} << 16;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y)} << 24;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y)} << 32;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y)} << 40;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y)} << 48;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y)} << 56;
      std::uint64_t word;
      std::memcpy(&word, in, 8);
      word ^= stream;
      std::memcpy(out, &word, 8);
    }
  }
  for (; count > 0; --count) {
    *out++ = static_cast<std::uint8_t>(*in++ ^ nextKeystreamByte(state, x, y));
  }
  rc4.x = x;
  rc4.y = y;
}

void rc4TableSetup(std::span<const std::uint8_t> key, std::span<std::uint8_t, 256> table) {
  scheduleKey(table.data(), usableKey(key));
}

std::uint8_t rc4TableByte(std::span<std::uint8_t, 256> table, std::uint8_t& i, std::uint8_t& j,
                          std::uint8_t input) {
  i = static_cast<std::uint8_t>(i + 1);
  const std::uint8_t ti = table[i];
  j = static_cast<std::uint8_t>(j + ti);
  const std::uint8_t tj = table[j];
  table[i] = tj;
  table[j] = ti;
  return static_cast<std::uint8_t>(input ^ table[static_cast<std::uint8_t>(ti + tj)]);
}

}  // namespace docseal
