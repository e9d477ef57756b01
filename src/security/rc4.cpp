#include "security/rc4.h"

#include <bit>
#include <cstring>
#include <utility>

#include "security/wipe.h"

namespace docseal {

namespace {

// Marks the rarely taken repair of a carried entry as code that may not be turned into a
// conditional move. As a select the repair would sit on the chain from one step to the next
// (each step would wait for the compare of the one before); as a branch that is almost never
// taken it is predicted and the chain is just the index update. GCC turns both repairs into
// selects unless told.
#if defined(__GNUC__)
#define DOCSEAL_KEEP_BRANCH() asm volatile("")
#else
#define DOCSEAL_KEEP_BRANCH() ((void)0)
#endif

// A key of no bytes has no schedule; it is keyed as the single byte 0 rather than read out of
// bounds.
constexpr std::uint8_t kZeroKey[1] = {0};

std::span<const std::uint8_t> usableKey(std::span<const std::uint8_t> key) {
  return key.empty() ? std::span<const std::uint8_t>(kZeroKey) : key;
}

// The RC4 key schedule as published, for the byte-table form.
void scheduleTable(std::uint8_t* table, std::span<const std::uint8_t> key) {
  for (std::uint32_t i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
  std::uint32_t j = 0;
  for (std::uint32_t i = 0; i < 256; ++i) {
    const std::uint8_t t = table[i];
    j = (j + t + key[i % key.size()]) & 0xFF;
    table[i] = table[j];
    table[j] = t;
  }
}

// Zero, computed from value by an instruction the processor must wait for. An index plus this
// is a load that does not issue before value is known. The load of s[i + 2] in a step of the
// key schedule reads an entry that an earlier step's swap may have written at s[j]; issued
// before that j is known, as the processor would, it is often found to have read too early
// and is replayed, which costs more than waiting for j. A no-op where the compiler is not a
// GNU one on x86.
inline std::uint32_t zeroAfter(std::uint32_t value) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  std::uint32_t zero;
  asm("andl $0, %0" : "=r"(zero) : "0"(value));
  return zero;
#else
  (void)value;
  return 0;
#endif
}

// One step i = base + K of the key schedule on 32-bit entries. The schedule runs for every
// stream and string of a document, and its cost is the chain from one step's swap to the next
// step's load of s[i]. So s[i] and s[i + 1] are carried in registers (t, next), loaded two
// steps ahead; the swap can only change them when j lands on i + 1 or i + 2, which the rarely
// taken branch repairs. j itself is the running sum, never reduced: only its low byte is an
// index, and taking it apart from the sum keeps the mask off the chain from one step's j to
// the next (256 steps stay far below 2^32). The steps of a block of sixteen address the
// entries from entry = s + base at fixed offsets. Wrap is needed only for the last steps,
// where i + 2 passes 255.
template <bool Wrap, std::uint32_t K>
[[gnu::always_inline]] inline void scheduleStep(std::uint32_t* s, std::uint32_t* entry,
                                                std::uint32_t base, std::uint32_t keyByte,
                                                std::uint32_t& j, std::uint32_t& t,
                                                std::uint32_t& next) {
  // The previous step's j is the last index written before this load.
  const std::uint32_t ordered = zeroAfter(j);
  j += t + keyByte;
  const std::uint32_t at = j & 0xFF;
  const std::uint32_t afterNext =
      Wrap ? s[(base + K + 2 + ordered) & 0xFF] : entry[K + 2 + std::size_t{ordered}];
  const std::uint32_t swapped = s[at];
  entry[K] = swapped;
  s[at] = t;
  std::uint32_t nextT = next;
  std::uint32_t nextNext = afterNext;
  const std::uint32_t ahead = at - base - (K + 1);
  if (__builtin_expect((Wrap ? ahead & 0xFF : ahead) < 2, 0)) {
    DOCSEAL_KEEP_BRANCH();
    if ((ahead & 0xFF) == 0) {
      nextT = t;
    } else {
      nextNext = t;
    }
  }
  t = nextT;
  next = nextNext;
}

// Steps base to base + 15, with the key bytes for them at key[0..15].
template <bool Wrap, std::uint32_t... K>
[[gnu::always_inline]] inline void scheduleBlock(std::uint32_t* s, std::uint32_t base,
                                                 const std::uint8_t* key, std::uint32_t& j,
                                                 std::uint32_t& t, std::uint32_t& next,
                                                 std::integer_sequence<std::uint32_t, K...>) {
  std::uint32_t* entry = s + base;
  (scheduleStep<Wrap, K>(s, entry, base, key[K], j, t, next), ...);
}

constexpr std::uint32_t kBlockSteps = 16;

// The key repeated over the 256 steps of the schedule, so that each step reads its key byte at
// a fixed place instead of carrying a wrapping index. Keys of up to 16 bytes (every key the
// security handler makes) are laid down with overlapping 16-byte copies.
void repeatKey(std::span<const std::uint8_t> key, std::uint8_t (&repeated)[256 + 16]) {
  const std::size_t size = key.size();
  if (size <= 16) {
    std::uint8_t block[16] = {};
    std::memcpy(block, key.data(), size);
    for (std::size_t at = 0; at < 256; at += size) std::memcpy(repeated + at, block, 16);
    return;
  }
  for (std::size_t at = 0; at < 256; ++at) repeated[at] = key[at % size];
}

void scheduleState(std::uint32_t* s, std::span<const std::uint8_t> key) {
  // A key of 16 bytes (RC4-128's object keys) repeats with every block of steps as it stands.
  const bool blockLong = key.size() == kBlockSteps;
  std::uint8_t repeated[256 + 16];
  if (!blockLong) repeatKey(key, repeated);
  for (std::uint32_t i = 0; i < 256; ++i) s[i] = i;
  std::uint32_t j = 0;
  std::uint32_t t = 0;     // s[0]
  std::uint32_t next = 1;  // s[1]
  constexpr auto kSteps = std::make_integer_sequence<std::uint32_t, kBlockSteps>{};
  std::uint32_t base = 0;
  for (; base < 256 - kBlockSteps; base += kBlockSteps) {
    scheduleBlock<false>(s, base, blockLong ? key.data() : repeated + base, j, t, next, kSteps);
  }
  scheduleBlock<true>(s, base, blockLong ? key.data() : repeated + base, j, t, next, kSteps);
  if (!blockLong) wipeBytes(repeated, sizeof repeated);
}

// One output step of RC4 on locals the compiler keeps in registers. As in the key schedule, the
// entry s[x] of the step is carried in tx, loaded one step ahead, so that its load does not
// wait for the swap before it; the swap changes it only when y lands on it. The indices are
// bytes, so that their wrap at 256 is the register's own and costs no masking on the chain from
// one step's y to the next.
inline std::uint32_t nextKeystreamByte(std::uint32_t* s, std::uint8_t& x, std::uint8_t& y,
                                       std::uint32_t& tx) {
  x = static_cast<std::uint8_t>(x + 1);
  y = static_cast<std::uint8_t>(y + tx);
  const auto following = static_cast<std::uint8_t>(x + 1);
  const std::uint32_t ahead = s[following];
  const std::uint32_t ty = s[y];
  s[x] = ty;
  s[y] = tx;
  const std::uint32_t keystream = s[static_cast<std::uint8_t>(tx + ty)];
  std::uint32_t nextTx = ahead;
  if (__builtin_expect(y == following, 0)) {
    DOCSEAL_KEEP_BRANCH();
    nextTx = tx;
  }
  tx = nextTx;
  return keystream;
}

}  // namespace

void rc4Setup(Rc4State& rc4, std::span<const std::uint8_t> key) {
  scheduleState(rc4.state, usableKey(key));
  rc4.x = 0;
  rc4.y = 0;
}

void rc4Crypt(Rc4State& rc4, std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  std::size_t count = input.size() < output.size() ? input.size() : output.size();
  const std::uint8_t* in = input.data();
  std::uint8_t* out = output.data();
  std::uint32_t* state = rc4.state;
  auto x = static_cast<std::uint8_t>(rc4.x);
  auto y = static_cast<std::uint8_t>(rc4.y);
  std::uint32_t tx = state[static_cast<std::uint8_t>(x + 1)];

  if constexpr (std::endian::native == std::endian::little) {
    // Eight keystream bytes gathered into one word and applied with a single load, xor and
    // store; the in-place case is safe because each word is read before it is written.
    for (; count >= 8; count -= 8, in += 8, out += 8) {
      std::uint64_t stream = nextKeystreamByte(state, x, y, tx);
      stream |= std::uint64_t{nextKeystreamByte(state, x, y, tx)} << 8;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y, tx)} << 16;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y, tx)} << 24;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y, tx)} << 32;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y, tx)} << 40;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y, tx)} << 48;
      stream |= std::uint64_t{nextKeystreamByte(state, x, y, tx)} << 56;
      std::uint64_t word;
      std::memcpy(&word, in, 8);
      word ^= stream;
      std::memcpy(out, &word, 8);
    }
  }
  for (; count > 0; --count) {
    *out++ = static_cast<std::uint8_t>(*in++ ^ nextKeystreamByte(state, x, y, tx));
  }
  rc4.x = x;
  rc4.y = y;
}

void rc4TableSetup(std::span<const std::uint8_t> key, std::span<std::uint8_t, 256> table) {
  scheduleTable(table.data(), usableKey(key));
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
