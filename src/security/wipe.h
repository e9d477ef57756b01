#pragma once

#include <cstddef>
#include <cstring>

namespace docseal {

// Zero-fills memory in a way the optimiser cannot drop as a dead store: after the memset the
// compiler must assume the bytes are still read. Key material on the stack and in records is
// cleared through this before its storage is given up.
inline void wipeBytes(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  while (size--) *bytes++ = 0;
#endif
}

}  // namespace docseal
