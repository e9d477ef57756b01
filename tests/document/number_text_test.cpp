#include "document/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace docseal {
namespace {

using namespace std::string_literals;

// A length object's number is read from the bytes after "obj": the first passed over, then PDF
// white space (NUL and form feed too) before the sign and digits.
TEST(ReadHeldLength, ReadsTheNumberAfterTheByteThatFollowsObj) {
  struct Case {
    std::string afterObj;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"\n100\nendobj", 100},
      {"\r\0 5"s, 5},
      {" \f\f7", 7},
      {"\r\n-3", -3},
      {" +12", 12},
      {"x15", 15},
      {"15", 5},  // the first byte is passed over, whatever it is
      {" 99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
      {"(5)", std::nullopt},  // a string's digits are no length
      {"<35>", std::nullopt},
      {" (5)", std::nullopt},
      {" \v5", std::nullopt},  // a vertical tab is no PDF white space
      {" +", std::nullopt},
      {"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.afterObj);
    const auto held = readHeldLength(asBytes(c.afterObj));
    ASSERT_EQ(held.has_value(), c.value.has_value());
    if (!held) continue;
    EXPECT_EQ(held->value, *c.value);
    // start and end bound the sign and digits.
    const std::string number = c.afterObj.substr(held->start, held->end - held->start);
    EXPECT_EQ(number.find_first_not_of("+-0123456789"), std::string::npos);
    EXPECT_NE(number.find_first_of("0123456789"), std::string::npos);
  }
}

}  // namespace
}  // namespace docseal
