#include "document/input_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace docseal {
namespace {

// Large blocks keep the number of library calls per file tiny; the loader scans the bytes in
// place, and the writer copies stream data through the same block.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Offsets are held in 64 bits everywhere; the bound only keeps sums of an offset and a length
// from overflowing.
constexpr std::int64_t kLargestFile = std::int64_t{1} << 60;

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
  std::uint32_t permissions = 0666;
  std::FILE* file = platform::openRegularFileForReading(path, &permissions);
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
  stream.permissions = permissions;
  stream.buffer.assign(static_cast<std::size_t>(std::min<std::int64_t>(size, kBlockSize)) + 1, 0);
  return true;
}

bool openInput(InputStream& stream, std::span<const std::uint8_t> bytes) {
  closeInput(stream);
  if (std::uint64_t(bytes.size()) > std::uint64_t(kLargestFile)) return false;
  stream.inMemory = true;
  stream.size = std::int64_t(bytes.size());
  // One byte more, as for a file: the loader may look one past the last byte read.
  stream.buffer.reserve(bytes.size() + 1);
  stream.buffer.assign(bytes.begin(), bytes.end());
  stream.buffer.push_back(0);
  stream.end = bytes.size();
  return true;
}

void closeInput(InputStream& stream) {
  if (stream.file != nullptr) std::fclose(stream.file);
  stream.file = nullptr;
  stream.inMemory = false;
  stream.size = 0;
  stream.buffer = {};
  stream.bufferStart = 0;
  stream.position = 0;
  stream.end = 0;
}

bool isOpen(const InputStream& stream) { return stream.file != nullptr || stream.inMemory; }

bool seekInput(InputStream& stream, std::int64_t offset) {
  if (!isOpen(stream) || offset < 0) return false;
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
  if (!isOpen(stream)) return false;
  const std::int64_t from = tellInput(stream);
  if (stream.inMemory) {
    // The buffer is the whole input: only the window over it moves.
    stream.bufferStart = 0;
    stream.end = std::size_t(stream.size);
    stream.position = std::size_t(std::min(from, stream.size));
    if (from > stream.size) {
      // Past the end, as a file seek allows: nothing to read there.
      stream.bufferStart = from;
      stream.position = 0;
      stream.end = 0;
    }
    return stream.position < stream.end;
  }
  stream.bufferStart = from;
  stream.position = 0;
  stream.end = 0;
  if (from >= stream.size || stream.buffer.size() < 2) return false;
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::int64_t>(stream.size - from, std::int64_t(stream.buffer.size() - 1)));
  // Every byte below the size known at open must be there: a short read means the file
  // changed under the reader, and the bytes it gives would be taken for the whole object.
  const bool read = seekFile(stream.file, from, SEEK_SET) &&
                    std::fread(stream.buffer.data(), 1, want, stream.file) == want;
  if (!read) {
    stream.failed = true;
    return false;
  }
  stream.end = want;
  return true;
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
  if (!isOpen(stream) || offset < 0 || offset >= stream.size) return 0;
  count = static_cast<std::size_t>(std::min<std::int64_t>(count, stream.size - offset));
  const std::int64_t bufferEnd = stream.bufferStart + std::int64_t(stream.end);
  if (offset >= stream.bufferStart && offset + std::int64_t(count) <= bufferEnd) {
    std::memcpy(out, stream.buffer.data() + (offset - stream.bufferStart), count);
    return count;
  }
  if (stream.inMemory) {
    std::memcpy(out, stream.buffer.data() + offset, count);
    return count;
  }
  // Straight from the file: every refill seeks before it reads, so the buffer stays valid.
  if (!seekFile(stream.file, offset, SEEK_SET) || std::fread(out, 1, count, stream.file) != count) {
    stream.failed = true;
    return 0;
  }
  return count;
}

std::size_t readInputAt(InputStream& stream, std::int64_t offset, std::uint8_t* out,
                        std::size_t count) {
  if (!isOpen(stream) || offset < 0 || offset >= stream.size) return 0;
  const std::int64_t wanted = std::min<std::int64_t>(std::int64_t(count), stream.size - offset);
  count = std::size_t(wanted);
  const std::int64_t bufferEnd = stream.bufferStart + std::int64_t(stream.end);
  const bool inBuffer = offset >= stream.bufferStart && offset + wanted <= bufferEnd;
  if (stream.inMemory || inBuffer || count >= stream.buffer.size() / 2) {
    const std::size_t got = peekInput(stream, offset, out, count);
    if (got != count) stream.failed = true;
    return got;
  }
  seekInput(stream, offset);
  if (!ensureAvailable(stream, count)) {
    stream.failed = true;
    return 0;
  }
  std::memcpy(out, stream.buffer.data() + stream.position, count);
  stream.position += count;
  return count;
}

}  // namespace docseal
