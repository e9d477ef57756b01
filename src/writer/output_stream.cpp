#include "writer/output_stream.h"

#include <cstring>

namespace docseal {

namespace {

void writeToFile(OutputStream& stream, const std::uint8_t* data, std::size_t size) {
  if (stream.failed || stream.file == nullptr || size == 0) return;
  if (std::fwrite(data, 1, size, stream.file) != size) stream.failed = true;
}

void flushBuffer(OutputStream& stream) {
  writeToFile(stream, stream.buffer.data(), stream.buffer.size());
  stream.buffer.clear();
}

}  // namespace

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
  stream.position += static_cast<std::int64_t>(bytes.size());
  if (stream.memory != nullptr) {
    stream.memory->insert(stream.memory->end(), bytes.begin(), bytes.end());
    return;
  }
  if (stream.file == nullptr || stream.failed) return;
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
  if (std::fflush(stream.file) != 0) stream.failed = true;
  if (std::fclose(stream.file) != 0) stream.failed = true;
  stream.file = nullptr;
  stream.buffer = Bytes{};
  return !stream.failed;
}

}  // namespace docseal
