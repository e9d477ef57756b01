/*
 * Reads decimal integers out of PDF bytes that need not end in a zero, so each step checks the
 * position against the size. The two readers differ in what they do on overflow, and
 * readHeldLength builds on the saturating one.
 */
#include "document/number_text.h"

#include <limits>

#include "document/string_token.h"

namespace docseal {

std::int32_t readInteger(ByteView text, std::size_t position) {
  while (position < text.size() && isBlank(text[position])) ++position;
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  // Unsigned arithmetic makes overflow wrap instead of being undefined; 4294967295 comes out as
  // -1.
  std::uint32_t value = 0;
  while (position < text.size() && isDigit(text[position])) {
    value = value * 10u + static_cast<std::uint32_t>(text[position] - '0');
    ++position;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::int64_t readWideInteger(ByteView text, std::size_t position, std::size_t* digits,
                             std::size_t* stop) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max();
  while (position < text.size() && isBlank(text[position])) ++position;
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  std::int64_t value = 0;
  std::size_t count = 0;
  while (position < text.size() && isDigit(text[position])) {
    const int digit = text[position] - '0';
    // Tests before multiplying, so nothing overflows: 922337203685477580 followed by 7 gives
    // exactly the limit, followed by 8 it saturates, and further digits keep it there.
    value = value > (kLimit - digit) / 10 ? kLimit : value * 10 + digit;
    ++position;
    ++count;
  }
  // A count of 0 tells a missing number from a written 0.
  if (digits != nullptr) *digits = count;
  if (stop != nullptr) *stop = position;
  // The lowest result is -kLimit, so the negation cannot overflow.
  return negative ? -value : value;
}

std::optional<HeldLength> readHeldLength(ByteView afterObj) {
  if (afterObj.empty() || afterObj[0] == '(' || afterObj[0] == '<') return std::nullopt;
  std::size_t position = 1;
  while (position < afterObj.size() && isPdfWhiteSpace(afterObj[position])) ++position;
  if (position >= afterObj.size()) return std::nullopt;
  const std::uint8_t first = afterObj[position];
  // Ensures that start is the sign or digit itself, since readWideInteger would skip blanks
  // unseen.
  if (!isDigit(first) && first != '-' && first != '+') return std::nullopt;
  std::size_t digits = 0, end = 0;
  const std::int64_t value = readWideInteger(afterObj, position, &digits, &end);
  // A sign alone is no number.
  if (digits == 0) return std::nullopt;
  return HeldLength{value, position, end};
}

}  // namespace docseal
