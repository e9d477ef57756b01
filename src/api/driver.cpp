#include "api/driver.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include "document/open_document.h"
#include "platform/platform.h"
#include "security/setup.h"
#include "writer/writer.h"

namespace docseal {
namespace {

JobResult refused(JobStatus status, int systemError = 0) { return {status, systemError}; }

// The user password is tried first, alone, so that the result can say which password opened
// the file; only then both, as the handler takes them (the owner password recovers the user's).
JobResult decryptInMemory(PdfDocument& document, PasswordView owner, PasswordView user) {
  if (!document.xref.encrypted) return refused(JobStatus::notEncrypted);
  // Read once for both tries: a failed try changes neither the table nor its Encrypt dictionary.
  const std::optional<EncryptSettings> settings = honouredEncryptSettings(document.xref);
  if (!settings) return refused(JobStatus::unsupportedSecurity);
  if (!owner.empty() && prepareDecryption(document, *settings, PasswordView{}, user) == 1) {
    return {JobStatus::ok, 0, OpenedBy::user};
  }
  if (prepareDecryption(document, *settings, owner, user) == 0) {
    return refused(JobStatus::wrongPasswords);
  }
  return {JobStatus::ok, 0, owner.empty() ? OpenedBy::user : OpenedBy::owner};
}

// A write that failed: the output as written was found not to hold every object (nothing was
// replaced), or else the reason the caller gives.
JobResult writeRefusal(const PdfDocument& document, JobResult otherwise) {
  // The objects are ciphered as they are written: an AES IV the random source did not give
  // stops the write.
  if (document.security.randomFailed) return refused(JobStatus::noRandomSource);
  return document.outputIncomplete ? refused(JobStatus::outputIncomplete) : otherwise;
}

JobResult runUnguarded(const JobRequest& request) {
  PdfDocument document;
  if (request.tuning != nullptr) document.parallel = *request.tuning;
  document.parallel.threads =
      std::min(request.threads != 0 ? request.threads : platform::coreCount(), kJobThreadLimit);
  if (platform::addressSpaceIsBounded()) document.parallel.threads = 1;
  // The document is written once: each object's text is read when the writer reaches it.
  document.leaveTextsInInput = true;
  if (openDocument(document, request.inputPath, OpenDepth::objectTexts) == 0)
    return openRefusal(document);
  document.cipherAsWritten = true;
  JobResult result = prepareJob(document, request.mode, request.permissions, request.keyLength,
                                request.userPassword, request.ownerPassword);
  if (!succeeded(result)) return result;
  result.repaired = document.xref.repaired;
  document.releaseTextsAsWritten = true;
  if (request.output == JobOutput::discard) {
    if (writeDocumentToNowhere(document) == 0) {
      return writeRefusal(document, refused(JobStatus::damaged));
    }
    return result;
  }
  // The writer fails at the system call that refused it; its errno is the reason to show.
  errno = 0;
  if (writeDocument(document, request.outputPath, request.temporaryFileHook) == 0) {
    // Stream data is read while the output is written: an input that shrank meanwhile is
    // what failed, not the output.
    if (document.input.failed) return refused(JobStatus::cannotReadInput, EIO);
    return writeRefusal(document, refused(JobStatus::cannotWriteOutput, errno));
  }
  return result;
}

}  // namespace

JobResult openRefusal(const PdfDocument& document) {
  switch (document.openFailure) {
    case OpenFailure::cannotRead:
      return refused(JobStatus::cannotReadInput, document.openError);
    case OpenFailure::notPdf:
      return refused(JobStatus::notPdf);
    case OpenFailure::unsupportedStructure:
      return refused(JobStatus::unsupportedStructure);
    case OpenFailure::none:
    case OpenFailure::damaged:
      break;
  }
  return refused(JobStatus::damaged);
}

JobResult prepareJob(PdfDocument& document, JobMode mode, std::int32_t permissions,
                     std::int32_t keyLength, const char* userPassword, const char* ownerPassword) {
  const PasswordView owner = passwordFromText(ownerPassword);
  const PasswordView user = passwordFromText(userPassword);
  if (mode == JobMode::decrypt) return decryptInMemory(document, owner, user);
  // A file is never encrypted a second time.
  if (document.xref.encrypted) return refused(JobStatus::alreadyEncrypted);
  if (prepareEncryption(document, permissions, keyLength, owner, user) == 0) {
    return refused(JobStatus::noRandomSource);
  }
  return {};
}

JobResult runJob(const JobRequest& request) {
  try {
    return runUnguarded(request);
  } catch (const std::bad_alloc&) {
    return refused(JobStatus::outOfMemory);
  }
}

JobResult processFile(JobMode mode, const char* inputPath, const char* outputPath,
                      std::int32_t permissions, std::int32_t keyLength, const char* userPassword,
                      const char* ownerPassword, JobOutput output) {
  JobRequest request;
  request.mode = mode;
  request.inputPath = inputPath;
  request.outputPath = outputPath;
  request.permissions = permissions;
  request.keyLength = keyLength;
  request.userPassword = userPassword;
  request.ownerPassword = ownerPassword;
  request.output = output;
  return runJob(request);
}

}  // namespace docseal
