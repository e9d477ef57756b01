#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace docseal {

// A seekable input read through a buffer of our own, so that the loader's byte-by-byte
// decisions run over bytes in memory instead of one library call per byte. The input is a
// regular file, or bytes in memory (then the buffer holds them all and there is no file).
// Offsets and sizes are 64-bit: files beyond 4 GiB are read on 32-bit hosts too.
struct InputStream {
  std::FILE* file = nullptr;
  bool inMemory = false;
  std::int64_t size = 0;  // size in bytes, known at open
  std::vector<std::uint8_t> buffer;
  std::int64_t bufferStart = 0;  // input offset of buffer[0]
  std::size_t position = 0;      // read position inside the buffer
  std::size_t end = 0;           // bytes valid in the buffer
  // Set when a read gave fewer bytes than the size known at open promised: the file shrank
  // (another process truncated it) or could not be read. What was read since cannot be
  // trusted, and a job that met it fails.
  bool failed = false;
  std::uint32_t permissions = 0666;  // the file's permission bits (POSIX), for a new output
};

// Opens the path for reading as raw bytes; false when it cannot be opened, is no regular file
// (a FIFO, a device, a directory: refused without waiting for a writer).
bool openInput(InputStream& stream, const char* path);
// The same over bytes in memory (copied: the stream owns what it reads).
bool openInput(InputStream& stream, std::span<const std::uint8_t> bytes);
void closeInput(InputStream& stream);
bool isOpen(const InputStream& stream);

// Absolute seek. Fails only for a negative offset or a closed stream; an offset beyond the end
// succeeds and the next read meets end of file.
bool seekInput(InputStream& stream, std::int64_t offset);
std::int64_t tellInput(const InputStream& stream);

// Refills the buffer at the current position; returns false at end of file (and on a short
// read, which also sets failed).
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

// Copies count bytes from an absolute offset, as the writer reads stream data: a run at least
// half the block is read straight into out, a shorter one through the block, which is then
// refilled from offset, so that the data of many small streams in a row costs one read per
// block. Returns how many were copied; fewer than count when the file ends sooner than its
// size at open promised, which also sets failed.
std::size_t readInputAt(InputStream& stream, std::int64_t offset, std::uint8_t* out,
                        std::size_t count);

}  // namespace docseal
