// The driver's reason for each kind of refusal, and the password that opened a file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "api/driver.h"
#include "fixtures/damaged_files.h"
#include "fixtures/pdf_builder.h"

namespace docseal {
namespace {

using testing::PdfBuilder;
using testing::TempDir;

// Object 3 holds a string, so a protection has something to cipher although the file has no
// stream. /Size 4 counts rows 0 to 3.
std::string smallPdf(std::string_view header = "%PDF-1.4\n") {
  PdfBuilder b(header);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(3, "<< /Title (a title) >>");
  b.xref();
  b.trailer("/Size 4 /Root 1 0 R /Info 3 0 R");
  return b.finish();
}

// Encrypted with a handler other than the Standard one: nothing to decipher it with.
std::string foreignHandlerPdf() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // The test below tries this file with two empty passwords and expects unsupportedSecurity, not
  // wrongPasswords: the handler's name must be judged apart from whether a password fits.
  b.object(3, "<< /Filter /Adobe.PubSec /V 4 /R 4 /Length 128 >>");
  b.xref();
  b.trailer("/Size 4 /Root 1 0 R /Encrypt 3 0 R /ID [<00112233445566778899AABBCCDDEEFF><00>]");
  return b.finish();
}

// The key length is in bytes here, 16 for 128 bits, and the user password comes before the owner
// password. The permissions value -4 is 0xFFFFFFFC, every bit set but the lowest two.
JobResult protect(const std::string& in, const std::string& out) {
  return processFile(JobMode::encrypt, in.c_str(), out.c_str(), -4, 16, "user", "owner");
}

JobResult decrypt(const std::string& in, const std::string& out, const char* user,
                  const char* owner) {
  return processFile(JobMode::decrypt, in.c_str(), out.c_str(), 0, 0, user, owner);
}

// The members are initialised in the order they are declared, so dir must stay first: the paths
// below it are made from it. The file at out is only named, not created. The constructor uses
// EXPECT because the ASSERT macros return from the function, which a constructor does not allow.
struct Files {
  TempDir dir;
  std::string plain = dir.write("plain.pdf", smallPdf());
  std::string sealed = (dir.path() / "sealed.pdf").string();
  std::string out = (dir.path() / "out.pdf").string();
  Files() { EXPECT_EQ(protect(plain, sealed).status, JobStatus::ok); }
};

TEST(JobStatus, EachRefusalHasItsReason) {
  Files f;
  const std::string pdf = smallPdf();
  struct Case {
    const char* name;
    JobResult result;
    JobStatus status;
    // 0 means that the case does not check the system error.
    int systemError;
  };
  // The jobs run while this array is being filled, one after another, before the loop looks at any
  // result. The cut file ends just before the first " obj", so it keeps its header and counts as
  // damaged, while the text file has no header and is notPdf.
  const Case cases[] = {
      {"missing input", protect((f.dir.path() / "missing.pdf").string(), f.out),
       JobStatus::cannotReadInput, ENOENT},
      {"empty path", protect(std::string(), f.out), JobStatus::cannotReadInput, ENOENT},
      {"empty file", protect(f.dir.write("empty.pdf", ""), f.out), JobStatus::notPdf, 0},
      {"text file", protect(f.dir.write("text.pdf", "hello, world\n"), f.out), JobStatus::notPdf,
       0},
      {"cut before its first object",
       protect(f.dir.write("cut.pdf", pdf.substr(0, pdf.find(" obj"))), f.out), JobStatus::damaged,
       0},
      {"startxref into nowhere and no objects",
       protect(f.dir.write("lost.pdf", "%PDF-1.4\nstartxref\n99999\n%%EOF\n"), f.out),
       JobStatus::damaged, 0},
      {"foreign security handler",
       decrypt(f.dir.write("pubsec.pdf", foreignHandlerPdf()), f.out, "", ""),
       JobStatus::unsupportedSecurity, 0},
      {"protect an encrypted file", protect(f.sealed, f.out), JobStatus::alreadyEncrypted, 0},
      {"decrypt a plain file", decrypt(f.plain, f.out, "", ""), JobStatus::notEncrypted, 0},
      {"wrong passwords", decrypt(f.sealed, f.out, "bad", "worse"), JobStatus::wrongPasswords, 0},
      {"output folder missing",
       decrypt(f.sealed, (f.dir.path() / "no" / "out.pdf").string(), "user", ""),
       JobStatus::cannotWriteOutput, ENOENT},
      {"output is a folder", decrypt(f.sealed, f.dir.path().string(), "user", ""),
       JobStatus::cannotWriteOutput, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.status, c.status);
    if (c.systemError != 0) {
      EXPECT_EQ(c.result.systemError, c.systemError);
    }
    // This holds for the two output cases as well, although "user" is the right password there:
    // openedBy is only told for a job that succeeds.
    EXPECT_EQ(c.result.openedBy, OpenedBy::none);
  }
  // Most cases share this path, so one look after the loop shows that none of them left a file
  // there.
  EXPECT_FALSE(std::filesystem::exists(f.out));
}

// A job on a file whose table had to be rebuilt succeeds and says so.
TEST(JobStatus, TellsWhenTheTableWasRebuilt) {
  TempDir dir;
  const std::string pdf = testing::threePageFile();
  const std::string out = (dir.path() / "out.pdf").string();
  const JobResult sound = protect(dir.write("sound.pdf", pdf), out);
  EXPECT_EQ(sound.status, JobStatus::ok);
  EXPECT_FALSE(sound.repaired);
  // Only the pointer at the end is changed; everything before the last startxref stays. Offset 7
  // falls inside the header line, where no table can begin, so the table has to be rebuilt from
  // the objects.
  const std::string lost = pdf.substr(0, pdf.rfind("startxref")) + "startxref\n7\n%%EOF\n";
  const JobResult rebuilt = protect(dir.write("lost.pdf", lost), out);
  EXPECT_EQ(rebuilt.status, JobStatus::ok);
  EXPECT_TRUE(rebuilt.repaired);
}

TEST(JobStatus, TellsWhichPasswordOpenedTheFile) {
  Files f;
  EXPECT_EQ(decrypt(f.sealed, f.out, "user", "").openedBy, OpenedBy::user);
  // When both passwords are right, the user password is the one reported.
  EXPECT_EQ(decrypt(f.sealed, f.out, "user", "owner").openedBy, OpenedBy::user);
  EXPECT_EQ(decrypt(f.sealed, f.out, "wrong", "owner").openedBy, OpenedBy::owner);
  // An empty user password does not open this file, which was sealed with "user", so the owner
  // password has to.
  EXPECT_EQ(decrypt(f.sealed, f.out, "", "owner").openedBy, OpenedBy::owner);
  // With JobOutput::discard the output path may be null: the passwords are tried and nothing is
  // kept.
  const JobResult tested = processFile(JobMode::decrypt, f.sealed.c_str(), nullptr, 0, 0, "",
                                       "owner", JobOutput::discard);
  EXPECT_EQ(tested.status, JobStatus::ok);
  EXPECT_EQ(tested.openedBy, OpenedBy::owner);
}

// The tool learns of the temporary file beside the target while it exists, so that it can
// remove it should it be stopped; the file is gone by the time the job returns.
TEST(JobStatus, TemporaryFileHookSeesTheFileWhileItExists) {
  Files f;
  struct Seen {
    std::vector<std::string> created, gone;
    bool existedWhenCreated = false;
  } seen;
  // The callbacks are plain function pointers, so their lambdas cannot capture; they reach seen
  // through context. Both hook and seen have to outlive runJob, since the request holds only
  // pointers.
  TemporaryFileHook hook;
  hook.context = &seen;
  hook.created = [](void* context, const char* name) {
    auto& s = *static_cast<Seen*>(context);
    s.created.push_back(name);
    // Existence has to be noted during the call, because the file has been moved away by the time
    // runJob returns.
    s.existedWhenCreated = std::filesystem::exists(name);
  };
  hook.gone = [](void* context, const char* name) {
    static_cast<Seen*>(context)->gone.push_back(name);
  };
  // No mode is set: the default must be to decrypt, since encrypting f.sealed would be refused as
  // alreadyEncrypted.
  JobRequest request;
  request.inputPath = f.sealed.c_str();
  request.outputPath = f.out.c_str();
  request.userPassword = "user";
  request.temporaryFileHook = &hook;
  EXPECT_EQ(runJob(request).status, JobStatus::ok);
  // An ASSERT, since the checks below index created[0].
  ASSERT_EQ(seen.created.size(), 1u);
  EXPECT_EQ(seen.gone, seen.created);
  EXPECT_TRUE(seen.existedWhenCreated);
  // The temporary file lies in the target's own folder, so moving it into place is a rename within
  // that folder.
  EXPECT_EQ(std::filesystem::path(seen.created[0]).parent_path(), f.dir.path());
  EXPECT_FALSE(std::filesystem::exists(seen.created[0]));
  EXPECT_TRUE(std::filesystem::exists(f.out));
}

}  // namespace
}  // namespace docseal
