// Protection of damaged files, proven against qpdf, which repairs damaged files too: each file
// that can be read or rebuilt comes out protected with every object that qpdf finds in the
// input, equal object for object once qpdf deciphers it; a file that cannot be rebuilt is
// refused and the target stays as it was.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "docseal/docseal.h"
#include "fixtures/damaged_files.h"
#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::DamageOutcome;
using testing::TempDir;

bool haveQpdf() { return std::system("qpdf --version > /dev/null 2>&1") == 0; }

std::string readCommand(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  std::array<char, 4096> block{};
  std::size_t got = 0;
  while ((got = std::fread(block.data(), 1, block.size(), pipe)) > 0) out.append(block.data(), got);
  pclose(pipe);
  return out;
}

// qpdf's JSON view of every object, keyed "obj:N G R", each value as qpdf prints it (raw
// stream data, strings deciphered). Objects that hold nothing (null) are left out.
std::map<std::string, std::string> qpdfObjects(const std::string& file,
                                               const std::string& password = "") {
  const std::string options = password.empty() ? "" : " --password=" + password;
  std::istringstream json(readCommand("qpdf" + options +
                                      " --json=2 --json-key=qpdf --json-stream-data=inline "
                                      "--decode-level=none " +
                                      file));
  std::map<std::string, std::string> objects;
  std::string line, key, value;
  const auto keep = [&] {
    while (!value.empty() && (value.back() == ',' || value.back() == '\n')) value.pop_back();
    if (key.rfind("obj:", 0) == 0 && value.find("\"value\": null") == std::string::npos) {
      objects[key] = value;
    }
    key.clear();
    value.clear();
  };
  while (std::getline(json, line)) {
    // Each object opens at six spaces of indentation; its members lie deeper.
    if (line.rfind("      \"", 0) == 0) {
      keep();
      key = line.substr(7, line.find('"', 7) - 7);
    } else if (line.rfind("       ", 0) != 0) {
      keep();
      continue;
    }
    value += line + "\n";
  }
  keep();
  return objects;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RepairedJobs, DamagedFilesAreProtectedWholeOrRefused) {
  if (!haveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  for (const auto& file : testing::damagedFiles()) {
    SCOPED_TRACE(file.name);
    TempDir dir;
    const std::string input = dir.write("damaged.pdf", file.bytes);
    const std::string output = (dir.path() / "sealed.pdf").string();
    const std::int32_t result =
        lumvexProtectPDF(input.c_str(), output.c_str(), 128, 0, "owner", "user");
    EXPECT_EQ(readFile(input), file.bytes);
    if (file.outcome == DamageOutcome::refused) {
      EXPECT_EQ(result, 0);
      EXPECT_FALSE(std::filesystem::exists(output));
      const std::string kept = "an existing file\n";
      dir.write("sealed.pdf", kept);
      EXPECT_EQ(lumvexProtectPDF(input.c_str(), output.c_str(), 128, 0, "owner", "user"), 0);
      EXPECT_EQ(readFile(output), kept);
      continue;
    }
    ASSERT_EQ(result, 1);
    const auto before = qpdfObjects(input);
    const auto after = qpdfObjects(output, "user");
    ASSERT_FALSE(before.empty());
    // Every object the input holds as read or rebuilt comes out; every object qpdf finds in
    // the input comes out as qpdf read it.
    for (const int number : file.objects) {
      EXPECT_TRUE(after.count("obj:" + std::to_string(number) + " 0 R")) << number;
    }
    for (const auto& [key, value] : before) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(after.count(key));
      EXPECT_EQ(after.at(key), value);
    }
    EXPECT_EQ(readCommand("qpdf --password=user --show-npages " + output), "3\n");
  }
}

// An encrypted file whose startxref points nowhere: the rebuilt table finds the Encrypt
// dictionary and the identifier in the trailer, and the file decrypts to every object.
TEST(RepairedJobs, AnEncryptedFileIsRebuiltAndDecrypts) {
  if (!haveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  const std::string plain = dir.write("plain.pdf", testing::threePageFile());
  for (const int bits : {40, 128}) {
    SCOPED_TRACE(bits);
    const std::string sealed = (dir.path() / "sealed.pdf").string();
    ASSERT_EQ(lumvexProtectPDF(plain.c_str(), sealed.c_str(), bits, 0, "owner", "user"), 1);
    std::string bytes = readFile(sealed);
    bytes = bytes.substr(0, bytes.rfind("startxref")) + "startxref\n9\n%%EOF\n";
    const std::string damaged = dir.write("damaged.pdf", bytes);
    const std::string output = (dir.path() / "open.pdf").string();
    ASSERT_EQ(lumvexDecryptPDF(damaged.c_str(), output.c_str(), "", "user"), 1);
    const auto before = qpdfObjects(plain);
    const auto after = qpdfObjects(output);
    for (const auto& [key, value] : before) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(after.count(key));
      EXPECT_EQ(after.at(key), value);
    }
  }
}

// A file that qpdf writes with object streams and a cross-reference stream, its startxref then
// pointing nowhere: the rebuilt table finds the compressed objects in the object streams.
TEST(RepairedJobs, ObjectStreamsOfARealWriterAreRebuilt) {
  if (!haveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  const std::string plain = dir.write("plain.pdf", testing::threePageFile());
  const std::string packed = (dir.path() / "packed.pdf").string();
  ASSERT_EQ(std::system(("qpdf --object-streams=generate " + plain + " " + packed).c_str()), 0);
  std::string bytes = readFile(packed);
  const auto keyword = bytes.rfind("startxref");
  ASSERT_NE(keyword, std::string::npos);
  bytes = bytes.substr(0, keyword) + "startxref\n9\n%%EOF\n";
  const std::string damaged = dir.write("damaged.pdf", bytes);
  const std::string output = (dir.path() / "sealed.pdf").string();
  ASSERT_EQ(lumvexProtectPDF(damaged.c_str(), output.c_str(), 128, 0, "owner", "user"), 1);
  const auto before = qpdfObjects(packed);
  const auto after = qpdfObjects(output, "user");
  ASSERT_FALSE(before.empty());
  for (const auto& [key, value] : before) {
    SCOPED_TRACE(key);
    if (value.find("\"/Type\": \"/XRef\"") != std::string::npos) continue;
    ASSERT_TRUE(after.count(key));
    EXPECT_EQ(after.at(key), value);
  }
  EXPECT_EQ(readCommand("qpdf --password=user --show-npages " + output), "3\n");
}

}  // namespace
}  // namespace docseal
