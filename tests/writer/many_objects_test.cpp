// A job holds no more than the texts of the input's objects, never their ciphered texts as well:
// each object is ciphered right before it is written and its text freed once written. A
// decryption reads each text from the input only when the writer reaches it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "docseal/docseal.h"
#include "fixtures/address_space_limit.h"
#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::TempDir;

constexpr int kStringObjects = 60000;
constexpr std::size_t kStringSize = 1500;

// kStringObjects objects of one literal string each, about 90 MB of object text. A protection
// writes each string in hexadecimal, twice its size: the ciphered texts of all objects held at
// once would take about 180 MB.
void writeFileOfManyStrings(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::int64_t> offsets;
  std::int64_t at = 0;
  const auto put = [&](const std::string& text) {
    out << text;
    at += std::int64_t(text.size());
  };
  put("%PDF-1.4\n");
  offsets.push_back(at);
  put("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  offsets.push_back(at);
  put("2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n");
  const std::string string = "[(" + std::string(kStringSize, 's') + ")]";
  for (int number = 3; number < kStringObjects + 3; ++number) {
    offsets.push_back(at);
    put(std::to_string(number) + " 0 obj\n" + string + "\nendobj\n");
  }
  const std::int64_t xref = at;
  out << "xref\n0 " << offsets.size() + 1 << "\n" << testing::xrefEntry(0, 65535, 'f');
  for (const std::int64_t offset : offsets) out << testing::xrefEntry(offset, 0, 'n');
  out << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n"
      << xref << "\n%%EOF\n";
}

// Whether job() returns 1 in a child process whose address space is limited to megabytes.
template <typename Job>
bool succeedsWithinAddressSpace(rlim_t megabytes, Job job) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const rlim_t bytes = megabytes << 20;
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    _exit(job() == 1 ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Protecting with RC4 and with AES in an address space of 150 MB: room for the input's object
// texts (about 90 MB) with some to spare, but not for the ciphered texts of all the objects at
// once (about 190 MB).
TEST(ManyObjects, ProtectionNeedsRoomForTheObjectTextsOnly) {
  if (testing::kSanitizersReserveAddressSpace) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  }
  TempDir dir;
  const std::string plain = (dir.path() / "plain.pdf").string();
  writeFileOfManyStrings(plain);
  const int bits[] = {128, 256};
  for (const int keyBits : bits) {
    SCOPED_TRACE(keyBits);
    const std::string sealed = (dir.path() / "sealed.pdf").string();
    EXPECT_TRUE(succeedsWithinAddressSpace(150, [&] {
      return lumvexProtectPDF(plain.c_str(), sealed.c_str(), keyBits, -4, "o", "u");
    }));
  }
}

// Decrypting with RC4 and with AES in an address space of 100 MB: the input's object texts
// (their strings in hexadecimal, about 180 MB) are never all held; each is read from the input
// when the writer reaches it, and freed once written.
TEST(ManyObjects, DecryptionHoldsNoRoomForAllObjectTexts) {
  if (testing::kSanitizersReserveAddressSpace) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  }
  TempDir dir;
  const std::string plain = (dir.path() / "plain.pdf").string();
  writeFileOfManyStrings(plain);
  const int bits[] = {128, 256};
  for (const int keyBits : bits) {
    SCOPED_TRACE(keyBits);
    const std::string sealed = (dir.path() / "sealed.pdf").string();
    const std::string opened = (dir.path() / "opened.pdf").string();
    ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), keyBits, -4, "o", "u"), 1);
    EXPECT_TRUE(succeedsWithinAddressSpace(
        100, [&] { return lumvexDecryptPDF(sealed.c_str(), opened.c_str(), "o", "u"); }));
    std::ifstream back(opened, std::ios::binary | std::ios::ate);
    EXPECT_GT(std::int64_t(back.tellg()), std::int64_t(kStringObjects) * std::int64_t(kStringSize));
  }
}

}  // namespace
}  // namespace docseal
