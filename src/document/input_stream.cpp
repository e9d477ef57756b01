#include "document/input_stream.h"

#include <algorithm>
#include <cstring>

namespace docseal {
namespace {

// Large blocks keep the number of library calls per file tiny; the loader scans the bytes in
// place.
constexpr std::size_t kBlockSize = 256 * 1024;

// Offsets in the cross-reference table are held in 32 bits, so the reader refuses anything it
// could not address.
constexpr std::int64_t kLargestFile = (std::int64_t{1} << 31) - 1;

bool seekFile(std::FILE* file, std::int64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, offset, whence) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

std::int64_t tellFile(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return static_cast<std::int64_t>(ftello(file));
#endif
}

}  // namespace

bool openInput(InputStream& stream, const char* path) {
  closeInput(stream);
  if (path == nullptr) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  // The block buffer below replaces the library's own: reading through both would copy twice.
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::int64_t size = -1;
  if (seekFile(file, 0, SEEK_END)) size = tellFile(file);
  if (size < 0 || size > kLargestFile || !seekFile(file, 0, SEEK_SET)) {
    std::fclose(file);
    return false;
  }
  stream.file = file;
  stream.size = size;
  stream.buffer.assign(static_cast<std::size_t>(std::min<std::int64_t>(size, kBlockSize)) + 1, 0);
  stream.bufferStart = 0;
  stream.position = 0;
  stream.end = 0;
  return true;
}

void closeInput(InputStream& stream) {
  if (stream.file != nullptr) std::fclose(stream.file);
  stream.file = nullptr;
  stream.size = 0;
  stream.buffer = {};
  stream.bufferStart = 0;
  stream.position = 0;
  stream.end = 0;
}

bool isOpen(const InputStream& stream) { return stream.file != nullptr; }

bool seekInput(InputStream& stream, std::int64_t offset) {
  if (stream.file == nullptr || offset < 0) return false;
  if (offset >= stream.bufferStart && offset <= stream.bufferStart + std::int64_t(stream.end)) {
    stream.position = static_cast<std::size_t>(offset - stream.bufferStart);
    return true;
  }
  // Seeking is lazy: the next refill reads from the new place.
  stream.bufferStart = offset;
  stream.position = 0;
  stream.end = 0;
  return true;
}

std::int64_t tellInput(const InputStream& stream) {
  return stream.bufferStart + static_cast<std::int64_t>(stream.position);
}

bool refillInput(InputStream& stream) {
  if (stream.file == nullptr) return false;
  const std::int64_t from = tellInput(stream);
  stream.bufferStart = from;
  stream.position = 0;
  stream.end = 0;
  if (from >= stream.size || stream.buffer.size() < 2) return false;
  if (!seekFile(stream.file, from, SEEK_SET)) return false;
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::int64_t>(stream.size - from, std::int64_t(stream.buffer.size() - 1)));
  stream.end = std::fread(stream.buffer.data(), 1, want, stream.file);
  return stream.end > 0;
}

void ungetByte(InputStream& stream) {
  if (stream.position > 0) {
    --stream.position;
  } else if (stream.bufferStart > 0) {
    seekInput(stream, stream.bufferStart - 1);
  }
}

std::size_t readInput(InputStream& stream, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (stream.position == stream.end && !refillInput(stream)) break;
    const std::size_t run = std::min(count - done, stream.end - stream.position);
    std::memcpy(out + done, stream.buffer.data() + stream.position, run);
    stream.position += run;
    done += run;
  }
  return done;
}

bool ensureAvailable(InputStream& stream, std::size_t count) {
  if (stream.end - stream.position >= count) return true;
  refillInput(stream);
  return stream.end - stream.position >= count;
}

std::size_t peekInput(InputStream& stream, std::int64_t offset, std::uint8_t* out,
                      std::size_t count) {
  if (stream.file == nullptr || offset < 0 || offset >= stream.size) return 0;
  count = static_cast<std::size_t>(std::min<std::int64_t>(count, stream.size - offset));
  const std::int64_t bufferEnd = stream.bufferStart + std::int64_t(stream.end);
  if (offset >= stream.bufferStart && offset + std::int64_t(count) <= bufferEnd) {
    std::memcpy(out, stream.buffer.data() + (offset - stream.bufferStart), count);
    return count;
  }
  // Straight from the file: every refill seeks before it reads, so the buffer stays valid.
  if (!seekFile(stream.file, offset, SEEK_SET)) return 0;
  return std::fread(out, 1, count, stream.file);
}

}  // namespace docseal
