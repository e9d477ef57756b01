// The five functions called from many threads at once: each call works on its own document, so
// eight threads on eight files, and two threads on one input, must answer and write exactly
// what one thread does. Run under ThreadSanitizer by the threads preset.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "docseal/docseal.h"
#include "fixtures/file_contents.h"
#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::PdfBuilder;
using testing::readFile;
using testing::TempDir;

constexpr int kFiles = 8;
constexpr int kRounds = 3;

// File i: its own title, and a stream of i * 300 bytes.
std::string numberedPdf(int i) {
  const std::string data(static_cast<std::size_t>(i) * 300 + 1, static_cast<char>('a' + i));
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "<< /Title (File " + std::to_string(i) + ") >>");
  b.object(4, "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  b.xref();
  b.trailer(
      "/Size 5 /Root 1 0 R /Info 3 0 R /ID [<00112233445566778899AABBCCDDEEFF>"
      "<00112233445566778899AABBCCDDEEFF>]");
  return b.finish();
}

// What the five functions answer on one plain file and its protected copy, and the bytes that
// the protected copy decrypts to.
struct Answers {
  std::array<std::int32_t, 7> results{};
  std::string decrypted;
  bool operator==(const Answers&) const = default;
};

Answers askEverything(const std::string& plain, const std::string& sealed,
                      const std::string& outputs) {
  Answers a;
  const std::string reprotected = outputs + "-protected.pdf";
  const std::string decrypted = outputs + "-decrypted.pdf";
  a.results = {lumvexIsValidPDFFile(plain.c_str()),
               lumvexIsPDFEncrypted(plain.c_str()),
               lumvexIsPDFEncrypted(sealed.c_str()),
               lumvexTestEncryptedPDF(sealed.c_str(), "owner", "wrong"),
               lumvexTestEncryptedPDF(sealed.c_str(), "wrong", "wrong"),
               lumvexProtectPDF(plain.c_str(), reprotected.c_str(), 128, 0, "owner", "user"),
               lumvexDecryptPDF(sealed.c_str(), decrypted.c_str(), "", "user")};
  // A protection draws a new identifier each time: it is checked by what opens it.
  if (lumvexTestEncryptedPDF(reprotected.c_str(), "", "user") != 1) a.results[5] = -1;
  a.decrypted = readFile(decrypted);
  return a;
}

TEST(Threads, ManyThreadsAnswerAsOneDoes) {
  TempDir dir;
  std::vector<std::string> plain;
  std::vector<std::string> sealed;
  for (int i = 0; i < kFiles; ++i) {
    plain.push_back(dir.write("plain-" + std::to_string(i) + ".pdf", numberedPdf(i)));
    sealed.push_back((dir.path() / ("sealed-" + std::to_string(i) + ".pdf")).string());
    ASSERT_EQ(lumvexProtectPDF(plain[i].c_str(), sealed[i].c_str(), 128, 0, "owner", "user"), 1);
  }
  const auto outputs = [&](const std::string& who) { return (dir.path() / who).string(); };
  std::vector<Answers> expected;
  for (int i = 0; i < kFiles; ++i) {
    expected.push_back(askEverything(plain[i], sealed[i], outputs("one-" + std::to_string(i))));
    ASSERT_EQ(expected[i].results, (std::array<std::int32_t, 7>{1, 0, 1, 1, 0, 1, 1}));
  }

  // Threads 0-7 take files 0-7; threads 8 and 9 both take file 0, which thread 0 reads too.
  constexpr int kThreads = kFiles + 2;
  std::vector<std::vector<Answers>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int file = t < kFiles ? t : 0;
      for (int round = 0; round < kRounds; ++round) {
        seen[t].push_back(
            askEverything(plain[file], sealed[file], outputs("thread-" + std::to_string(t))));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    for (const Answers& answers : seen[t]) EXPECT_TRUE(answers == expected[t < kFiles ? t : 0]);
  }
}

}  // namespace
}  // namespace docseal
