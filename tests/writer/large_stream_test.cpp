// Stream data is copied from the input as the output is written, never held whole.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/driver.h"
#include "api/memory_job.h"
#include "docseal/docseal.h"
#include "document/object_loader.h"
#include "document/open_document.h"
#include "fixtures/address_space_limit.h"
#include "fixtures/pdf_builder.h"
#include "security/setup.h"
#include "writer/writer.h"

namespace docseal {
namespace {

using testing::PdfBuilder;
using testing::TempDir;

constexpr std::int64_t kDataSize = std::int64_t{1} << 30;
const std::string kFirst = "FIRST-BYTES";
const std::string kLast = "LAST-BYTES";

// A file whose one content stream (object 3) holds dataSize bytes, mostly a hole (sparse where
// the file system allows): marks at both ends of the data. With indirect, its /Length names
// object 4, written after the stream.
void writeFileWithLargeStream(const std::string& path, std::int64_t dataSize = kDataSize,
                              bool indirect = false) {
  std::ofstream out(path, std::ios::binary);
  const std::string head = "%PDF-1.4\n";
  const std::string catalog = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const std::string pages = "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const std::string stream = "3 0 obj\n<< /Length " +
                             (indirect ? std::string("4 0 R") : std::to_string(dataSize)) +
                             " >>\nstream\n";
  out << head << catalog << pages << stream << kFirst;
  const std::int64_t dataStart =
      std::int64_t(head.size() + catalog.size() + pages.size() + stream.size());
  out.seekp(dataStart + dataSize - std::int64_t(kLast.size()));
  out << kLast << "\nendstream\nendobj\n";
  const std::int64_t lengthObject = dataStart + dataSize + 18;
  const std::string length = "4 0 obj\n" + std::to_string(dataSize) + "\nendobj\n";
  if (indirect) out << length;
  const std::int64_t xref = lengthObject + (indirect ? std::int64_t(length.size()) : 0);
  out << "xref\n0 " << (indirect ? 5 : 4) << "\n"
      << testing::xrefEntry(0, 65535, 'f') << testing::xrefEntry(9, 0, 'n')
      << testing::xrefEntry(std::int64_t(head.size() + catalog.size()), 0, 'n')
      << testing::xrefEntry(std::int64_t(head.size() + catalog.size() + pages.size()), 0, 'n');
  if (indirect) out << testing::xrefEntry(lengthObject, 0, 'n');
  out << "trailer\n<< /Size " << (indirect ? 5 : 4) << " /Root 1 0 R >>\nstartxref\n"
      << xref << "\n%%EOF\n";
}

std::string readRange(const std::string& path, std::int64_t offset, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::string bytes(count, '\0');
  in.read(bytes.data(), std::streamsize(count));
  bytes.resize(std::size_t(in.gcount()));
  return bytes;
}

// Where the data of the one large stream starts and ends in a decrypted output, or -1s.
std::pair<std::int64_t, std::int64_t> dataEnds(const std::string& path) {
  const auto size = std::int64_t(std::filesystem::file_size(path));
  const std::string head = readRange(path, 0, 4096);
  const std::string tail = readRange(path, size - 4096, 4096);
  const std::size_t first = head.find("stream\n" + kFirst);
  const std::size_t last = tail.find(kLast + "\nendstream");
  if (first == std::string::npos || last == std::string::npos) return {-1, -1};
  return {std::int64_t(first + 7), size - 4096 + std::int64_t(last + kLast.size())};
}

// Protecting with RC4 and with AES and decrypting both again, in an address space a quarter of
// the stream's size: the decrypted data has its length and both its ends.
TEST(LargeStreams, ProtectAndDecryptOfAGibibyteStreamNeedLittleMemory) {
  if (testing::kSanitizersReserveAddressSpace) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  }
  TempDir dir;
  const std::string plain = (dir.path() / "plain.pdf").string();
  writeFileWithLargeStream(plain);
  const int bits[] = {128, 256};
  for (const int keyBits : bits) {
    SCOPED_TRACE(keyBits);
    const std::string sealed = (dir.path() / "sealed.pdf").string();
    const std::string back = (dir.path() / "back.pdf").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit limit{rlim_t{256} << 20, rlim_t{256} << 20};
      setrlimit(RLIMIT_AS, &limit);
      const bool done =
          lumvexProtectPDF(plain.c_str(), sealed.c_str(), keyBits, -4, "o", "u") == 1 &&
          lumvexDecryptPDF(sealed.c_str(), back.c_str(), "o", "u") == 1;
      _exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readRange(sealed, 0, 4096).find(kFirst), std::string::npos);
    const auto [start, end] = dataEnds(back);
    EXPECT_GT(start, 0);
    EXPECT_EQ(end - start, kDataSize);
    std::filesystem::remove(sealed);
    std::filesystem::remove(back);
  }
}

// Lengths and positions of stream data left in the input are counted in 64 bits, not in the
// host's size_t: AES encryption of a stream longer than 4 GiB writes its whole new length, in
// the dictionary or in the object its /Length names, and the layout past the stream (offsets
// beyond 4 GiB in the table) passes the output check. No byte of the data is read for that.
TEST(LargeStreams, LengthOfAStreamBeyondFourGibibytesIsWrittenWhole) {
  constexpr std::int64_t kSize = (std::int64_t{1} << 32) + 1000;
  // An IV, the data and 8 bytes of padding.
  const std::string sealedLength = std::to_string(16 + kSize + 8);
  TempDir dir;
  for (const bool indirect : {false, true}) {
    SCOPED_TRACE(indirect ? "indirect /Length" : "direct /Length");
    const std::string plain = (dir.path() / "plain.pdf").string();
    writeFileWithLargeStream(plain, kSize, indirect);
    PdfDocument document;
    ASSERT_EQ(openDocument(document, plain.c_str(), OpenDepth::objectTexts), 1);
    ASSERT_EQ(document.xref.streamPlaces.size(), 1u);
    EXPECT_EQ(document.xref.streamPlaces[0].size, kSize);
    ASSERT_EQ(prepareEncryption(document, -4, 32, passwordFromText("o"), passwordFromText("u")), 1);
    const XrefEntry& holder = *findEntry(document.xref, indirect ? 4 : 3);
    const std::string text(asText(holder.bytes));
    EXPECT_NE(text.find(indirect ? "obj\n" + sealedLength + "\n" : "/Length " + sealedLength + " "),
              std::string::npos)
        << text;
    EXPECT_EQ(document.xref.streamPlaces[0].newSize, 16 + kSize + 8);
    EXPECT_EQ(writeDocumentToNowhere(document), 1);
  }
}

// The data is read from the input while the output is written: an input cut short meanwhile
// (here once the temporary output exists) fails the job as unreadable and leaves no output.
TEST(LargeStreams, InputThatShrinksWhileItsDataIsCopiedFailsTheJob) {
  TempDir dir;
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // Larger than the reader's block: its end is read only when it is copied.
  const std::string data(std::size_t{4} << 20, 'x');
  b.object(3, "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  b.xref();
  b.trailer("/Size 4 /Root 1 0 R");
  const std::string plain = dir.write("plain.pdf", b.finish());
  const std::string sealed = (dir.path() / "sealed.pdf").string();
  std::string input = plain;
  TemporaryFileHook hook;
  hook.context = &input;
  hook.created = [](void* context, const char*) {
    std::filesystem::resize_file(*static_cast<std::string*>(context), std::size_t{2} << 20);
  };
  JobRequest request;
  request.mode = JobMode::encrypt;
  request.inputPath = plain.c_str();
  request.outputPath = sealed.c_str();
  request.keyLength = 16;
  request.temporaryFileHook = &hook;
  const JobResult result = runJob(request);
  EXPECT_EQ(result.status, JobStatus::cannotReadInput);
  EXPECT_FALSE(std::filesystem::exists(sealed));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// The output of a job whose document was opened to depth: stream data held whole
// (wholeDocument) or copied from the input as it is written (objectTexts). Protection with a
// fixed identifier (RC4), or decryption with the user password "u".
std::string jobOutput(OpenDepth depth, const std::string& input, bool protect) {
  PdfDocument document;
  if (openDocument(document, asBytes(input), depth) != 1) return "not opened";
  const std::array<std::uint8_t, 16> id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const bool prepared =
      protect ? prepareEncryption(document, -4, 16, passwordFromText("o"), passwordFromText("u"),
                                  id) == 1
              : prepareDecryption(document, PasswordView{}, passwordFromText("u")) == 1;
  Bytes output;
  if (!prepared || writeDocumentToMemory(document, output) != 1) return "not written";
  return std::string(asText(output));
}

// A file with one content stream of the given dictionary, keyword gap, data and text after it.
std::string fileWithStream(const std::string& dictionary, const std::string& gap,
                           const std::string& data, const std::string& after) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.object(4, dictionary + "\nstream" + gap + data + after);
  b.object(5, std::to_string(data.size()));
  b.xref();
  b.trailer("/Size 6 /Root 1 0 R");
  return b.finish();
}

// Data copied from the input is ciphered and laid out exactly as data held in memory: for each
// shape of stream, protecting, and decrypting what the job protected (RC4 and AES-256), give
// the same bytes both ways.
TEST(LargeStreams, DataCopiedFromTheInputIsWrittenAsDataHeldInMemory) {
  // Longer than the data a text keeps (kHeldDataLimit): it is left in the input.
  const std::string data = "q 1 0 0 1 72 720 cm BT /F1 12 Tf (copied from the input file) Tj ET Q";
  ASSERT_GT(std::int64_t(data.size()), kHeldDataLimit);
  const std::string length = "<< /Length " + std::to_string(data.size());
  struct Shape {
    const char* name;
    std::string file;
  };
  const Shape shapes[] = {
      {"plain", fileWithStream(length + " >>", "\n", data, "\nendstream")},
      {"CR LF", fileWithStream(length + " >>", "\r\n", data, "\r\nendstream")},
      {"lone CR", fileWithStream(length + " >>", "\r", data, "\nendstream")},
      {"blanks after keyword", fileWithStream(length + " >>", "  \n", data, "\nendstream")},
      {"abuts endstream", fileWithStream(length + " >>", "\n", data, "endstream")},
      {"long tail", fileWithStream(length + " >>", "\n", data, "\n\n \n\nendstream")},
      {"text in tail", fileWithStream(length + " >>", "\n", data, "\n%x\nendstream")},
      {"indirect", fileWithStream("<< /Length 5 0 R >>", "\n", data, "\nendstream")},
      {"strings",
       fileWithStream(length + " /Name (a string) /Id <0102> >>", "\n", data, "\nendstream")},
      {"no /Length", fileWithStream("<< >>", "\n", data, "\nendstream")},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string sealed = jobOutput(OpenDepth::objectTexts, shape.file, true);
    ASSERT_TRUE(sealed.starts_with("%PDF-")) << sealed;
    EXPECT_EQ(sealed, jobOutput(OpenDepth::wholeDocument, shape.file, true));
    EXPECT_EQ(jobOutput(OpenDepth::objectTexts, sealed, false),
              jobOutput(OpenDepth::wholeDocument, sealed, false));
    Bytes aes;
    ASSERT_TRUE(
        succeeded(processBytes(JobMode::encrypt, asBytes(shape.file), &aes, -4, 32, "u", "o")));
    const std::string aesSealed(asText(aes));
    EXPECT_EQ(jobOutput(OpenDepth::objectTexts, aesSealed, false),
              jobOutput(OpenDepth::wholeDocument, aesSealed, false));
  }
}

// Ciphered data after a lone CR that deciphers to an LF first: the decrypted stream gets an LF
// after the CR, or readers would take that LF for the end of line. The sealed files are made by
// protecting data that begins with an LF after CR LF, then taking the LF of the gap away (and
// a byte into the dictionary, so that the offsets stay).
TEST(LargeStreams, LoneCarriageReturnBeforeDataThatDecryptsToAnLf) {
  const std::string data = "\nq 1 0 0 1 72 720 cm BT /F1 12 Tf (begins with a line feed) Tj ET Q";
  const std::string plain = fileWithStream("<< /Length " + std::to_string(data.size()) + " >>",
                                           "\r\n", data, "\nendstream");
  const auto loneCr = [](std::string file) {
    file.replace(file.find("stream\r\n"), 8, "stream\r");
    file.replace(file.find("<< /Length"), 2, "<<\x20");
    return file;
  };
  const std::string rc4 = loneCr(jobOutput(OpenDepth::objectTexts, plain, true));
  Bytes aes;
  ASSERT_TRUE(succeeded(processBytes(JobMode::encrypt, asBytes(plain), &aes, -4, 32, "u", "o")));
  for (const std::string& sealed : {rc4, loneCr(std::string(asText(aes)))}) {
    const std::string opened = jobOutput(OpenDepth::objectTexts, sealed, false);
    EXPECT_NE(opened.find("stream\r\n" + data), std::string::npos);
    EXPECT_EQ(opened, jobOutput(OpenDepth::wholeDocument, sealed, false));
  }
}

}  // namespace
}  // namespace docseal
