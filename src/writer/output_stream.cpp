/*
 * Gathers output bytes into blocks of up to kOutputBufferSize and hands them to the file, on the
 * calling thread or on one thread behind it. At most one block is in flight: whatever writes to
 * the file joins the previous block first, which keeps the bytes in order. A failure sets failed,
 * which stops later writes, and closeOutput reports it.
 */
#include "writer/output_stream.h"

#include <cerrno>
#include <cstring>

namespace docseal {

namespace {

// Notes a failure in behindFailed rather than failed, since the stream's own thread may read
// failed in writeOutput before the join.
void writeBehindTask(void* context, std::size_t) {
  auto& stream = *static_cast<OutputStream*>(context);
  const std::size_t size = stream.behind.size();
  if (std::fwrite(stream.behind.data(), 1, size, stream.file) != size) {
    stream.behindFailed = true;
    stream.behindError = errno;
  }
}

// Waits for the block being written behind; a failure there becomes the stream's, with the
// errno the write left.
void awaitWriteBehind(OutputStream& stream) {
  if (!stream.behindRunning) return;
  // Cleared before the join, so that the destructor does not join again if joinThreads throws.
  stream.behindRunning = false;
  platform::joinThreads(stream.behindThread);
  if (stream.behindFailed && !stream.failed) {
    stream.failed = true;
    errno = stream.behindError;
  }
  stream.behindFailed = false;
}

void writeToFile(OutputStream& stream, const std::uint8_t* data, std::size_t size) {
  awaitWriteBehind(stream);
  if (stream.failed || stream.file == nullptr || size == 0) return;
  if (std::fwrite(data, 1, size, stream.file) != size) stream.failed = true;
}

void flushBuffer(OutputStream& stream) {
  if (!stream.writeBehind || stream.buffer.empty()) {
    writeToFile(stream, stream.buffer.data(), stream.buffer.size());
    stream.buffer.clear();
    return;
  }
  awaitWriteBehind(stream);
  if (stream.failed || stream.file == nullptr) {
    stream.buffer.clear();
    return;
  }
  // The join above left behind free: the swap hands over the full block without a copy, and buffer
  // takes the old block's storage.
  stream.behind.swap(stream.buffer);
  stream.buffer.clear();
  stream.buffer.reserve(kOutputBufferSize);
  stream.behindRunning = true;
  platform::startThreads(stream.behindThread, 0, 1, writeBehindTask, &stream);
}

}  // namespace

OutputStream::~OutputStream() {
  if (!behindRunning) return;
  try {
    platform::joinThreads(behindThread);
  } catch (...) {
    // The write has failed already: the thread behind only wrote to the file.
  }
}

void openOutput(OutputStream& stream, Bytes& memory) {
  stream.file = nullptr;
  stream.memory = &memory;
  stream.position = 0;
  stream.failed = false;
  stream.buffer.clear();
  memory.clear();
}

void openOutput(OutputStream& stream, std::FILE* file) {
  stream.file = file;
  stream.memory = nullptr;
  stream.position = 0;
  stream.failed = false;
  stream.buffer.clear();
  if (file == nullptr) return;
  // Our buffer is the only one: each block goes to the system in one write.
  if (std::setvbuf(file, nullptr, _IONBF, 0) != 0) stream.failed = true;
  stream.buffer.reserve(kOutputBufferSize);
}

void writeOutput(OutputStream& stream, ByteView bytes) {
  // Counted ahead of every return, so position also advances with no file or after a failure.
  stream.position += static_cast<std::int64_t>(bytes.size());
  if (stream.memory != nullptr) {
    stream.memory->insert(stream.memory->end(), bytes.begin(), bytes.end());
    return;
  }
  if (stream.file == nullptr || stream.failed) return;
  // With 1048000 bytes buffered, 576 more fit exactly and stay; 577 flush the buffer first.
  if (stream.buffer.size() + bytes.size() <= kOutputBufferSize) {
    stream.buffer.insert(stream.buffer.end(), bytes.begin(), bytes.end());
    return;
  }
  flushBuffer(stream);
  // A large block (a big stream object) goes out directly, without a copy.
  if (bytes.size() >= kOutputBufferSize) {
    writeToFile(stream, bytes.data(), bytes.size());
  } else {
    stream.buffer.insert(stream.buffer.end(), bytes.begin(), bytes.end());
  }
}

bool closeOutput(OutputStream& stream) {
  if (stream.file == nullptr) return !stream.failed;
  flushBuffer(stream);
  // flushBuffer may just have started the last block, and the file must stay open until that
  // thread ends.
  awaitWriteBehind(stream);
  if (std::fflush(stream.file) != 0) stream.failed = true;
  if (std::fclose(stream.file) != 0) stream.failed = true;
  stream.file = nullptr;
  stream.buffer = Bytes{};
  stream.behind = Bytes{};
  return !stream.failed;
}

}  // namespace docseal
