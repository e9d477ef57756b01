#pragma once

// The name search behind makeTemporaryName and createFileBeside, shared by the POSIX and the
// Windows builds; only the test of a candidate differs between them.

#include <cstdint>
#include <optional>
#include <string>

namespace docseal::platform::detail {

// The runtime's temporary-name facility on Windows gives up after this many numbers.
inline constexpr std::uint32_t kMaxTries = 32767;

// What trying one candidate name found.
enum class Probe { taken, chosen, failed };

// directory, a separator unless it already ends in one, prefix and number in decimal.
inline std::string composeName(const std::string& directory, const std::string& prefix,
                               std::uint32_t number, char separator) {
  std::string name = directory;
  if (name.empty() || (name.back() != '\\' && name.back() != '/')) name += separator;
  name += prefix;
  name += std::to_string(number);
  return name;
}

// Counts up from first and hands each candidate to probe until one is chosen. None when a
// probe fails, when every try is taken, or when a name would exceed maxLength characters.
template <class ProbeName>
std::optional<std::string> searchName(const std::string& directory, const std::string& prefix,
                                      std::uint32_t first, std::size_t maxLength, char separator,
                                      ProbeName&& probe) {
  for (std::uint32_t i = 0; i < kMaxTries; ++i) {
    // Unsigned arithmetic wraps, so a start near the top of the range cannot overflow.
    std::string name = composeName(directory, prefix, first + i, separator);
    if (name.size() > maxLength) return std::nullopt;
    switch (probe(name)) {
      case Probe::chosen:
        return name;
      case Probe::failed:
        return std::nullopt;
      case Probe::taken:
        break;
    }
  }
  return std::nullopt;
}

// A starting number that differs between processes and between calls, so that concurrent
// searches in one directory rarely walk over the same names; the search itself keeps no state.
inline std::uint32_t mixStartingNumber(std::uint64_t processId, std::uint64_t clockTicks) {
  std::uint64_t mixed = processId * 0x9E3779B97F4A7C15ull ^ clockTicks;
  mixed ^= mixed >> 29;
  mixed *= 0xBF58476D1CE4E5B9ull;
  mixed ^= mixed >> 32;
  // Small enough that the decimal number stays short and the count up never wraps.
  return static_cast<std::uint32_t>(mixed % 1000000000u);
}

}  // namespace docseal::platform::detail
