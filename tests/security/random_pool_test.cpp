#include "security/random_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace docseal {
namespace {

// IVs drawn across several refills of the pool are all different, and the pool keeps no byte it
// has handed out.
TEST(RandomPool, HandsOutEachByteOnceAcrossRefills) {
  RandomPool pool;
  std::set<std::array<std::uint8_t, 16>> seen;
  for (int i = 0; i < 1000; ++i) {  // about four pools' worth
    std::array<std::uint8_t, 16> iv{};
    ASSERT_TRUE(drawRandom(pool, iv));
    EXPECT_TRUE(seen.insert(iv).second);
    EXPECT_TRUE(std::all_of(pool.bytes.begin(), pool.bytes.begin() + pool.used,
                            [](std::uint8_t b) { return b == 0; }));
  }
  std::vector<std::uint8_t> large(10000, 0);  // more than a pool: straight from the system
  ASSERT_TRUE(drawRandom(pool, large));
  EXPECT_GT(std::count(large.begin(), large.end(), 0), 0);
  EXPECT_LT(std::count(large.begin(), large.end(), 0), 200);
  wipeRandomPool(pool);
  EXPECT_EQ(pool.used, pool.bytes.size());
}

}  // namespace
}  // namespace docseal
