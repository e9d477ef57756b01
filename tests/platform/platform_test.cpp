/*
 * Checks the file-system, random and memory helpers of the platform layer against the real system.
 * Tests that touch files use the PlatformTest fixture, which gives them a new directory and
 * removes it with its contents afterwards. Links, FIFOs, folders and /dev/null are put beside
 * plain files to show which kinds a helper accepts. The file-writing tests follow the path of a
 * safe replacement: a new file is created beside the target, filled, closed and then moved over
 * it.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/temporary_name.h"

namespace docseal::platform {
namespace {

namespace fs = std::filesystem;

// GoogleTest constructs a new fixture for each test, so no files are shared between tests.
class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so it needs a writable string, and the pattern
    // then holds the real name.
    std::string pattern = (fs::temp_directory_path() / "docseal-platform-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary that is destroyed at the end of the statement, so the text is
  // flushed and the file closed before the caller goes on.
  static void write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Follows links and keeps only the nine permission bits. A failed stat gives 0, which no
  // expectation here accepts.
  static unsigned modeOf(const std::string& file) {
    struct stat status {};
    return stat(file.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
  }

  fs::path dir_;
};

TEST(DirectoryOf, TakesEverythingBeforeTheLastSlash) {
  // The root keeps its slash, since cutting before it would leave an empty path, and a name
  // without a slash lies in ".".
  const std::pair<const char*, const char*> cases[] = {{"out.pdf", "."},   {"/out.pdf", "/"},
                                                       {"a/out.pdf", "a"}, {"/a/b/out.pdf", "/a/b"},
                                                       {"a/", "a"},        {"", "."}};
  for (const auto& [path, directory] : cases) EXPECT_EQ(directoryOf(path), directory) << path;
}

TEST_F(PlatformTest, TemporaryNameAddsASeparatorOnlyWhereNeeded) {
  const std::string base = dir_.string();
  EXPECT_EQ(makeTemporaryName(base, "stq", 7), base + "/stq7");
  EXPECT_EQ(makeTemporaryName(base + "/", "stq", 7), base + "/stq7");
}

TEST_F(PlatformTest, TemporaryNameSkipsNamesInUseAndCreatesNothing) {
  write(path("stq41"), "x");
  // A check that follows links would report this name as free. The search starts at 41, passes the
  // file and this link, and settles on 43.
  ASSERT_EQ(symlink("nowhere", path("stq42").c_str()), 0);  // a dangling link is in use too
  const auto name = makeTemporaryName(dir_.string(), "stq", 41);
  EXPECT_EQ(name, path("stq43"));
  EXPECT_EQ(pathKind(name->c_str()), PathKind::missing);
}

TEST_F(PlatformTest, TemporaryNameStartsFreshOnEveryCall) {
  const auto first = makeTemporaryName(dir_.string(), "stq");
  ASSERT_TRUE(first.has_value());
  // rfind with position 0 matches only at the start, which makes this a prefix test.
  EXPECT_EQ(first->rfind(path("stq"), 0), 0u);
  EXPECT_NE(first->find_first_of("0123456789"), std::string::npos);
  EXPECT_TRUE(makeTemporaryName(dir_.string(), "stq").has_value());
}

TEST(TemporaryName, GivesNoneForNamesOver260Characters) {
  // "/" + 249 characters + "/" + "stq" + "123456" = 260; one more digit is too long.
  const std::string directory = "/" + std::string(249, 'd');
  EXPECT_EQ(makeTemporaryName(directory, "stq", 123456)->size(), 260u);
  EXPECT_FALSE(makeTemporaryName(directory, "stq", 1234567).has_value());
}

TEST(TemporaryName, GivesUpAfter32767NamesInUse) {
  std::uint32_t tries = 0;
  // The probe replaces the file-system lookup and calls every name taken, so the search runs to
  // its limit without creating thousands of files.
  const auto name = detail::searchName("d", "stq", 5, 260, '/', [&](const std::string&) {
    ++tries;
    return detail::Probe::taken;
  });
  EXPECT_FALSE(name.has_value());
  EXPECT_EQ(tries, 32767u);
}

TEST_F(PlatformTest, PathKindTellsPlainFilesFromEverythingElse) {
  write(path("plain"), "x");
  // The link leads to a regular file and still counts as other: pathKind judges the path itself,
  // not what it points to.
  ASSERT_EQ(symlink(path("plain").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::pair<std::string, PathKind> cases[] = {
      {path("plain"), PathKind::regular}, {path("absent"), PathKind::missing},
      {dir_.string(), PathKind::other},   {path("link"), PathKind::other},
      {path("fifo"), PathKind::other},    {"/dev/null", PathKind::other}};
  for (const auto& [file, kind] : cases) EXPECT_EQ(pathKind(file.c_str()), kind) << file;
  // A null path is other, not missing, so it cannot be mistaken for a name that is free.
  EXPECT_EQ(pathKind(nullptr), PathKind::other);
}

// Only a regular file opens for reading; a FIFO without a writer is refused at once, not
// waited on, and so are a device and a folder.
TEST_F(PlatformTest, ReadingOpensOnlyRegularFilesAndNeverWaits) {
  write(path("plain"), "x");
  ASSERT_EQ(chmod(path("plain").c_str(), 0640), 0);
  // Reading does follow links, unlike pathKind, so the link must open and deliver the content of
  // the plain file.
  ASSERT_EQ(symlink(path("plain").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  for (const std::string& file : {path("plain"), path("link")}) {
    // Starts at 0 in each round, so the 0640 expected below must have been written by the call.
    // For the link it is the mode of the target.
    std::uint32_t permissions = 0;
    std::FILE* opened = openRegularFileForReading(file.c_str(), &permissions);
    ASSERT_NE(opened, nullptr) << file;
    EXPECT_EQ(std::fgetc(opened), 'x');
    EXPECT_EQ(permissions, 0640u);
    std::fclose(opened);
  }
  for (const std::string& file :
       {path("fifo"), std::string("/dev/null"), dir_.string(), path("absent")}) {
    EXPECT_EQ(openRegularFileForReading(file.c_str()), nullptr) << file;
  }
  EXPECT_EQ(openRegularFileForReading(nullptr), nullptr);
}

// Links are followed to the file a write would reach, relative ones from their own folder,
// also when that file does not exist yet; a loop of links has no target.
TEST_F(PlatformTest, FinalTargetFollowsEveryLink) {
  fs::create_directory(dir_ / "sub");
  write(path("sub/real.pdf"), "x");
  // The target is relative to sub, the folder of the link. Resolved from the test directory it
  // would name a file that does not exist.
  ASSERT_EQ(symlink("real.pdf", path("sub/relative").c_str()), 0);
  // An absolute link to a relative one: both steps must be followed to reach sub/real.pdf.
  ASSERT_EQ(symlink(path("sub/relative").c_str(), path("chain").c_str()), 0);
  ASSERT_EQ(symlink("sub/new.pdf", path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop-b", path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", path("loop-b").c_str()), 0);
  EXPECT_EQ(finalTarget(path("chain").c_str()), path("sub/real.pdf"));
  EXPECT_EQ(finalTarget(path("dangling").c_str()), path("sub/new.pdf"));
  EXPECT_EQ(finalTarget(path("sub/real.pdf").c_str()), path("sub/real.pdf"));
  // A path that is no link is its own target, even when nothing exists there.
  EXPECT_EQ(finalTarget(path("absent").c_str()), path("absent"));
  EXPECT_FALSE(finalTarget(path("loop-a").c_str()).has_value());
  EXPECT_FALSE(finalTarget(nullptr).has_value());
}

// A special file opens for writing as it stands; a FIFO without a reader fails soon, and a
// regular file is never opened this way (it is replaced through a file beside it).
TEST_F(PlatformTest, SpecialFilesOpenForWritingWithoutWaiting) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  write(path("plain"), "old");
  EXPECT_EQ(openSpecialFileForWriting(path("fifo").c_str()), nullptr);
  EXPECT_EQ(openSpecialFileForWriting(path("plain").c_str()), nullptr);
  // The refused call must not have truncated the file either.
  EXPECT_EQ(read(path("plain")), "old");
  std::FILE* device = openSpecialFileForWriting("/dev/null");
  ASSERT_NE(device, nullptr);
  std::fclose(device);
}

// A new file takes the permissions it is given, never wider (the umask may narrow them).
TEST_F(PlatformTest, NewFileBesideGetsNoMoreThanTheGivenPermissions) {
  std::FILE* file = nullptr;
  // new.pdf does not exist, so there is no mode to take over and the third argument decides.
  // Common umasks such as 022 and 077 leave 0600 unchanged, which allows the exact comparison.
  const auto name = createFileBeside(path("new.pdf"), &file, 0600);
  ASSERT_TRUE(name && file);
  EXPECT_EQ(modeOf(*name), 0600u);
  std::fclose(file);
}

TEST_F(PlatformTest, FileBesideIsNewInTheTargetsDirectoryWithItsPermissions) {
  const std::string target = path("out.pdf");
  write(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::FILE* first = nullptr;
  std::FILE* second = nullptr;
  const auto firstName = createFileBeside(target, &first);
  // Asked for while the first file still exists, so the second name has to differ.
  const auto secondName = createFileBeside(target, &second);
  ASSERT_TRUE(firstName && secondName && first && second);
  EXPECT_NE(*firstName, *secondName);
  EXPECT_EQ(fs::path(*firstName).parent_path(), dir_);
  EXPECT_EQ(modeOf(*firstName), 0640u);
  std::fputs("new", first);
  // Closing flushes the buffered text; replacing the target before that could put an incomplete
  // file in its place.
  EXPECT_EQ(std::fclose(first), 0);
  EXPECT_EQ(std::fclose(second), 0);
  EXPECT_TRUE(deleteFile(secondName->c_str()));

  EXPECT_TRUE(replaceFile(firstName->c_str(), target.c_str()));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(pathKind(firstName->c_str()), PathKind::missing);
}

TEST_F(PlatformTest, FileBesideRefusesATargetThatIsNotWritable) {
  // Root is not bound by the permission bits, so the refusal could not be seen.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const std::string target = path("locked.pdf");
  write(target, "old");
  // The directory stays writable, so a new file could be created there. The refusal must come from
  // the mode of the target itself.
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  std::FILE* file = nullptr;
  EXPECT_FALSE(createFileBeside(target, &file).has_value());
  EXPECT_EQ(file, nullptr);
}

TEST_F(PlatformTest, FileBesideFailsInAMissingDirectory) {
  std::FILE* file = nullptr;
  EXPECT_FALSE(createFileBeside(path("absent/out.pdf"), &file).has_value());
  EXPECT_EQ(file, nullptr);
}

TEST_F(PlatformTest, CopyPermissionsAndDeleteFile) {
  write(path("target"), "t");
  write(path("copy"), "c");
  // 0604 is unlike the mode a new file usually gets, such as 0644, so finding it on the copy shows
  // that it was copied.
  ASSERT_EQ(chmod(path("target").c_str(), 0604), 0);
  copyPermissions(path("target").c_str(), path("copy").c_str());
  EXPECT_EQ(modeOf(path("copy")), 0604u);
  copyPermissions(path("absent").c_str(), path("copy").c_str());  // no target: unchanged
  EXPECT_EQ(modeOf(path("copy")), 0604u);

  EXPECT_TRUE(deleteFile(path("copy").c_str()));
  EXPECT_FALSE(deleteFile(path("copy").c_str()));
  // The source was deleted above. The failed replacement must leave the target and its text in
  // place.
  EXPECT_FALSE(replaceFile(path("copy").c_str(), path("target").c_str()));
  EXPECT_EQ(read(path("target")), "t");
}

TEST(FillRandom, FillsEverySizeAndNeverRepeats) {
  // Large requests may be answered in parts by the kernel; every size must come back whole.
  for (std::size_t size : {0, 1, 16, 257, 1 << 20, (1 << 25) + 3}) {
    std::vector<std::uint8_t> first(size, 0), second(size, 0);
    ASSERT_TRUE(fillRandom(first)) << size;
    ASSERT_TRUE(fillRandom(second)) << size;
    // Two draws of one byte agree once in 256 times, so short sizes are only checked for success.
    if (size >= 16) {
      EXPECT_NE(first, second) << size;
      // Nothing left unwritten at the end (the chance of 16 zero bytes is 2^-128).
      EXPECT_FALSE(
          std::all_of(first.end() - 16, first.end(), [](std::uint8_t b) { return b == 0; }));
    }
  }
}

TEST(PrefaultForWriting, ChangesNoByteAroundOrInsideTheRange) {
  // Ranges that start and end inside pages, whole pages and more, and storage reserved but never
  // written: the bytes in and around each range read back as they were, and stay writable.
  std::vector<std::uint8_t> bytes(std::size_t{3} << 20);
  // The values run through all 256 bytes before they repeat and only one in 256 is zero, so a
  // cleared stretch would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + 1);
  const std::vector<std::uint8_t> before = bytes;
  // Offsets count from the start of the vector, which need not lie on a page boundary. The whole
  // vector is compared after each range, so a stray write outside it is caught too.
  const std::pair<std::size_t, std::size_t> ranges[] = {
      {0, 1}, {1, 4095}, {4000, 10000}, {12345, (std::size_t{2} << 20) + 77}, {0, bytes.size()}};
  for (const auto& [offset, size] : ranges) {
    prefaultForWriting(bytes.data() + offset, size);
    ASSERT_EQ(bytes, before) << offset << " " << size;
  }
  // An empty range may come with a null pointer and must do nothing.
  prefaultForWriting(nullptr, 0);
  std::vector<std::uint64_t> reserved;
  // Sets aside at least 8 MiB while size() stays 0, so the call below gets memory that holds no
  // elements yet.
  reserved.reserve(std::size_t{1} << 20);
  prefaultForWriting(reserved.data(), reserved.capacity() * sizeof(std::uint64_t));
  // Assigning exactly capacity() elements needs no reallocation, so the values go into the storage
  // that was just prefaulted.
  reserved.assign(reserved.capacity(), 5);
  EXPECT_EQ(std::count(reserved.begin(), reserved.end(), 5u), std::ptrdiff_t(reserved.size()));
}

}  // namespace
}  // namespace docseal::platform
