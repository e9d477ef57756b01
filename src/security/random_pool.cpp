/*
 * Serves small random draws from a pool that is filled in one go, and makes IVs by encrypting a
 * row number and a counter under a random AES key. makeIv draws that key on first use; beginRowIvs
 * restarts the counter, so beginning the same row twice under one key repeats its IVs.
 */
#include "security/random_pool.h"

#include <algorithm>

#include "platform/platform.h"
#include "security/wipe.h"

namespace docseal {

bool drawRandom(RandomPool& pool, std::span<std::uint8_t> out) {
  if (out.size() > pool.bytes.size()) return platform::fillRandom(out);
  // Leftover bytes too few for a request are dropped by the refill, not joined to new ones.
  if (pool.bytes.size() - pool.used < out.size()) {
    if (!platform::fillRandom(pool.bytes)) {
      wipeRandomPool(pool);
      return false;
    }
    pool.used = 0;
  }
  std::uint8_t* first = pool.bytes.data() + pool.used;
  std::copy(first, first + out.size(), out.begin());
  wipeBytes(first, out.size());
  pool.used += out.size();
  return true;
}

void wipeRandomPool(RandomPool& pool) {
  wipeBytes(pool.bytes.data(), pool.bytes.size());
  // Marking every byte as used forces a refill before wiped bytes could be handed out.
  pool.used = pool.bytes.size();
}

bool keyIvSource(IvSource& source) {
  if (source.keyed) return true;
  // A failure sticks: the system is not asked again until keyIvSourceWith clears the flag.
  if (source.failed) return false;
  std::array<std::uint8_t, 32> key;
  if (!platform::fillRandom(key)) {
    wipeBytes(key.data(), key.size());
    source.failed = true;
    return false;
  }
  keyIvSourceWith(source, key);
  wipeBytes(key.data(), key.size());
  return true;
}

void keyIvSourceWith(IvSource& source, std::span<const std::uint8_t, 32> key) {
  aesExpandKey(source.key, key);
  source.keyed = true;
  source.failed = false;
}

void beginRowIvs(IvSource& source, std::uint64_t row) {
  source.row = row;
  source.drawn = 0;
}

bool makeIv(IvSource& source, std::span<std::uint8_t, 16> out) {
  if (!keyIvSource(source)) return false;
  std::array<std::uint8_t, 16> block;
  // The row, then the IV's place in it, each as 8 bytes, least significant first.
  for (std::size_t i = 0; i < 8; ++i) {
    block[i] = std::uint8_t(source.row >> (8 * i));
    block[8 + i] = std::uint8_t(source.drawn >> (8 * i));
  }
  ++source.drawn;
  aesEncryptBlock(source.key, block, out);
  return true;
}

void wipeIvSource(IvSource& source) {
  wipeAesKeySchedule(source.key);
  source.keyed = false;
  source.row = 0;
  source.drawn = 0;
}

}  // namespace docseal
