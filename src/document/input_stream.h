#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace docseal {

// A seekable input file read through a buffer of our own, so that the loader's byte-by-byte
// decisions run over bytes in memory instead of one library call per byte. Files of 2 GiB or
// more are refused at open: every offset of the PDF's tables is held in 32 bits.
struct InputStream {
  std::FILE* file = nullptr;
  std::int64_t size = 0;  // file size in bytes, known at open
  std::vector<std::uint8_t> buffer;
  std::int64_t bufferStart = 0;  // file offset of buffer[0]
  std::size_t position = 0;      // read position inside the buffer
  std::size_t end = 0;           // bytes valid in the buffer
};

// Opens the path for reading as raw bytes; false when it cannot be opened or is 2 GiB or more.
bool openInput(InputStream& stream, const char* path);
void closeInput(InputStream& stream);
bool isOpen(const InputStream& stream);

// Absolute seek. Fails only for a negative offset or a closed stream; an offset beyond the end
// succeeds and the next read meets end of file.
bool seekInput(InputStream& stream, std::int64_t offset);
std::int64_t tellInput(const InputStream& stream);

// Refills the buffer at the current position; returns false at end of file.
bool refillInput(InputStream& stream);

// Next byte, or -1 at end of file.
inline int getByte(InputStream& stream) {
  if (stream.position == stream.end && !refillInput(stream)) return -1;
  return stream.buffer[stream.position++];
}

// Pushes back the byte just read (one step back).
void ungetByte(InputStream& stream);

// Reads up to count bytes; returns how many were read.
std::size_t readInput(InputStream& stream, std::uint8_t* out, std::size_t count);

// Makes at least count bytes from the current position available in the buffer, refilling it
// from there when fewer are; false when the file ends sooner (the buffer then holds the rest).
bool ensureAvailable(InputStream& stream, std::size_t count);

// Copies up to count bytes from an absolute offset without moving the read position; returns
// how many were copied.
std::size_t peekInput(InputStream& stream, std::int64_t offset, std::uint8_t* out,
                      std::size_t count);

}  // namespace docseal
