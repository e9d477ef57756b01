// The fuzz targets' random source: the bytes a protection draws (its file identifier, and under
// AES-256 its file key, salts and IVs) follow from a starting value that the target takes from its
// input, so that an input that failed fails again, whatever was run before it, and a target can run
// one job twice and expect the same output. Nothing here is fit for a real protection; only
// the targets link it.
//
// The platform layer is compiled here with its system source under another name, so that the
// core library's platform object is not linked in.
#include <cstddef>
#include <cstdint>
#include <span>

#define fillRandom systemFillRandom
#ifdef _WIN32
#include "platform/platform_windows.cpp"
#else
#include "platform/platform_posix.cpp"
#endif
#undef fillRandom

#include "fuzz_support.h"

namespace docseal::fuzz {

struct RandomStream {
  std::uint64_t state = 0;
};

namespace {

// The stream that protections draw from, and the one that takes the draws a target asks to
// keep out of it.
RandomStream& replayStream() {
  static RandomStream stream;
  return stream;
}
RandomStream& asideStream() {
  static RandomStream stream{0x5EEDA51DEull};
  return stream;
}
RandomStream*& currentStream() {
  static RandomStream* current = &replayStream();
  return current;
}

// SplitMix64: every starting value gives a stream of well-mixed bytes, which is all a keystream's
// variety needs here.
std::uint64_t nextWord(RandomStream& stream) {
  std::uint64_t z = (stream.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void startRandomStream(const std::uint8_t* data, std::size_t size, std::uint64_t salt) {
  // FNV-1a over the bytes, then the salt.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
  replayStream().state = hash ^ (salt * 0x9E3779B97F4A7C15ull);
}

RandomAside::RandomAside() : previous(currentStream()) { currentStream() = &asideStream(); }
RandomAside::~RandomAside() { currentStream() = previous; }

}  // namespace docseal::fuzz

namespace docseal::platform {

bool fillRandom(std::span<std::uint8_t> out) {
  docseal::fuzz::RandomStream& stream = *docseal::fuzz::currentStream();
  for (std::size_t at = 0; at < out.size(); at += 8) {
    const std::uint64_t word = docseal::fuzz::nextWord(stream);
    for (std::size_t i = 0; i < 8 && at + i < out.size(); ++i) {
      out[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
  }
  return true;
}

}  // namespace docseal::platform
