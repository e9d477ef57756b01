#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace docseal {

// Random bytes drawn from the system's source a block at a time: an AES protection needs a
// fresh IV for every string and stream, and one system call for each of hundreds of thousands
// of strings costs more than the cipher. Each byte is handed out once and wiped from the pool.
// Caller-owned (one per protection), no heap.
struct RandomPool {
  std::array<std::uint8_t, 4096> bytes{};
  std::size_t used = 4096;  // bytes before this have been handed out
};

// Fills out from the pool, refilling it from platform::fillRandom when it runs short. False
// when the system's source fails; out must then not be used.
bool drawRandom(RandomPool& pool, std::span<std::uint8_t> out);

void wipeRandomPool(RandomPool& pool);

}  // namespace docseal
