#include "security/md5.h"

#include <bit>
#include <cstring>

#include "security/wipe.h"

namespace docseal {

namespace {

inline std::uint32_t loadLittleEndian32(const std::uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
  } else {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
  }
}

inline void storeLittleEndian32(std::uint8_t* bytes, std::uint32_t word) {
  bytes[0] = static_cast<std::uint8_t>(word);
  bytes[1] = static_cast<std::uint8_t>(word >> 8);
  bytes[2] = static_cast<std::uint8_t>(word >> 16);
  bytes[3] = static_cast<std::uint8_t>(word >> 24);
}

// The four rounds of RFC 1321. The message word and the constant are added
// first: they do not depend on the previous step, so only the round function
// and the rotation stay on the chain from one step to the next. In G, (c & ~d)
// and (b & d) have no bit in common, so adding them equals or-ing them and lets
// the part without b be computed early. The steps are written once for plain
// words and for lanes of several messages: only the rotation differs.
#define DOCSEAL_MD5_F(a, b, c, d, x, s, k, rotate) \
  a += (x) + (k);                                  \
  a += (d) ^ ((b) & ((c) ^ (d)));                  \
  a = rotate(a, s) + (b)
#define DOCSEAL_MD5_G(a, b, c, d, x, s, k, rotate) \
  a += (x) + (k);                                  \
  a += (c) & ~(d);                                 \
  a += (b) & (d);                                  \
  a = rotate(a, s) + (b)
#define DOCSEAL_MD5_H(a, b, c, d, x, s, k, rotate) \
  a += (x) + (k);                                  \
  a += (b) ^ (c) ^ (d);                            \
  a = rotate(a, s) + (b)
#define DOCSEAL_MD5_I(a, b, c, d, x, s, k, rotate) \
  a += (x) + (k);                                  \
  a += (c) ^ ((b) | ~(d));                         \
  a = rotate(a, s) + (b)
#define DOCSEAL_MD5_ROTATE_WORD(value, count) std::rotl(value, count)
#define DOCSEAL_MD5_ROTATE_LANES(value, count) (((value) << (count)) | ((value) >> (32 - (count))))

// The 64 steps on a, b, c, d over the message words x[0..15].
#define DOCSEAL_MD5_ROUNDS(a, b, c, d, x, rotate)           \
  DOCSEAL_MD5_F(a, b, c, d, x[0], 7, 0xd76aa478, rotate);   \
  DOCSEAL_MD5_F(d, a, b, c, x[1], 12, 0xe8c7b756, rotate);  \
  DOCSEAL_MD5_F(c, d, a, b, x[2], 17, 0x242070db, rotate);  \
  DOCSEAL_MD5_F(b, c, d, a, x[3], 22, 0xc1bdceee, rotate);  \
  DOCSEAL_MD5_F(a, b, c, d, x[4], 7, 0xf57c0faf, rotate);   \
  DOCSEAL_MD5_F(d, a, b, c, x[5], 12, 0x4787c62a, rotate);  \
  DOCSEAL_MD5_F(c, d, a, b, x[6], 17, 0xa8304613, rotate);  \
  DOCSEAL_MD5_F(b, c, d, a, x[7], 22, 0xfd469501, rotate);  \
  DOCSEAL_MD5_F(a, b, c, d, x[8], 7, 0x698098d8, rotate);   \
  DOCSEAL_MD5_F(d, a, b, c, x[9], 12, 0x8b44f7af, rotate);  \
  DOCSEAL_MD5_F(c, d, a, b, x[10], 17, 0xffff5bb1, rotate); \
  DOCSEAL_MD5_F(b, c, d, a, x[11], 22, 0x895cd7be, rotate); \
  DOCSEAL_MD5_F(a, b, c, d, x[12], 7, 0x6b901122, rotate);  \
  DOCSEAL_MD5_F(d, a, b, c, x[13], 12, 0xfd987193, rotate); \
  DOCSEAL_MD5_F(c, d, a, b, x[14], 17, 0xa679438e, rotate); \
  DOCSEAL_MD5_F(b, c, d, a, x[15], 22, 0x49b40821, rotate); \
  DOCSEAL_MD5_G(a, b, c, d, x[1], 5, 0xf61e2562, rotate);   \
  DOCSEAL_MD5_G(d, a, b, c, x[6], 9, 0xc040b340, rotate);   \
  DOCSEAL_MD5_G(c, d, a, b, x[11], 14, 0x265e5a51, rotate); \
  DOCSEAL_MD5_G(b, c, d, a, x[0], 20, 0xe9b6c7aa, rotate);  \
  DOCSEAL_MD5_G(a, b, c, d, x[5], 5, 0xd62f105d, rotate);   \
  DOCSEAL_MD5_G(d, a, b, c, x[10], 9, 0x02441453, rotate);  \
  DOCSEAL_MD5_G(c, d, a, b, x[15], 14, 0xd8a1e681, rotate); \
  DOCSEAL_MD5_G(b, c, d, a, x[4], 20, 0xe7d3fbc8, rotate);  \
  DOCSEAL_MD5_G(a, b, c, d, x[9], 5, 0x21e1cde6, rotate);   \
  DOCSEAL_MD5_G(d, a, b, c, x[14], 9, 0xc33707d6, rotate);  \
  DOCSEAL_MD5_G(c, d, a, b, x[3], 14, 0xf4d50d87, rotate);  \
  DOCSEAL_MD5_G(b, c, d, a, x[8], 20, 0x455a14ed, rotate);  \
  DOCSEAL_MD5_G(a, b, c, d, x[13], 5, 0xa9e3e905, rotate);  \
  DOCSEAL_MD5_G(d, a, b, c, x[2], 9, 0xfcefa3f8, rotate);   \
  DOCSEAL_MD5_G(c, d, a, b, x[7], 14, 0x676f02d9, rotate);  \
  DOCSEAL_MD5_G(b, c, d, a, x[12], 20, 0x8d2a4c8a, rotate); \
  DOCSEAL_MD5_H(a, b, c, d, x[5], 4, 0xfffa3942, rotate);   \
  DOCSEAL_MD5_H(d, a, b, c, x[8], 11, 0x8771f681, rotate);  \
  DOCSEAL_MD5_H(c, d, a, b, x[11], 16, 0x6d9d6122, rotate); \
  DOCSEAL_MD5_H(b, c, d, a, x[14], 23, 0xfde5380c, rotate); \
  DOCSEAL_MD5_H(a, b, c, d, x[1], 4, 0xa4beea44, rotate);   \
  DOCSEAL_MD5_H(d, a, b, c, x[4], 11, 0x4bdecfa9, rotate);  \
  DOCSEAL_MD5_H(c, d, a, b, x[7], 16, 0xf6bb4b60, rotate);  \
  DOCSEAL_MD5_H(b, c, d, a, x[10], 23, 0xbebfbc70, rotate); \
  DOCSEAL_MD5_H(a, b, c, d, x[13], 4, 0x289b7ec6, rotate);  \
  DOCSEAL_MD5_H(d, a, b, c, x[0], 11, 0xeaa127fa, rotate);  \
  DOCSEAL_MD5_H(c, d, a, b, x[3], 16, 0xd4ef3085, rotate);  \
  DOCSEAL_MD5_H(b, c, d, a, x[6], 23, 0x04881d05, rotate);  \
  DOCSEAL_MD5_H(a, b, c, d, x[9], 4, 0xd9d4d039, rotate);   \
  DOCSEAL_MD5_H(d, a, b, c, x[12], 11, 0xe6db99e5, rotate); \
  DOCSEAL_MD5_H(c, d, a, b, x[15], 16, 0x1fa27cf8, rotate); \
  DOCSEAL_MD5_H(b, c, d, a, x[2], 23, 0xc4ac5665, rotate);  \
  DOCSEAL_MD5_I(a, b, c, d, x[0], 6, 0xf4292244, rotate);   \
  DOCSEAL_MD5_I(d, a, b, c, x[7], 10, 0x432aff97, rotate);  \
  DOCSEAL_MD5_I(c, d, a, b, x[14], 15, 0xab9423a7, rotate); \
  DOCSEAL_MD5_I(b, c, d, a, x[5], 21, 0xfc93a039, rotate);  \
  DOCSEAL_MD5_I(a, b, c, d, x[12], 6, 0x655b59c3, rotate);  \
  DOCSEAL_MD5_I(d, a, b, c, x[3], 10, 0x8f0ccc92, rotate);  \
  DOCSEAL_MD5_I(c, d, a, b, x[10], 15, 0xffeff47d, rotate); \
  DOCSEAL_MD5_I(b, c, d, a, x[1], 21, 0x85845dd1, rotate);  \
  DOCSEAL_MD5_I(a, b, c, d, x[8], 6, 0x6fa87e4f, rotate);   \
  DOCSEAL_MD5_I(d, a, b, c, x[15], 10, 0xfe2ce6e0, rotate); \
  DOCSEAL_MD5_I(c, d, a, b, x[6], 15, 0xa3014314, rotate);  \
  DOCSEAL_MD5_I(b, c, d, a, x[13], 21, 0x4e0811a1, rotate); \
  DOCSEAL_MD5_I(a, b, c, d, x[4], 6, 0xf7537e82, rotate);   \
  DOCSEAL_MD5_I(d, a, b, c, x[11], 10, 0xbd3af235, rotate); \
  DOCSEAL_MD5_I(c, d, a, b, x[2], 15, 0x2ad7d2bb, rotate);  \
  DOCSEAL_MD5_I(b, c, d, a, x[9], 21, 0xeb86d391, rotate);

inline void transformWords(std::uint32_t state[4], const std::uint32_t x[16]) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  DOCSEAL_MD5_ROUNDS(a, b, c, d, x, DOCSEAL_MD5_ROTATE_WORD);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void transformBlock(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = loadLittleEndian32(block + 4 * i);
  transformWords(state, x);
}

constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

void writeDigest(const std::uint32_t state[4], std::span<std::uint8_t, 16> digest) {
  for (int i = 0; i < 4; ++i) storeLittleEndian32(digest.data() + 4 * i, state[i]);
}

// The padding of RFC 1321 (a 1 bit, zeros, the 64-bit bit length) for a message
// whose last partial block of `used` bytes already stands in block; transforms
// the one or two final blocks.
void padAndFinish(std::uint32_t state[4], std::uint8_t block[64], std::size_t used,
                  std::uint32_t bitsLow, std::uint32_t bitsHigh) {
  block[used++] = 0x80;
  if (used > 56) {
    std::memset(block + used, 0, 64 - used);
    transformBlock(state, block);
    used = 0;
  }
  std::memset(block + used, 0, 56 - used);
  storeLittleEndian32(block + 56, bitsLow);
  storeLittleEndian32(block + 60, bitsHigh);
  transformBlock(state, block);
}

}  // namespace

void md5Init(Md5Context& context) {
  std::memcpy(context.state, kInitialState, sizeof kInitialState);
  context.bitCount[0] = 0;
  context.bitCount[1] = 0;
}

void md5Update(Md5Context& context, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  std::size_t used = (context.bitCount[0] >> 3) & 63;
  const std::uint64_t addedBits = static_cast<std::uint64_t>(bytes.size()) << 3;
  const std::uint32_t low = context.bitCount[0] + static_cast<std::uint32_t>(addedBits);
  context.bitCount[1] += static_cast<std::uint32_t>(addedBits >> 32) + (low < context.bitCount[0]);
  context.bitCount[0] = low;

  const std::uint8_t* data = bytes.data();
  std::size_t remaining = bytes.size();
  if (used != 0) {
    const std::size_t fill = 64 - used;
    if (remaining < fill) {
      std::memcpy(context.buffer + used, data, remaining);
      return;
    }
    std::memcpy(context.buffer + used, data, fill);
    transformBlock(context.state, context.buffer);
    data += fill;
    remaining -= fill;
  }
  // Whole blocks are transformed straight from the caller's bytes, without a
  // copy.
  for (; remaining >= 64; data += 64, remaining -= 64) transformBlock(context.state, data);
  if (remaining != 0) std::memcpy(context.buffer, data, remaining);
}

void md5Final(std::span<std::uint8_t, 16> digest, Md5Context& context) {
  padAndFinish(context.state, context.buffer, (context.bitCount[0] >> 3) & 63, context.bitCount[0],
               context.bitCount[1]);
  writeDigest(context.state, digest);
  wipeBytes(&context, sizeof context);
}

void md5Digest(std::span<const std::uint8_t> input, std::span<std::uint8_t, 16> digest) {
  // Short messages (every key computation of the security handler: 10, 16 or 21
  // bytes) fit a single final block built on the stack, with no streaming
  // bookkeeping.
  if (input.size() <= 55) {
    if constexpr (std::endian::native == std::endian::little) {
      // The block is built straight in message words: the bytes, the 1 bit,
      // zeros and the bit length in word 14.
      std::uint32_t words[16] = {};
      if (!input.empty()) std::memcpy(words, input.data(), input.size());
      reinterpret_cast<std::uint8_t*>(words)[input.size()] = 0x80;
      words[14] = static_cast<std::uint32_t>(input.size() << 3);
      std::uint32_t state[4] = {kInitialState[0], kInitialState[1], kInitialState[2],
                                kInitialState[3]};
      transformWords(state, words);
      writeDigest(state, digest);
      wipeBytes(words, sizeof words);
      return;
    }
    std::uint32_t state[4] = {kInitialState[0], kInitialState[1], kInitialState[2],
                              kInitialState[3]};
    std::uint8_t block[64];
    if (!input.empty()) std::memcpy(block, input.data(), input.size());
    padAndFinish(state, block, input.size(), static_cast<std::uint32_t>(input.size() << 3), 0);
    writeDigest(state, digest);
    wipeBytes(block, sizeof block);
    wipeBytes(state, sizeof state);
    return;
  }
  // The digest is written only after the last input byte has been read, so it
  // may overlay the input.
  Md5Context context;
  md5Init(context);
  md5Update(context, input);
  md5Final(digest, context);
}

void md5DigestLanes(std::span<const std::uint8_t> messages, std::size_t length,
                    std::span<std::uint8_t, 16 * kMd5Lanes> digests) {
  // The message words lane by lane, word w of every lane side by side: each message, its 1
  // bit, zeros, and its bit length in word 14. Only the words that hold message bytes or the 1
  // bit differ from one lane to the next.
  const std::size_t used = length / 4 + 1;
  std::uint32_t words[16][kMd5Lanes] = {};
  for (std::size_t lane = 0; lane < kMd5Lanes; ++lane) {
    std::uint8_t block[56] = {};
    // An empty message may come with no storage at all, which memcpy must not be given.
    if (length != 0) std::memcpy(block, messages.data() + lane * length, length);
    block[length] = 0x80;
    for (std::size_t w = 0; w < used; ++w) words[w][lane] = loadLittleEndian32(block + 4 * w);
    words[14][lane] = static_cast<std::uint32_t>(length << 3);
    wipeBytes(block, sizeof block);
  }
#if defined(__GNUC__)
  // The steps run on all lanes at once, in as many vector registers as the target has (two of
  // SSE2), or as eight plain words that overlap where it has none.
  using Lanes = std::uint32_t __attribute__((vector_size(4 * kMd5Lanes)));
  Lanes x[16];
  std::memcpy(x, words, sizeof x);
  Lanes a, b, c, d;
  for (std::size_t lane = 0; lane < kMd5Lanes; ++lane) {
    a[lane] = kInitialState[0];
    b[lane] = kInitialState[1];
    c[lane] = kInitialState[2];
    d[lane] = kInitialState[3];
  }
  const Lanes a0 = a, b0 = b, c0 = c, d0 = d;
  DOCSEAL_MD5_ROUNDS(a, b, c, d, x, DOCSEAL_MD5_ROTATE_LANES);
  a += a0;
  b += b0;
  c += c0;
  d += d0;
  for (std::size_t lane = 0; lane < kMd5Lanes; ++lane) {
    std::uint8_t* digest = digests.data() + 16 * lane;
    storeLittleEndian32(digest, a[lane]);
    storeLittleEndian32(digest + 4, b[lane]);
    storeLittleEndian32(digest + 8, c[lane]);
    storeLittleEndian32(digest + 12, d[lane]);
  }
  wipeBytes(x, sizeof x);
#else
  for (std::size_t lane = 0; lane < kMd5Lanes; ++lane) {
    std::uint32_t x[16];
    for (int w = 0; w < 16; ++w) x[w] = words[w][lane];
    std::uint32_t state[4] = {kInitialState[0], kInitialState[1], kInitialState[2],
                              kInitialState[3]};
    transformWords(state, x);
    writeDigest(state, std::span<std::uint8_t, 16>(digests.data() + 16 * lane, 16));
    wipeBytes(x, sizeof x);
  }
#endif
  wipeBytes(words, sizeof words);
}

#undef DOCSEAL_MD5_F
#undef DOCSEAL_MD5_G
#undef DOCSEAL_MD5_H
#undef DOCSEAL_MD5_I
#undef DOCSEAL_MD5_ROTATE_WORD
#undef DOCSEAL_MD5_ROTATE_LANES
#undef DOCSEAL_MD5_ROUNDS

}  // namespace docseal
