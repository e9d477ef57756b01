/* Preloaded (LD_PRELOAD) into the docseal tool by output_hashes.py: getrandom gives the same
 * bytes in every run, so that AES-256 outputs (random key, salts and IVs) can be compared
 * byte for byte between two builds. Never for real use. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

static uint64_t state = 0x243F6A8885A308D3ull;

/* SplitMix64. */
static uint64_t next(void) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  (void)flags;
  unsigned char* out = buffer;
  for (size_t i = 0; i < length; ++i) out[i] = (unsigned char)(next() >> 56);
  return (ssize_t)length;
}

int getentropy(void* buffer, size_t length) {
  getrandom(buffer, length, 0);
  return 0;
}
