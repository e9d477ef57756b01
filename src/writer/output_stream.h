#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "document/bytes.h"

namespace docseal {

// An output file written through a buffer of our own, every write and the close checked: a
// full disk or a closed pipe is seen, never reported as success. Or an output into memory (the
// bytes appended to a caller's buffer). Without either the bytes are only counted (a job whose
// result is discarded).
struct OutputStream {
  std::FILE* file = nullptr;
  Bytes* memory = nullptr;    // the caller's buffer, when the output goes to memory
  Bytes buffer;               // bytes not yet handed to the file
  std::int64_t position = 0;  // bytes written so far, buffered ones included
  bool failed = false;
};

inline constexpr std::size_t kOutputBufferSize = std::size_t{1} << 20;

// Takes over file (null: count only); its own buffering is turned off.
void openOutput(OutputStream& stream, std::FILE* file);
// Appends every byte written to memory, which is emptied first.
void openOutput(OutputStream& stream, Bytes& memory);
void writeOutput(OutputStream& stream, ByteView bytes);
inline void writeOutput(OutputStream& stream, std::string_view text) {
  writeOutput(stream, asBytes(text));
}
// Writes what is buffered and closes the file; true when every write and the close succeeded.
bool closeOutput(OutputStream& stream);

}  // namespace docseal
