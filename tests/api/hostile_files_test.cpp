// The exported functions against the file system at its most awkward: links, FIFOs, devices,
// folders, private files, and files far larger than their tables.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "api/memory_job.h"
#include "docseal/docseal.h"
#include "fixtures/address_space_limit.h"
#include "fixtures/file_contents.h"
#include "fixtures/file_size_limit.h"
#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::filesIn;
using testing::PdfBuilder;
using testing::readFile;
using testing::TempDir;
namespace fs = std::filesystem;

unsigned modeOf(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A document with one stream of size bytes, so that a write can be made to fail half way.
std::string documentWithStream(std::size_t size) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "<< /Length " + std::to_string(size) + " >>\nstream\n" + std::string(size, 'x') +
                  "\nendstream");
  b.xref();
  b.trailer("/Size 4 /Root 1 0 R");
  return b.finish();
}

// A call that waits (on a FIFO's other end, say) ends the test process instead of hanging it.
struct HangGuard {
  HangGuard() { alarm(30); }
  ~HangGuard() { alarm(0); }
};

// A link as the output: its final target is replaced through a file beside the target, and the
// link stays a link. A write that fails leaves the target whole and no file in either folder.
TEST(HostileFiles, OutputThroughALinkReplacesItsTargetOrLeavesItWhole) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  const std::string input = dir.write("in.pdf", documentWithStream(200000));
  const std::string target = dir.write("real/target.pdf", "old content");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const std::string link = (dir.path() / "link.pdf").string();
  ASSERT_EQ(symlink("real/target.pdf", link.c_str()), 0);
  {
    const testing::FileSizeLimit limit(100000);
    ASSERT_TRUE(limit.active);
    EXPECT_EQ(lumvexProtectPDF(input.c_str(), link.c_str(), 128, 0, "o", "u"), 0);
  }
  EXPECT_EQ(readFile(target), "old content");
  EXPECT_EQ(filesIn(dir.path()), 3u);
  EXPECT_EQ(filesIn(dir.path() / "real"), 1u);

  ASSERT_EQ(lumvexProtectPDF(input.c_str(), link.c_str(), 128, 0, "o", "u"), 1);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(lumvexIsPDFEncrypted(target.c_str()), 1);
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(filesIn(dir.path() / "real"), 1u);
}

// Protecting "in place" through a link to the input: the input is only replaced once the new
// file is complete.
TEST(HostileFiles, InPlaceThroughALinkKeepsTheInputUntilTheOutputIsWhole) {
  TempDir dir;
  const std::string bytes = documentWithStream(200000);
  const std::string input = dir.write("in.pdf", bytes);
  const std::string link = (dir.path() / "link.pdf").string();
  ASSERT_EQ(symlink(input.c_str(), link.c_str()), 0);
  {
    const testing::FileSizeLimit limit(100000);
    ASSERT_TRUE(limit.active);
    EXPECT_EQ(lumvexProtectPDF(input.c_str(), link.c_str(), 40, 0, "o", "u"), 0);
  }
  EXPECT_EQ(readFile(input), bytes);
  EXPECT_EQ(filesIn(dir.path()), 2u);
  ASSERT_EQ(lumvexProtectPDF(link.c_str(), link.c_str(), 40, 0, "o", "u"), 1);
  EXPECT_EQ(lumvexIsPDFEncrypted(input.c_str()), 1);
  EXPECT_TRUE(fs::is_symlink(link));
}

// Nothing but a regular file is read: a FIFO (which would wait for a writer), a device and a
// folder give 0 from every function, at once.
TEST(HostileFiles, InputThatIsNoRegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = (dir.path() / "out.pdf").string();
  const HangGuard guard;
  for (const std::string& input : {fifo, std::string("/dev/zero"), dir.path().string()}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(lumvexIsValidPDFFile(input.c_str()), 0);
    EXPECT_EQ(lumvexIsPDFEncrypted(input.c_str()), 0);
    EXPECT_EQ(lumvexTestEncryptedPDF(input.c_str(), "o", "u"), 0);
    EXPECT_EQ(lumvexProtectPDF(input.c_str(), out.c_str(), 128, 0, "o", "u"), 0);
    EXPECT_EQ(lumvexDecryptPDF(input.c_str(), out.c_str(), "o", "u"), 0);
  }
  EXPECT_EQ(filesIn(dir.path()), 1u);
}

// A FIFO as the output is written as it stands when it has a reader, and refused at once
// (after a short grace) when it has none; it is never replaced by a file.
TEST(HostileFiles, FifoOutputIsWrittenToItsReaderAndRefusedWithoutOne) {
  TempDir dir;
  const std::string input = dir.write("in.pdf", documentWithStream(100));
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const HangGuard guard;
  EXPECT_EQ(lumvexProtectPDF(input.c_str(), fifo.c_str(), 128, 0, "o", "u"), 0);

  // The output is far smaller than the pipe's buffer: the reader can take it all afterwards.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(lumvexProtectPDF(input.c_str(), fifo.c_str(), 128, 0, "o", "u"), 1);
  std::string received;
  char block[4096];
  for (ssize_t got; (got = read(reader, block, sizeof block)) > 0;) received.append(block, got);
  close(reader);
  EXPECT_EQ(received.substr(0, 8), "%PDF-1.4");
  EXPECT_EQ(received.substr(received.size() - 6), "%%EOF\n");
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(filesIn(dir.path()), 2u);
}

// A decrypted file is no more readable by others than the encrypted one it came from.
TEST(HostileFiles, NewOutputGetsNoWiderPermissionsThanTheInput) {
  TempDir dir;
  const std::string plain = dir.write("plain.pdf", documentWithStream(100));
  const std::string sealed = (dir.path() / "sealed.pdf").string();
  ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), 128, 0, "o", "u"), 1);
  for (const unsigned mode : {0600u, 0640u, 0400u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(sealed.c_str(), mode), 0);
    const std::string out = (dir.path() / ("out-" + std::to_string(mode) + ".pdf")).string();
    ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), out.c_str(), "", "u"), 1);
    EXPECT_EQ(modeOf(out) & ~mode & 0777, 0u) << std::oct << modeOf(out);
  }
}

// A file of size bytes (sparse) whose first object never ends: its string runs on, NUL bytes,
// to the table at the file's end.
std::string writeFileWhoseFirstObjectNeverEnds(const TempDir& dir, std::int64_t size) {
  const std::string path = (dir.path() / "huge.pdf").string();
  const std::string head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Data (";
  std::ofstream out(path, std::ios::binary);
  out << head;
  out.seekp(size);
  const std::int64_t xref = size;
  out << "xref\n0 2\n"
      << testing::xrefEntry(0, 65535, 'f') << testing::xrefEntry(9, 0, 'n')
      << "trailer\n<< /Size 2 /Root 1 0 R >>\nstartxref\n"
      << xref << "\n%%EOF\n";
  return path;
}

// Whether call() returns true in a child process limited to an address space of mebibytes.
template <typename Call>
bool succeedsWithin(rlim_t mebibytes, Call call) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const rlimit limit{mebibytes << 20, mebibytes << 20};
    setrlimit(RLIMIT_AS, &limit);
    _exit(call() ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The two questions read the tables, not the objects: on a file of 1 GiB whose first object
// never ends, they answer within an address space far smaller than the file.
TEST(HostileFiles, InspectionOfAHugeFileNeedsLittleMemory) {
  if (testing::kSanitizersReserveAddressSpace) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  }
  TempDir dir;
  const std::string path = writeFileWhoseFirstObjectNeverEnds(dir, std::int64_t{1} << 30);
  EXPECT_TRUE(succeedsWithin(256, [&] {
    return lumvexIsValidPDFFile(path.c_str()) == 1 && lumvexIsPDFEncrypted(path.c_str()) == 0;
  }));
}

// A protection holds such an object's text, the whole rest of the file, once: a text grown by
// half would at its last growth hold its old and its new buffer at once, some 2.5 times its size.
TEST(HostileFiles, ProtectionHoldsTheTextOfAnObjectThatNeverEndsOnce) {
  if (testing::kSanitizersReserveAddressSpace) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  }
  TempDir dir;
  constexpr std::int64_t kText = std::int64_t{128} << 20;
  const std::string path = writeFileWhoseFirstObjectNeverEnds(dir, kText);
  const std::string sealed = (dir.path() / "sealed.pdf").string();
  EXPECT_TRUE(succeedsWithin(
      256, [&] { return lumvexProtectPDF(path.c_str(), sealed.c_str(), 128, -4, "o", "u") == 1; }));
}

// AES data is longer than the plain data: a /Length that names no object the job can rewrite
// (here none at all) gives way to the length itself, so that readers find the data's end.
TEST(HostileFiles, AesStreamWhoseLengthNamesNoObjectGetsItsOwnLength) {
  TempDir dir;
  const std::string data = "BT /F1 12 Tf 72 712 Td (Hello) Tj ET";
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "<< /Length 9 0 R >>\nstream\n" + data + "\nendstream");
  b.xref();
  b.trailer("/Size 10 /Root 1 0 R");
  const std::string plain = dir.write("plain.pdf", b.finish());
  const std::string sealed = (dir.path() / "sealed.pdf").string();
  const std::string opened = (dir.path() / "opened.pdf").string();
  ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), 256, 0, "o", "u"), 1);
  EXPECT_EQ(readFile(sealed).find("/Length 9 0 R"), std::string::npos);
  ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "", "u"), 1);
  // The data comes back whole and nothing follows it but ends of line. (Measured without a
  // length, the end of line before "endstream" is ciphered with the data and so comes back as
  // data, as it does for RC4.)
  const std::string back = readFile(opened);
  const std::size_t at = back.find("stream\n" + data);
  ASSERT_NE(at, std::string::npos) << back;
  const std::size_t after = at + 7 + data.size();
  EXPECT_EQ(back.substr(after, back.find("endstream", after) - after).find_first_not_of("\r\n"),
            std::string::npos)
      << back;
}

// The output without the lines that follow from its identifier (every protection draws a new
// one): /ID, and the /O and /U entries of the Encrypt dictionary it keeps.
std::string withoutIdentifier(std::string pdf) {
  for (const char* key : {"\n/ID[", "\n/O<", "\n/U<"}) {
    const std::size_t at = pdf.find(key);
    if (at != std::string::npos) pdf.erase(at, pdf.find('\n', at + 1) - at);
  }
  return pdf;
}

// The job in memory writes what the job on files writes: a decryption byte for byte, a
// protection up to its new identifier (and the ciphered bytes it keys).
TEST(MemoryJob, GivesTheBytesOfTheJobOnFiles) {
  TempDir dir;
  const std::string plainBytes = documentWithStream(1000);
  const std::string plain = dir.write("plain.pdf", plainBytes);
  const std::string sealed = (dir.path() / "sealed.pdf").string();
  const std::string opened = (dir.path() / "opened.pdf").string();
  ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), 128, 4, "o", "u"), 1);
  ASSERT_EQ(lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "o", ""), 1);
  const std::string sealedBytes = readFile(sealed);

  Bytes openedInMemory;
  ASSERT_TRUE(succeeded(
      processBytes(JobMode::decrypt, asBytes(sealedBytes), &openedInMemory, 0, 0, "", "o")));
  EXPECT_EQ(asText(openedInMemory), readFile(opened));
  EXPECT_TRUE(
      succeeded(processBytes(JobMode::decrypt, asBytes(sealedBytes), nullptr, 0, 0, "u", "")));

  Bytes sealedInMemory;
  ASSERT_TRUE(succeeded(processBytes(JobMode::encrypt, asBytes(plainBytes), &sealedInMemory,
                                     std::int32_t(4 | 0xFFFFFFC0u), 16, "u", "o")));
  EXPECT_EQ(asText(sealedInMemory).size(), sealedBytes.size());
  Bytes roundTrip;
  ASSERT_TRUE(succeeded(processBytes(JobMode::decrypt, sealedInMemory, &roundTrip, 0, 0, "", "o")));
  EXPECT_EQ(withoutIdentifier(std::string(asText(roundTrip))), withoutIdentifier(readFile(opened)));

  // A refusal leaves the output empty, whatever it held.
  Bytes refused = sealedInMemory;
  EXPECT_EQ(processBytes(JobMode::decrypt, sealedInMemory, &refused, 0, 0, "x", "y").status,
            JobStatus::wrongPasswords);
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(processBytes(JobMode::encrypt, asBytes("not a pdf"), &refused, 0, 5, "", "").status,
            JobStatus::notPdf);
  EXPECT_TRUE(refused.empty());
}

}  // namespace
}  // namespace docseal
