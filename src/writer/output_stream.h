#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "document/bytes.h"
#include "platform/platform.h"

namespace docseal {

// An output file written through a buffer of our own, every write and the close checked: a
// full disk or a closed pipe is seen, never reported as success. Or an output into memory (the
// bytes appended to a caller's buffer). Without either the bytes are only counted (a job whose
// result is discarded).
// With writeBehind (a job whose rows are spread over threads), a full buffer goes to the file
// on a thread of its own while the next one fills, so that the system's writes leave the job's
// own thread; the file gets the same bytes in the same order, and a failed write fails the stream
// at the next write or the close.
struct OutputStream {
  std::FILE* file = nullptr;
  Bytes* memory = nullptr;    // the caller's buffer, when the output goes to memory
  Bytes buffer;               // bytes not yet handed to the file
  std::int64_t position = 0;  // bytes written so far, buffered ones included
  bool failed = false;
  bool writeBehind = false;
  Bytes behind;  // the block the thread behind writes
  bool behindRunning = false;
  bool behindFailed = false;  // what that thread met, and its errno, taken when it is joined
  int behindError = 0;
  platform::ThreadGroup behindThread;

  OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream();  // waits for the thread behind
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
