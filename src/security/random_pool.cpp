#include "security/random_pool.h"

#include <algorithm>

#include "platform/platform.h"
#include "security/wipe.h"

namespace docseal {

bool drawRandom(RandomPool& pool, std::span<std::uint8_t> out) {
  if (out.size() > pool.bytes.size()) return platform::fillRandom(out);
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
  pool.used = pool.bytes.size();
}

}  // namespace docseal
