/*
 * Ciphers 16-byte blocks with AES-128 or AES-256, singly or in CBC, on tables computed at compile
 * time or through the processor's instructions. A schedule has to be expanded first: that fills
 * the encryption and decryption round keys and records the engine, which the later calls read to
 * choose their path. Expansion itself is portable whatever the engine, so the engines work from
 * the same round keys. Between calls the only state is what the caller holds: the schedule and,
 * for CBC, the iv.
 */
#include "security/aes.h"

#include <array>
#include <bit>
#include <cstring>

#include "security/aes_hardware.h"
#include "security/wipe.h"

namespace docseal {

namespace {

// ---- Tables, computed at compile time from the field GF(2^8) of FIPS 197, 4.2 -------------

constexpr std::uint8_t xtime(std::uint8_t x) {
  // Doubles x in the field. The cast drops the bit shifted out at the top, and 0x1b puts back its
  // remainder: 0x80 becomes 0x1b, while 0x57 simply becomes 0xae.
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1b : 0));
}

constexpr std::uint8_t multiply(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  // Shift and add, where adding is XOR: a doubles while b gives up its bits from the lowest. For
  // 0x57 times 3 the product is 0x57, then 0x57 ^ 0xae = 0xf9.
  for (; b != 0; b >>= 1, a = xtime(a)) {
    if ((b & 1) != 0) product ^= a;
  }
  return product;
}

struct SBoxes {
  std::array<std::uint8_t, 256> forward{};
  std::array<std::uint8_t, 256> inverse{};
};

// The S-box of FIPS 197, 5.1.1: the multiplicative inverse, then the affine map. Inverses come
// from powers of the generator 3: 3^k and 3^(255-k) are inverses of each other.
constexpr SBoxes makeSBoxes() {
  std::array<std::uint8_t, 256> power{};
  std::array<std::uint8_t, 256> logarithm{};
  std::uint8_t x = 1;
  // Stops at 255 because 3^255 is 1 again; by then x has taken each nonzero value once.
  // logarithm[0] is never set, as zero is no power of 3.
  for (int k = 0; k < 255; ++k) {
    power[k] = x;
    logarithm[x] = static_cast<std::uint8_t>(k);
    x = multiply(x, 3);
  }
  SBoxes boxes;
  for (int value = 0; value < 256; ++value) {
    // Zero has no inverse and stands for itself. The remainder matters for the value 1: its
    // logarithm is 0, and 255 would read an entry the loop above never filled, where 0 gives the
    // right inverse, 1.
    const std::uint8_t inverse = value == 0 ? 0 : power[(255 - logarithm[value]) % 255];
    std::uint8_t s = inverse;
    for (int shift = 1; shift < 5; ++shift) {
      // A left rotation within the byte, the cast dropping the bits above it. For the value 1 the
      // rotations add up to 0x1f, and 0x63 then makes the entry 0x7c.
      s ^= static_cast<std::uint8_t>((inverse << shift) | (inverse >> (8 - shift)));
    }
    s ^= 0x63;
    boxes.forward[value] = s;
    // The map is one to one, so writing by s fills the whole inverse table.
    boxes.inverse[s] = static_cast<std::uint8_t>(value);
  }
  return boxes;
}

constexpr SBoxes kSBoxes = makeSBoxes();

constexpr std::uint32_t column(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  // Row 0 sits in the lowest byte: the bytes 1, 2, 3, 4 give 0x04030201. The tables, rotations and
  // byteAt all rely on this order.
  return std::uint32_t{b0} | std::uint32_t{b1} << 8 | std::uint32_t{b2} << 16 |
         std::uint32_t{b3} << 24;
}

// SubBytes and MixColumns in one lookup: entry x is what the byte x in row 0 of a column adds to
// that column, (2 1 1 3)·S(x). A byte in row r adds the same word rotated by 8r bits.
constexpr std::array<std::uint32_t, 256> makeEncryptTable() {
  std::array<std::uint32_t, 256> table{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = kSBoxes.forward[x];
    // For x = 0 the S-box gives 0x63, its double is 0xc6 and its triple 0xa5, so the entry is
    // 0xa56363c6.
    table[x] = column(multiply(s, 2), s, s, multiply(s, 3));
  }
  return table;
}

// InvSubBytes and InvMixColumns: (14 9 13 11)·S⁻¹(x).
constexpr std::array<std::uint32_t, 256> makeDecryptTable() {
  std::array<std::uint32_t, 256> table{};
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = kSBoxes.inverse[x];
    table[x] = column(multiply(s, 14), multiply(s, 9), multiply(s, 13), multiply(s, 11));
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kEncryptTable = makeEncryptTable();
constexpr std::array<std::uint32_t, 256> kDecryptTable = makeDecryptTable();

inline std::uint32_t byteAt(std::uint32_t word, int row) { return (word >> (8 * row)) & 0xFF; }

inline std::uint32_t loadColumn(const std::uint8_t* bytes) {
  // Built byte by byte, so the input needs no alignment and the word is the same on any host byte
  // order.
  return column(bytes[0], bytes[1], bytes[2], bytes[3]);
}

inline void storeColumn(std::uint8_t* bytes, std::uint32_t word) {
  bytes[0] = static_cast<std::uint8_t>(word);
  bytes[1] = static_cast<std::uint8_t>(word >> 8);
  bytes[2] = static_cast<std::uint8_t>(word >> 16);
  bytes[3] = static_cast<std::uint8_t>(word >> 24);
}

// ---- Key expansion (FIPS 197, 5.2) -----------------------------------------------------------

std::uint32_t subWord(std::uint32_t word) {
  return column(kSBoxes.forward[byteAt(word, 0)], kSBoxes.forward[byteAt(word, 1)],
                kSBoxes.forward[byteAt(word, 2)], kSBoxes.forward[byteAt(word, 3)]);
}

std::uint32_t invMixColumn(std::uint32_t word) {
  // The decryption table undoes the S-box it includes when given S(x).
  std::uint32_t mixed = 0;
  for (int row = 0; row < 4; ++row) {
    // The rotation turns the row 0 entry into that of the byte's own row: for row 1, (14 9 13 11)
    // becomes (11 14 9 13).
    mixed ^= std::rotl(kDecryptTable[kSBoxes.forward[byteAt(word, row)]], 8 * row);
  }
  return mixed;
}

void expandPortable(AesKeySchedule& schedule, std::span<const std::uint8_t> key) {
  const int keyWords = static_cast<int>(key.size() / 4);
  // 44 words for 10 rounds and 60 for 14, the full size of the key arrays. The caller must have
  // set rounds before this.
  const int totalWords = 4 * (schedule.rounds + 1);
  std::uint32_t* w = schedule.encryptKeys;
  for (int i = 0; i < keyWords; ++i) w[i] = loadColumn(key.data() + 4 * i);
  std::uint8_t roundConstant = 1;
  for (int i = keyWords; i < totalWords; ++i) {
    std::uint32_t temp = w[i - 1];
    if (i % keyWords == 0) {
      // RotWord moves byte 1 to the front: a right rotation of the little-endian word.
      temp = subWord(std::rotr(temp, 8)) ^ roundConstant;
      // Doubling gives 1, 2, 4 and so on to 0x80, then 0x1b and 0x36. A 16-byte key uses ten of
      // these, a 32-byte key seven.
      roundConstant = xtime(roundConstant);
    } else if (keyWords > 6 && i % keyWords == 4) {
      // Reached only with a 32-byte key, whose eight-word groups get a second substitution
      // halfway, without rotation or constant.
      temp = subWord(temp);
    }
    w[i] = w[i - keyWords] ^ temp;
  }

  std::uint32_t* d = schedule.decryptKeys;
  for (int round = 0; round <= schedule.rounds; ++round) {
    // Round keys are taken from the end: with 10 rounds, decryption round 0 copies words 40 to 43.
    const std::uint32_t* from = w + 4 * (schedule.rounds - round);
    const bool outer = round == 0 || round == schedule.rounds;
    // decryptRound mixes the columns before it adds the key, so the inner keys must be mixed as
    // well for the sum to come out right. The outer two are added where no mixing takes place.
    for (int c = 0; c < 4; ++c) d[4 * round + c] = outer ? from[c] : invMixColumn(from[c]);
  }
}

// ---- The portable cipher, on four column words ----------------------------------------------

// One round: row r of output column c comes from input column c + r (ShiftRows).
inline void encryptRound(std::uint32_t s[4], const std::uint32_t* key) {
  // A separate result is needed: each new column reads all four old ones, so writing into s at
  // once would spoil the input of the next.
  std::uint32_t t[4];
  for (int c = 0; c < 4; ++c) {
    t[c] = kEncryptTable[byteAt(s[c], 0)] ^ std::rotl(kEncryptTable[byteAt(s[(c + 1) & 3], 1)], 8) ^
           std::rotl(kEncryptTable[byteAt(s[(c + 2) & 3], 2)], 16) ^
           std::rotl(kEncryptTable[byteAt(s[(c + 3) & 3], 3)], 24) ^ key[c];
  }
  for (int c = 0; c < 4; ++c) s[c] = t[c];
}

// Row r of output column c comes from input column c - r (InvShiftRows).
inline void decryptRound(std::uint32_t s[4], const std::uint32_t* key) {
  std::uint32_t t[4];
  for (int c = 0; c < 4; ++c) {
    // Adding 3 and masking is c - 1 without going negative: column 0 takes its row 1 byte from
    // column 3.
    t[c] = kDecryptTable[byteAt(s[c], 0)] ^ std::rotl(kDecryptTable[byteAt(s[(c + 3) & 3], 1)], 8) ^
           std::rotl(kDecryptTable[byteAt(s[(c + 2) & 3], 2)], 16) ^
           std::rotl(kDecryptTable[byteAt(s[(c + 1) & 3], 3)], 24) ^ key[c];
  }
  for (int c = 0; c < 4; ++c) s[c] = t[c];
}

void encryptColumns(const AesKeySchedule& schedule, std::uint32_t s[4]) {
  const std::uint32_t* key = schedule.encryptKeys;
  for (int c = 0; c < 4; ++c) s[c] ^= key[c];
  for (int round = 1; round < schedule.rounds; ++round) encryptRound(s, key + 4 * round);
  // The last round has no MixColumns, so it uses the plain S-box in place of the table. With 10
  // rounds the loop runs 1 to 9 and this key starts at word 40.
  const std::uint32_t* last = key + 4 * schedule.rounds;
  const auto& box = kSBoxes.forward;
  std::uint32_t t[4];
  for (int c = 0; c < 4; ++c) {
    t[c] = column(box[byteAt(s[c], 0)], box[byteAt(s[(c + 1) & 3], 1)],
                  box[byteAt(s[(c + 2) & 3], 2)], box[byteAt(s[(c + 3) & 3], 3)]) ^
           last[c];
  }
  for (int c = 0; c < 4; ++c) s[c] = t[c];
}

void decryptColumns(const AesKeySchedule& schedule, std::uint32_t s[4]) {
  // These keys are already in reverse order, so the index counts up just as in encryption.
  const std::uint32_t* key = schedule.decryptKeys;
  for (int c = 0; c < 4; ++c) s[c] ^= key[c];
  for (int round = 1; round < schedule.rounds; ++round) decryptRound(s, key + 4 * round);
  const std::uint32_t* last = key + 4 * schedule.rounds;
  const auto& box = kSBoxes.inverse;
  std::uint32_t t[4];
  for (int c = 0; c < 4; ++c) {
    t[c] = column(box[byteAt(s[c], 0)], box[byteAt(s[(c + 3) & 3], 1)],
                  box[byteAt(s[(c + 2) & 3], 2)], box[byteAt(s[(c + 1) & 3], 3)]) ^
           last[c];
  }
  for (int c = 0; c < 4; ++c) s[c] = t[c];
}

inline void loadBlock(const std::uint8_t* bytes, std::uint32_t s[4]) {
  for (int c = 0; c < 4; ++c) s[c] = loadColumn(bytes + 4 * c);
}

inline void storeBlock(std::uint8_t* bytes, const std::uint32_t s[4]) {
  for (int c = 0; c < 4; ++c) storeColumn(bytes + 4 * c, s[c]);
}

void cbcEncryptPortable(const AesKeySchedule& schedule, std::uint8_t* iv, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) {
  std::uint32_t chain[4];
  loadBlock(iv, chain);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    std::uint32_t s[4];
    loadBlock(in, s);
    // The chain holds the previous ciphertext, or the iv at first; the plaintext is mixed in and
    // the sum encrypted in place, which makes it the next link.
    for (int c = 0; c < 4; ++c) chain[c] ^= s[c];
    encryptColumns(schedule, chain);
    storeBlock(out, chain);
  }
  storeBlock(iv, chain);
}

void cbcDecryptPortable(const AesKeySchedule& schedule, std::uint8_t* iv, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) {
  std::uint32_t chain[4];
  loadBlock(iv, chain);
  for (; blocks > 0; --blocks, in += 16, out += 16) {
    // The ciphertext block is read whole before the plaintext may overwrite it.
    std::uint32_t cipher[4], s[4];
    loadBlock(in, cipher);
    for (int c = 0; c < 4; ++c) s[c] = cipher[c];
    decryptColumns(schedule, s);
    for (int c = 0; c < 4; ++c) {
      s[c] ^= chain[c];
      // Must follow the XOR above, which still needs the previous ciphertext word.
      chain[c] = cipher[c];
    }
    storeBlock(out, s);
  }
  storeBlock(iv, chain);
}

// True for wide too: that engine has its own code only for CBC decryption, and the other
// operations take the hardware path.
bool usesHardware(const AesKeySchedule& schedule) { return schedule.engine != AesEngine::portable; }

AesEngine availableEngine(AesEngine wanted) {
  // The order of the two tests lets a request fall twice: wide becomes hardware here, and the next
  // line may still lower that to portable.
  if (wanted == AesEngine::wide && !aesWideAvailable()) wanted = AesEngine::hardware;
  if (wanted == AesEngine::hardware && !aesHardwareAvailable()) wanted = AesEngine::portable;
  return wanted;
}

}  // namespace

namespace detail {

bool aesExpandKeyWith(AesKeySchedule& schedule, std::span<const std::uint8_t> key,
                      AesEngine engine) {
  // Comes before the size test, so a refused key does not leave the round keys of an earlier one
  // behind.
  wipeAesKeySchedule(schedule);
  if (key.size() != 16 && key.size() != 32) return false;
  // Must precede the expansion, which takes its word count and the reversal of the keys from
  // rounds.
  schedule.rounds = key.size() == 16 ? 10 : 14;
  expandPortable(schedule, key);
  schedule.engine = availableEngine(engine);
  return true;
}

}  // namespace detail

bool aesExpandKey(AesKeySchedule& schedule, std::span<const std::uint8_t> key) {
  return detail::aesExpandKeyWith(schedule, key, AesEngine::wide);
}

void aesEncryptBlock(const AesKeySchedule& schedule, std::span<const std::uint8_t, 16> in,
                     std::span<std::uint8_t, 16> out) {
  if (usesHardware(schedule)) {
    aesHardwareEncryptBlock(schedule, in.data(), out.data());
    return;
  }
  std::uint32_t s[4];
  loadBlock(in.data(), s);
  encryptColumns(schedule, s);
  storeBlock(out.data(), s);
}

void aesDecryptBlock(const AesKeySchedule& schedule, std::span<const std::uint8_t, 16> in,
                     std::span<std::uint8_t, 16> out) {
  if (usesHardware(schedule)) {
    aesHardwareDecryptBlock(schedule, in.data(), out.data());
    return;
  }
  std::uint32_t s[4];
  loadBlock(in.data(), s);
  decryptColumns(schedule, s);
  storeBlock(out.data(), s);
}

void aesCbcEncrypt(const AesKeySchedule& schedule, std::span<std::uint8_t, 16> iv,
                   std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  // Counts whole blocks that fit both spans: 40 bytes in and 32 out make 2 blocks. Bytes past the
  // last whole block are not ciphered, and with no block at all the iv stays as it was.
  const std::size_t blocks = (input.size() < output.size() ? input.size() : output.size()) / 16;
  if (blocks == 0) return;
  if (usesHardware(schedule)) {
    aesHardwareCbcEncrypt(schedule, iv.data(), input.data(), output.data(), blocks);
  } else {
    cbcEncryptPortable(schedule, iv.data(), input.data(), output.data(), blocks);
  }
}

void aesCbcDecrypt(const AesKeySchedule& schedule, std::span<std::uint8_t, 16> iv,
                   std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  const std::size_t blocks = (input.size() < output.size() ? input.size() : output.size()) / 16;
  if (blocks == 0) return;
  // Tested first, because usesHardware also holds for wide and would take the narrower path.
  if (schedule.engine == AesEngine::wide) {
    aesWideCbcDecrypt(schedule, iv.data(), input.data(), output.data(), blocks);
  } else if (usesHardware(schedule)) {
    aesHardwareCbcDecrypt(schedule, iv.data(), input.data(), output.data(), blocks);
  } else {
    cbcDecryptPortable(schedule, iv.data(), input.data(), output.data(), blocks);
  }
}

// Clears rounds and engine along with the keys, so the schedule must be expanded again before its
// next use.
void wipeAesKeySchedule(AesKeySchedule& schedule) { wipeBytes(&schedule, sizeof schedule); }

}  // namespace docseal
