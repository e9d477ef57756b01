#include "document/input_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "document/bytes.h"
#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::TempDir;

// What a reader sees of a stream: every byte from offset on through getByte, and a peek.
std::string readFrom(InputStream& stream, std::int64_t offset) {
  std::string text;
  if (!seekInput(stream, offset)) return "?";
  for (int byte = getByte(stream); byte >= 0; byte = getByte(stream)) text += char(byte);
  std::uint8_t peeked[3] = {};
  text += '|';
  text += std::to_string(peekInput(stream, offset, peeked, 3));
  return text;
}

// Bytes in memory read exactly as the same bytes in a file.
TEST(InputStream, BytesInMemoryReadAsAFile) {
  TempDir dir;
  const std::string content = "%PDF-1.4\nsome bytes\n%%EOF\n";
  const std::string path = dir.write("in.pdf", content);
  InputStream file;
  InputStream memory;
  ASSERT_TRUE(openInput(file, path.c_str()));
  ASSERT_TRUE(openInput(memory, asBytes(content)));
  EXPECT_EQ(memory.size, file.size);
  for (const std::int64_t offset : {0, 5, 26, 27, 40}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(readFrom(memory, offset), readFrom(file, offset));
  }
  EXPECT_FALSE(memory.failed);
  EXPECT_FALSE(file.failed);
}

// Bytes that the size known at open promised and a read no longer finds (another process cut
// the file) are a failure of the stream, never a quiet end of file.
TEST(InputStream, FileThatShrinksWhileReadIsAFailure) {
  TempDir dir;
  const std::string path = dir.write("in.pdf", std::string(300000, 'x'));
  InputStream stream;
  ASSERT_TRUE(openInput(stream, path.c_str()));
  ASSERT_EQ(truncate(path.c_str(), 1000), 0);
  std::vector<std::uint8_t> block(4000);
  EXPECT_TRUE(seekInput(stream, 200000));
  EXPECT_EQ(readInput(stream, block.data(), block.size()), 0u);
  EXPECT_TRUE(stream.failed);

  InputStream peeked;
  ASSERT_TRUE(openInput(peeked, path.c_str()));
  dir.write("in.pdf", std::string(10, 'x'));
  EXPECT_EQ(peekInput(peeked, 500, block.data(), 100), 0u);
  EXPECT_TRUE(peeked.failed);
}

TEST(InputStream, OnlyRegularFilesOpen) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  InputStream stream;
  for (const std::string& path : {fifo, dir.path().string(), std::string("/dev/zero")}) {
    EXPECT_FALSE(openInput(stream, path.c_str())) << path;
  }
  EXPECT_FALSE(openInput(stream, static_cast<const char*>(nullptr)));
}

}  // namespace
}  // namespace docseal
