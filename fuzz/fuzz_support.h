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

// The random source of the targets (replayable_random.cpp): what a protection draws follows from
// the last starting value, here the input's bytes and a salt that tells one job of the run from
// another.
void startRandomStream(const std::uint8_t* data, std::size_t size, std::uint64_t salt);

struct RandomStream;

// While one lives, random bytes come from a stream of their own: draws that some runs make and
// others do not (a remembered value computed once) leave the stream where it was.
struct RandomAside {
  RandomAside();
  ~RandomAside();
  RandomAside(const RandomAside&) = delete;
  RandomAside& operator=(const RandomAside&) = delete;
  RandomStream* previous;
};

}  // namespace docseal::fuzz
