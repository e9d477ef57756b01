#pragma once

// What the fuzz targets share: a check that stops the run, with what the target was doing.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace docseal::fuzz {

// What the target is doing, printed with a failed check (the key length of a round trip...).
inline std::string& checkContext() {
  static std::string context;
  return context;
}

// A failed check aborts: libFuzzer keeps the input as a crash, the input runner fails.
inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s", what);
  if (!checkContext().empty()) std::fprintf(stderr, " (%s)", checkContext().c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace docseal::fuzz
