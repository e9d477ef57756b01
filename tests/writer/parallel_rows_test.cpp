// Jobs that spread the ciphering of their rows over threads write what one thread writes, byte
// for byte, fail where one thread fails, and give every AES string an IV of its own. Run under
// ThreadSanitizer by the threads preset.
#include "writer/parallel_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "api/driver.h"
#include "document/open_document.h"
#include "fixtures/damaged_files.h"
#include "fixtures/file_contents.h"
#include "fixtures/pdf_builder.h"
#include "security/setup.h"
#include "transform/object_walker.h"
#include "writer/writer.h"

namespace docseal {
namespace {

using testing::PdfBuilder;
using testing::readFile;
using testing::TempDir;

constexpr std::array<std::uint8_t, 32> kIvKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Shares of 37 rows, three threads ciphering and the writer's own: a window is 111 rows, so
// the rows below come in many windows, and every kind of row falls in every place of a share.
ParallelWork spreadWork(unsigned threads) {
  ParallelWork work;
  work.threads = threads;
  work.rowThreshold = 0;
  work.rowsPerShare = 37;
  work.ivKey = kIvKey.data();
  return work;
}

// Every kind of row the pass meets, over and over: texts with literal and hexadecimal strings,
// a text whose string holds the word "stream", texts without strings, streams whose data is
// left in the input and ones held in their text (with strings in the dictionary), streams whose
// /Length is an object of its own, placed after the stream or before it.
std::string manyKindsOfRows(int count) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const std::string data(200, 'd');
  for (int n = 3; n < count; ++n) {
    const std::string number = std::to_string(n);
    switch (n % 9) {
      case 0:
        b.object(n, "<< /Title (Row " + number + " \\(paren\\)) /Keys [(a) (b" + number + ")] >>");
        break;
      case 1:
        b.object(n, "[<48656C6C6F20" + number + "> (upstream " + number + ")]");
        break;
      case 2:
        b.object(n, "<< /Length " + std::to_string(data.size()) +
                        " /N (in dictionary) >>\nstream\n" + data + number + "\nendstream");
        break;
      case 3:
        b.object(
            n, "<< /Length " + std::to_string(n + 1) + " 0 R >>\nstream\n" + data + "\nendstream");
        break;
      case 4:
        b.object(n, std::to_string(data.size()));
        break;
      case 5:
        b.object(n, std::to_string(data.size() + 1));
        break;
      case 6:
        b.object(n, "<< /Length " + std::to_string(n - 1) + " 0 R /S (short) >>\nstream\n" + data +
                        "x\nendstream");
        break;
      case 7:
        b.object(n, "<< /Length 6 >>\nstream\nshort!\nendstream");
        break;
      default:
        b.object(n, "<< /Type /Annot /Rect [0 0 " + number + " 1] >>");
        break;
    }
  }
  b.xref();
  b.trailer("/Size " + std::to_string(count) + " /Root 1 0 R");
  return b.finish();
}

// The document as a job opens it, with the job's parallel work.
void openAsJob(PdfDocument& document, const std::string& path, const ParallelWork& work) {
  document.parallel = work;
  document.leaveTextsInInput = true;
  ASSERT_EQ(openDocument(document, path.c_str(), OpenDepth::objectTexts), 1);
  document.cipherAsWritten = true;
  document.releaseTextsAsWritten = true;
}

// Gives to the protection that from was set up with (its keys, identifier and Encrypt
// dictionary), so that both write the same bytes where their rows are ciphered alike.
void takeProtection(const PdfDocument& from, PdfDocument& to) {
  to.security = from.security;
  ASSERT_TRUE(cipherAllObjects(to));
  to.xref.entries.push_back(from.xref.entries.back());
  to.xref.encryptObject = from.xref.encryptObject;
  to.xref.encrypted = true;
  to.version = from.version;
}

// The rows whose text a document still holds: once written, a job's texts are let go, by the
// writer on one thread and by the threads that made them when spread.
std::vector<std::size_t> rowsHoldingText(const PdfDocument& document) {
  std::vector<std::size_t> held;
  for (std::size_t index = 0; index < document.xref.entries.size(); ++index) {
    if (!document.xref.entries[index].bytes.empty()) held.push_back(index);
  }
  return held;
}

struct ProtectedPair {
  std::string serial;
  std::string spread;
  std::vector<std::size_t> serialHeld;  // rowsHoldingText after the write
  std::vector<std::size_t> spreadHeld;
};

ProtectedPair protectBothWays(const TempDir& dir, const std::string& input,
                              std::int32_t keyLength) {
  PdfDocument serial;
  PdfDocument spread;
  openAsJob(serial, input, spreadWork(1));
  openAsJob(spread, input, spreadWork(4));
  EXPECT_EQ(
      prepareEncryption(serial, -4, keyLength, passwordFromText("owner"), passwordFromText("user")),
      1);
  takeProtection(serial, spread);
  const std::string one = (dir.path() / "serial.pdf").string();
  const std::string many = (dir.path() / "spread.pdf").string();
  EXPECT_EQ(writeDocument(serial, one.c_str()), 1);
  EXPECT_EQ(writeDocument(spread, many.c_str()), 1);
  return {readFile(one), readFile(many), rowsHoldingText(serial), rowsHoldingText(spread)};
}

JobResult decryptWith(const std::string& input, const std::string& output, unsigned threads) {
  const ParallelWork work = spreadWork(threads);
  JobRequest request;
  request.mode = JobMode::decrypt;
  request.inputPath = input.c_str();
  request.outputPath = output.c_str();
  request.userPassword = "user";
  request.threads = threads;
  request.tuning = &work;
  return runJob(request);
}

// The first 16 bytes of every hexadecimal string of at least two blocks: an AES string's IV.
// Decrypts sealedPath on one thread and on four; both outputs must be the same bytes.
void expectDecryptionsAgree(const TempDir& dir, const std::string& sealedPath) {
  const std::string one = (dir.path() / "one.pdf").string();
  const std::string many = (dir.path() / "many.pdf").string();
  ASSERT_TRUE(succeeded(decryptWith(sealedPath, one, 1)));
  ASSERT_TRUE(succeeded(decryptWith(sealedPath, many, 4)));
  EXPECT_TRUE(readFile(one) == readFile(many));
}

std::vector<std::string> ivsOf(const std::string& pdf) {
  std::vector<std::string> ivs;
  for (std::size_t at = pdf.find('<'); at != std::string::npos; at = pdf.find('<', at + 1)) {
    std::size_t end = at + 1;
    while (end < pdf.size() && std::isxdigit(static_cast<unsigned char>(pdf[end]))) ++end;
    if (end < pdf.size() && pdf[end] == '>' && end - at - 1 >= 64) {
      ivs.push_back(pdf.substr(at + 1, 32));
    }
  }
  return ivs;
}

TEST(ParallelRows, ProtectionWritesWhatOneThreadWrites) {
  TempDir dir;
  const std::string input = dir.write("rows.pdf", manyKindsOfRows(1500));
  for (const std::int32_t keyLength : {5, 16, kAes256KeyLength}) {
    SCOPED_TRACE("key length " + std::to_string(keyLength));
    const ProtectedPair out = protectBothWays(dir, input, keyLength);
    ASSERT_GT(out.serial.size(), 100000u);
    EXPECT_TRUE(out.serial == out.spread);
    EXPECT_LT(out.serialHeld.size(), 10u);
    EXPECT_EQ(out.serialHeld, out.spreadHeld);
    if (keyLength == kAes256KeyLength) {
      // Each string's IV is its own: made from its row and place, never repeated.
      const std::vector<std::string> ivs = ivsOf(out.spread);
      EXPECT_GT(ivs.size(), 800u);
      EXPECT_EQ(std::set<std::string>(ivs.begin(), ivs.end()).size(), ivs.size());
    }
  }
}

// Streams whose data the workers cipher a window ahead of the writer, between ones they must
// not: data too large to hold (left to the writer), a stream that another stream's /Length names
// (whose text that stream's ciphering may rewrite), and empty data.
std::string streamsOfEverySize(int count) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (int n = 3; n < count; ++n) {
    const std::string number = std::to_string(n);
    std::string data(std::size_t(n % 5) * 97 + 1, char('a' + n % 26));
    if (n % 50 == 0) data.assign((std::size_t{600} << 10) + std::size_t(n), 'L');
    if (n % 11 == 0) data.clear();
    std::string length = std::to_string(data.size());
    if (n % 7 == 0) length = std::to_string(n + 1) + " 0 R";
    b.object(n,
             "<< /Length " + length + " /Row (" + number + ") >>\nstream\n" + data + "\nendstream");
  }
  b.xref();
  b.trailer("/Size " + std::to_string(count) + " /Root 1 0 R");
  return b.finish();
}

TEST(ParallelRows, StreamDataCipheredAheadIsWhatOneThreadWrites) {
  TempDir dir;
  const std::string input = dir.write("streams.pdf", streamsOfEverySize(700));
  for (const std::int32_t keyLength : {16, kAes256KeyLength}) {
    SCOPED_TRACE("key length " + std::to_string(keyLength));
    const ProtectedPair out = protectBothWays(dir, input, keyLength);
    ASSERT_GT(out.serial.size(), std::size_t{7} << 20);
    EXPECT_TRUE(out.serial == out.spread);
    EXPECT_EQ(out.serialHeld, out.spreadHeld);
    const std::string sealedPath = dir.write("sealed.pdf", out.serial);
    expectDecryptionsAgree(dir, sealedPath);
  }
}

// Streams with a direct /Length, whose texts the workers read back a window ahead for the pass,
// among streams whose /Length objects stand three windows before them: writing such an object
// makes the pass cipher the stream that names it, far past the window being written.
std::string lengthsNamedFromFarAhead(int count) {
  constexpr int kDistance = 350;
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const auto dataOf = [](int n) {
    return std::string(std::size_t(n % 7) * 31 + 5, char('a' + n % 26));
  };
  for (int n = 3; n < count; ++n) {
    const std::string number = std::to_string(n);
    if (n % 10 == 3 && n + kDistance < count) {
      b.object(n, std::to_string(dataOf(n + kDistance).size()));
    } else if (n % 10 == 3 && n - kDistance >= 3) {
      b.object(n, "<< /Length " + std::to_string(n - kDistance) + " 0 R /Row (" + number +
                      ") >>\nstream\n" + dataOf(n) + "\nendstream");
    } else {
      b.object(n, "<< /Length " + std::to_string(dataOf(n).size()) + " /Row (" + number +
                      ") >>\nstream\n" + dataOf(n) + "\nendstream");
    }
  }
  b.xref();
  b.trailer("/Size " + std::to_string(count) + " /Root 1 0 R");
  return b.finish();
}

TEST(ParallelRows, StreamTextsReadAheadAreWhatOneThreadWrites) {
  TempDir dir;
  const std::string input = dir.write("far.pdf", lengthsNamedFromFarAhead(1500));
  for (const std::int32_t keyLength : {16, kAes256KeyLength}) {
    SCOPED_TRACE("key length " + std::to_string(keyLength));
    const ProtectedPair out = protectBothWays(dir, input, keyLength);
    EXPECT_TRUE(out.serial == out.spread);
    EXPECT_EQ(out.serialHeld, out.spreadHeld);
    const std::string sealedPath = dir.write("sealed.pdf", out.serial);
    expectDecryptionsAgree(dir, sealedPath);
  }
}

TEST(ParallelRows, DecryptionWritesWhatOneThreadWrites) {
  TempDir dir;
  const std::string input = dir.write("rows.pdf", manyKindsOfRows(1500));
  for (const std::int32_t keyLength : {16, kAes256KeyLength}) {
    SCOPED_TRACE("key length " + std::to_string(keyLength));
    const ProtectedPair sealed = protectBothWays(dir, input, keyLength);
    const std::string sealedPath = dir.write("sealed.pdf", sealed.serial);
    expectDecryptionsAgree(dir, sealedPath);
  }
}

// Streams among which some have a text that does not settle their layout on its own: one
// without "endobj" (the next object's place ends it) and one whose end keyword is misspelt.
std::string streamsSomeUnsettled(int count) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (int n = 3; n < count; ++n) {
    const std::string number = std::to_string(n);
    const std::string data(std::size_t(n % 13) * 17 + 40, char('a' + n % 26));
    const std::string head =
        "<< /Length " + std::to_string(data.size()) + " /Row (" + number + ") >>\nstream\n" + data;
    if (n % 5 == 0) {
      b.markObject(n).raw(number + " 0 obj\n" + head + "\nendstream\n");
    } else if (n % 5 == 1) {
      b.object(n, head + "\nendstrem");
    } else {
      b.object(n, head + "\nendstream");
    }
  }
  b.xref();
  b.trailer("/Size " + std::to_string(count) + " /Root 1 0 R");
  return b.finish();
}

// Before the walk, the stream rows whose text does not settle their layout get their data back;
// the texts are looked at in shares on a large table: the same rows are held, and every row,
// its text left in the input or not, ends as one thread leaves it.
TEST(ParallelRows, StreamsHeldBeforeTheWalkAreThoseOneThreadHolds) {
  TempDir dir;
  const std::string input = dir.write("unsettled.pdf", streamsSomeUnsettled(1500));
  std::vector<std::vector<std::string>> tables;
  for (const unsigned threads : {1u, 4u}) {
    PdfDocument document;
    openAsJob(document, input, spreadWork(threads));
    ASSERT_TRUE(cipherAllObjects(document));
    std::vector<std::string> rows;
    std::size_t left = 0;
    std::size_t held = 0;
    for (std::size_t index = 0; index < document.xref.entries.size(); ++index) {
      const XrefEntry& row = document.xref.entries[index];
      const std::uint32_t leftSize = document.xref.leftTextSizes[index];
      rows.push_back(std::to_string(row.streamPlace) + " " + std::to_string(leftSize) + " " +
                     std::string(row.bytes.begin(), row.bytes.end()));
      left += row.streamPlace >= 0 ? 1 : 0;
      held += row.streamPlace < 0 && row.bytes.size() > 40 ? 1 : 0;
    }
    // Most streams keep their data in the input; those the look holds are whole in memory.
    EXPECT_GT(left, 700u);
    EXPECT_GT(held, 200u);
    tables.push_back(std::move(rows));
  }
  EXPECT_TRUE(tables[0] == tables[1]);
}

// What the open made of a file: its answer and its whole table.
struct OpenedTable {
  std::int32_t opened = 0;
  OpenFailure failure = OpenFailure::none;
  bool repaired = false;
  bool inputFailed = false;
  std::vector<std::string> rows;  // each row's fields and text
  std::vector<std::uint32_t> leftTextSizes;
  std::vector<std::string> streamPlaces;
  bool operator==(const OpenedTable&) const = default;
};

OpenedTable openWith(const std::string& path, unsigned threads) {
  PdfDocument document;
  document.parallel = spreadWork(threads);
  document.parallel.rowsPerShare = 2;
  document.leaveTextsInInput = true;
  OpenedTable table;
  table.opened = openDocument(document, path.c_str(), OpenDepth::objectTexts);
  table.failure = document.openFailure;
  table.repaired = document.xref.repaired;
  table.inputFailed = document.input.failed;
  for (const XrefEntry& row : document.xref.entries) {
    table.rows.push_back(std::to_string(row.number) + " " + std::to_string(row.generation) + " " +
                         std::to_string(row.offset) + " " + std::to_string(row.streamPlace) + " " +
                         std::to_string(int(row.type)) + " " +
                         std::string(row.bytes.begin(), row.bytes.end()));
  }
  table.leftTextSizes = document.xref.leftTextSizes;
  for (const StreamPlace& place : document.xref.streamPlaces) {
    table.streamPlaces.push_back(std::to_string(place.offset) + " " + std::to_string(place.size) +
                                 " " + std::to_string(place.tailSize));
  }
  return table;
}

// The open loads the objects of many rows on other threads too: sound, damaged and repaired
// files open to the same table, or are refused for the same reason, as on one thread.
TEST(ParallelRows, OpenMakesTheTableOneThreadMakes) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files = {{"rows", manyKindsOfRows(1500)}};
  for (const testing::DamagedFile& damaged : testing::damagedFiles()) {
    files.emplace_back(damaged.name, damaged.bytes);
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = dir.write("open.pdf", bytes);
    const OpenedTable one = openWith(path, 1);
    EXPECT_TRUE(one == openWith(path, 4));
    if (name == "rows") {
      EXPECT_EQ(one.opened, 1);
      EXPECT_GT(one.streamPlaces.size(), 300u);
    }
  }
}

// An input cut short while the job writes (the rows' texts are read back then, past the first
// block of the input that the open left in memory): the job with threads fails as the one
// without does, and leaves no output.
TEST(ParallelRows, InputCutWhileWritingFailsAsOneThreadFails) {
  TempDir dir;
  const std::string plain = manyKindsOfRows(12000);
  ASSERT_GT(plain.size(), std::size_t{3} << 19);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const std::string input = dir.write("cut.pdf", plain);
    const std::string output = (dir.path() / "out.pdf").string();
    TemporaryFileHook hook;
    hook.context = const_cast<std::string*>(&input);
    hook.created = [](void* context, const char*) {
      const auto& path = *static_cast<const std::string*>(context);
      std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
    };
    const ParallelWork work = spreadWork(threads);
    JobRequest request;
    request.mode = JobMode::encrypt;
    request.keyLength = 16;
    request.inputPath = input.c_str();
    request.outputPath = output.c_str();
    request.threads = threads;
    request.tuning = &work;
    request.temporaryFileHook = &hook;
    const JobResult result = runJob(request);
    EXPECT_EQ(result.status, JobStatus::cannotReadInput);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// An output that cannot take the bytes (a full disk): the blocks the job's threads write behind
// it fail the job as one thread's writes do, with the same status and system error.
TEST(ParallelRows, FullOutputFailsAsOneThreadFails) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  TempDir dir;
  const std::string input = dir.write("streams.pdf", streamsOfEverySize(700));
  std::vector<JobResult> results;
  for (const unsigned threads : {1u, 4u}) {
    const ParallelWork work = spreadWork(threads);
    JobRequest request;
    request.mode = JobMode::encrypt;
    request.keyLength = 16;
    request.inputPath = input.c_str();
    request.outputPath = "/dev/full";
    request.threads = threads;
    request.tuning = &work;
    results.push_back(runJob(request));
  }
  EXPECT_EQ(results[0].status, JobStatus::cannotWriteOutput);
  EXPECT_EQ(results[1].status, results[0].status);
  EXPECT_EQ(results[1].systemError, results[0].systemError);
  EXPECT_NE(results[1].systemError, 0);
}

}  // namespace
}  // namespace docseal
