/*
 * Computes SHA-256, SHA-384 and SHA-512 digests, either in one call or piece by piece through a
 * context. Input passes through absorb, which compresses whole blocks into the running state and
 * buffers the remainder; pad then closes the message, and the state words are stored big-endian as
 * the digest. A context must be initialised, updated any number of times and finished once;
 * finishing wipes it, so it needs a new init before reuse. SHA-384 and SHA-512 share the context
 * type, update and compression, and differ only in initial state and digest length. SHA-256 blocks
 * go to a hardware routine first and to the portable rounds when that declines.
 */
#include "security/sha2.h"

#include <bit>
#include <cstring>

#include "security/wipe.h"

namespace docseal {

// ---- Constants (FIPS 180-4, 4.2 and 5.3): fractional parts of cube and square roots of primes

const std::uint32_t detail::sha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

// A reference, so the rounds index the one table in detail and there is no second copy to keep in
// step.
constexpr const std::uint32_t (&kRound256)[64] = detail::sha256RoundConstants;

// One constant for each of the 80 rounds. The upper halves of the first 64 are the SHA-256
// constants (0x428a2f98d728ae22 begins with 0x428a2f98), because both tables come from the same
// primes.
constexpr std::uint64_t kRound512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// These are the upper halves of the kInitial512 words: 0x6a09e667 from 0x6a09e667f3bcc908.
constexpr std::uint32_t kInitial256[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::uint64_t kInitial512[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// A start of its own keeps a SHA-384 digest from being just the first 48 bytes of the SHA-512
// digest of the same message.
constexpr std::uint64_t kInitial384[8] = {
    0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
    0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4,
};

inline std::uint32_t loadBigEndian32(const std::uint8_t* b) {
  // Each byte is widened to unsigned before its shift; left to promote to int, a first byte of
  // 0x80 or more would be shifted into the sign bit. Bytes 61 62 63 80 (hex) give 0x61626380.
  // Reading by bytes also puts no alignment demand on b.
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
         std::uint32_t{b[3]};
}

inline std::uint64_t loadBigEndian64(const std::uint8_t* b) {
  // The first half must be 64 bits wide before the shift, since shifting a 32-bit value by 32 is
  // undefined.
  return std::uint64_t{loadBigEndian32(b)} << 32 | loadBigEndian32(b + 4);
}

inline void storeBigEndian32(std::uint8_t* b, std::uint32_t word) {
  // The shifts run 24, 16, 8, 0, so the most significant byte lands first whatever the machine's
  // byte order.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
}

inline void storeBigEndian64(std::uint8_t* b, std::uint64_t word) {
  storeBigEndian32(b, static_cast<std::uint32_t>(word >> 32));
  storeBigEndian32(b + 4, static_cast<std::uint32_t>(word));
}

// ---- SHA-256 compression (FIPS 180-4, 6.2.2) ---------------------------------------------

// One round, with the working variables renamed rather than moved: the caller rotates the
// names a..h over eight rounds. Ch and Maj in their forms with one operation fewer.
#define DOCSEAL_SHA256_ROUND(a, b, c, d, e, f, g, h, k, w)                                     \
  h += (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((g) ^ ((e) & ((f) ^ (g)))) + \
       (k) + (w);                                                                              \
  d += h;                                                                                      \
  h += (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + (((a) & (b)) | ((c) & ((a) | (b))))

// Extends the message schedule in a window of 16 words instead of an array of 64. Slot t & 15
// still holds word t - 16, which is why the sum is added to it in place. For t = 16, slot 0 holds
// word 0 and gains terms from slots 14, 9 and 1. Each t from 16 up must be asked for exactly once
// and in order, or the window holds the wrong words.
inline std::uint32_t expand256(std::uint32_t w[16], int t) {
  const std::uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
  w[t & 15] += (std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10)) + w[(t - 7) & 15] +
               (std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3));
  return w[t & 15];
}

void compress256(std::uint32_t state[8], const std::uint8_t* block) {
  std::uint32_t w[16];
  for (int t = 0; t < 16; ++t) w[t] = loadBigEndian32(block + 4 * t);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  // After eight rounds the rotated names are back where they began, so each pass can start with
  // the same argument order.
  for (int t = 0; t < 64; t += 8) {
    // The first 16 rounds take the message words as loaded; later ones extend the schedule.
    const auto word = [&](int i) { return t < 16 ? w[t + i] : expand256(w, t + i); };
    // The macro uses its w argument only once, and must: from round 16 on, word() changes the
    // schedule, and a second evaluation would extend it twice. A round writes only d and h, the
    // new e and a, so the next call passes h in first place and shifts the other names along.
    DOCSEAL_SHA256_ROUND(a, b, c, d, e, f, g, h, kRound256[t], word(0));
    DOCSEAL_SHA256_ROUND(h, a, b, c, d, e, f, g, kRound256[t + 1], word(1));
    DOCSEAL_SHA256_ROUND(g, h, a, b, c, d, e, f, kRound256[t + 2], word(2));
    DOCSEAL_SHA256_ROUND(f, g, h, a, b, c, d, e, kRound256[t + 3], word(3));
    DOCSEAL_SHA256_ROUND(e, f, g, h, a, b, c, d, kRound256[t + 4], word(4));
    DOCSEAL_SHA256_ROUND(d, e, f, g, h, a, b, c, kRound256[t + 5], word(5));
    DOCSEAL_SHA256_ROUND(c, d, e, f, g, h, a, b, kRound256[t + 6], word(6));
    DOCSEAL_SHA256_ROUND(b, c, d, e, f, g, h, a, kRound256[t + 7], word(7));
  }
  // The block's result is added to the state it started from, modulo 2^32 by unsigned wrap; the
  // sum is the starting state for the next block.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// ---- SHA-512 compression (FIPS 180-4, 6.4.2) ---------------------------------------------

// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), and b ^ c is the a ^ b of the round before (each
// round shifts a into b and b into c): ab carries it, one operation fewer a round. w is the
// schedule's word with the round constant added.
#define DOCSEAL_SHA512_ROUND(a, b, c, d, e, f, g, h, w, ab)                                       \
  do {                                                                                            \
    h += (std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41)) + ((g) ^ ((e) & ((f) ^ (g)))) + \
         (w);                                                                                     \
    d += h;                                                                                       \
    const std::uint64_t next = (a) ^ (b);                                                         \
    h += (std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39)) + ((b) ^ (next & (ab)));        \
    ab = next;                                                                                    \
  } while (false)

void compress512(std::uint64_t state[8], const std::uint8_t* block) {
  // The whole schedule first (FIPS 180-4, 6.4.2 step 1), each word with its round constant
  // added: the rounds then read one word each and no longer wait on the schedule's arithmetic.
  std::uint64_t w[80];
  for (int t = 0; t < 16; ++t) w[t] = loadBigEndian64(block + 8 * t);
  // With all 80 words kept, indices need no masking, unlike the window in expand256.
  for (int t = 16; t < 80; ++t) {
    const std::uint64_t w15 = w[t - 15], w2 = w[t - 2];
    w[t] = (std::rotr(w2, 19) ^ std::rotr(w2, 61) ^ (w2 >> 6)) + w[t - 7] +
           (std::rotr(w15, 1) ^ std::rotr(w15, 8) ^ (w15 >> 7)) + w[t - 16];
  }
  // The constants go in only once the schedule is complete, because later words derive from
  // earlier ones without constants: word 16 is built from words 0, 1, 9 and 14.
  for (int t = 0; t < 80; ++t) w[t] += kRound512[t];
  std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  // Round 0 has no round before it to supply b ^ c, so it is computed here.
  std::uint64_t ab = b ^ c;
  for (int t = 0; t < 80; t += 8) {
    DOCSEAL_SHA512_ROUND(a, b, c, d, e, f, g, h, w[t], ab);
    DOCSEAL_SHA512_ROUND(h, a, b, c, d, e, f, g, w[t + 1], ab);
    DOCSEAL_SHA512_ROUND(g, h, a, b, c, d, e, f, w[t + 2], ab);
    DOCSEAL_SHA512_ROUND(f, g, h, a, b, c, d, e, w[t + 3], ab);
    DOCSEAL_SHA512_ROUND(e, f, g, h, a, b, c, d, w[t + 4], ab);
    DOCSEAL_SHA512_ROUND(d, e, f, g, h, a, b, c, w[t + 5], ab);
    DOCSEAL_SHA512_ROUND(c, d, e, f, g, h, a, b, w[t + 6], ab);
    DOCSEAL_SHA512_ROUND(b, c, d, e, f, g, h, a, w[t + 7], ab);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#undef DOCSEAL_SHA256_ROUND
#undef DOCSEAL_SHA512_ROUND

void compress256Blocks(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  // The portable code starts again from the same state and the first block, so a false result has
  // to mean that no block has been absorbed yet.
  if (!detail::sha256BlocksHardware(state, blocks, count)) {
    detail::sha256BlocksPortable(state, blocks, count);
  }
}

void compress512Blocks(std::uint64_t state[8], const std::uint8_t* blocks, std::size_t count) {
  // Blocks are taken strictly in order, as each one starts from the state the last one left.
  for (; count > 0; --count, blocks += 128) compress512(state, blocks);
}

// Gathers bytes into whole blocks for compress(state, blocks, count); used is how many bytes of
// the block buffer are filled. Whole blocks are compressed straight from the caller's bytes.
template <std::size_t BlockSize, typename Word, typename Compress>
void absorb(Word* state, std::uint8_t* buffer, std::size_t used,
            std::span<const std::uint8_t> bytes, Compress compress) {
  // With 64-byte blocks, 60 bytes buffered and 200 arriving, 4 complete the buffer, 192 are
  // compressed in place as three blocks, and 4 are left in the buffer.
  const std::uint8_t* data = bytes.data();
  std::size_t remaining = bytes.size();
  if (used != 0) {
    const std::size_t fill = BlockSize - used;
    // Strictly less: when the input exactly fills the block it is compressed at once. The buffer
    // thus never stays full between calls, and the callers can derive used from the byte count
    // modulo the block size.
    if (remaining < fill) {
      std::memcpy(buffer + used, data, remaining);
      return;
    }
    std::memcpy(buffer + used, data, fill);
    compress(state, buffer, 1);
    data += fill;
    remaining -= fill;
  }
  const std::size_t whole = remaining / BlockSize;
  if (whole != 0) compress(state, data, whole);
  data += whole * BlockSize;
  remaining -= whole * BlockSize;
  // The remainder goes to the start of the buffer, whose earlier content, if there was any, has
  // been compressed by now.
  if (remaining != 0) std::memcpy(buffer, data, remaining);
}

// The padding of FIPS 180-4, 5.1: a 1 bit, zeros, then the message length in bits, big-endian,
// in the last lengthSize bytes of a block.
template <std::size_t BlockSize, std::size_t LengthSize, typename Word, typename Compress>
void pad(Word* state, std::uint8_t* buffer, std::size_t used, std::uint64_t bitsHigh,
         std::uint64_t bitsLow, Compress compress) {
  // There is always room for this byte, since used is below BlockSize on entry.
  buffer[used++] = 0x80;
  // When the length field no longer fits, the padding spills into a second block. For SHA-256 a
  // tail of 55 bytes makes used 56 and still fits; a tail of 56 makes it 57 and takes another
  // block.
  if (used > BlockSize - LengthSize) {
    std::memset(buffer + used, 0, BlockSize - used);
    compress(state, buffer, 1);
    used = 0;
  }
  // Zeros run up to the last 8 bytes; with a 16-byte length field, the upper half of that field is
  // among them and is overwritten next.
  std::memset(buffer + used, 0, BlockSize - 8 - used);
  if constexpr (LengthSize == 16) storeBigEndian64(buffer + BlockSize - 16, bitsHigh);
  storeBigEndian64(buffer + BlockSize - 8, bitsLow);
  compress(state, buffer, 1);
}

void finish512(Sha512Context& context, std::uint8_t* digest, int words) {
  const std::uint64_t low = context.byteCount[0], high = context.byteCount[1];
  // The 128-bit byte count is multiplied by 8 to give bits, the top three bits of low moving into
  // high: a low of 2^61 becomes 0 with 1 carried over.
  pad<128, 16>(context.state, context.buffer, low & 127, high << 3 | low >> 61, low << 3,
               compress512Blocks);
  // Six words give the 48 bytes of SHA-384, eight the 64 of SHA-512.
  for (int i = 0; i < words; ++i) storeBigEndian64(digest + 8 * i, context.state[i]);
  // Wiped last, because the digest is read from the state. The context holds message bytes and the
  // chaining state.
  wipeBytes(&context, sizeof context);
}

}  // namespace

namespace detail {

void sha256BlocksPortable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) compress256(state, blocks);
}

}  // namespace detail

void sha256Init(Sha256Context& context) {
  // The buffer is left unset: only bytes already counted, or written by pad, are read from it.
  std::memcpy(context.state, kInitial256, sizeof kInitial256);
  context.byteCount = 0;
}

void sha256Update(Sha256Context& context, std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (bytes.empty()) return;
  // Taken before the count advances, since it describes the buffer as the previous call left it:
  // 130 bytes so far mean 2 are waiting.
  const std::size_t used = context.byteCount & 63;
  context.byteCount += bytes.size();
  absorb<64>(context.state, context.buffer, used, bytes, compress256Blocks);
}

void sha256Final(Sha256Context& context, std::span<std::uint8_t, 32> digest) {
  // The length in bits fits its 64-bit field for messages shorter than 2^61 bytes. The zero for
  // the high part is not written with an 8-byte length field.
  pad<64, 8>(context.state, context.buffer, context.byteCount & 63, 0, context.byteCount << 3,
             compress256Blocks);
  for (int i = 0; i < 8; ++i) storeBigEndian32(digest.data() + 4 * i, context.state[i]);
  wipeBytes(&context, sizeof context);
}

void sha512Init(Sha512Context& context) {
  std::memcpy(context.state, kInitial512, sizeof kInitial512);
  context.byteCount[0] = context.byteCount[1] = 0;
}

// Nothing in the context records which variant was started, so the caller must pair this with
// sha384Final.
void sha384Init(Sha512Context& context) {
  std::memcpy(context.state, kInitial384, sizeof kInitial384);
  context.byteCount[0] = context.byteCount[1] = 0;
}

void sha512Update(Sha512Context& context, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t used = context.byteCount[0] & 127;
  const std::uint64_t low = context.byteCount[0] + bytes.size();
  // Carries into the high word: an unsigned sum has wrapped exactly when it is smaller than what
  // was added to. A count of 2^64 - 1 plus 2 bytes gives 1, so the carry is 1. The comparison
  // needs the old low word and so precedes its update.
  context.byteCount[1] += low < context.byteCount[0];
  context.byteCount[0] = low;
  absorb<128>(context.state, context.buffer, used, bytes, compress512Blocks);
}

void sha512Final(Sha512Context& context, std::span<std::uint8_t, 64> digest) {
  finish512(context, digest.data(), 8);
}

void sha384Final(Sha512Context& context, std::span<std::uint8_t, 48> digest) {
  finish512(context, digest.data(), 6);
}

// The digests are written only after the last input byte has been read, so they may overlay
// the input.
void sha256(std::span<const std::uint8_t> input, std::span<std::uint8_t, 32> digest) {
  // The local context needs no wipe here, as sha256Final clears it.
  Sha256Context context;
  sha256Init(context);
  sha256Update(context, input);
  sha256Final(context, digest);
}

void sha384(std::span<const std::uint8_t> input, std::span<std::uint8_t, 48> digest) {
  Sha512Context context;
  // Only the init and final calls select SHA-384; the update between them is the one SHA-512 uses.
  sha384Init(context);
  sha512Update(context, input);
  sha384Final(context, digest);
}

void sha512(std::span<const std::uint8_t> input, std::span<std::uint8_t, 64> digest) {
  Sha512Context context;
  sha512Init(context);
  sha512Update(context, input);
  sha512Final(context, digest);
}

}  // namespace docseal
