#include "api/driver.h"

#include <cerrno>
#include <new>

#include "document/open_document.h"
#include "security/setup.h"
#include "writer/writer.h"

namespace docseal {
namespace {

JobResult refused(JobStatus status, int systemError = 0) { return {status, systemError}; }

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

// The user password is tried first, alone, so that the result can say which password opened
// the file; only then both, as the handler takes them (the owner password recovers the user's).
JobResult decryptInMemory(PdfDocument& document, PasswordView owner, PasswordView user) {
  if (!document.xref.encrypted) return refused(JobStatus::notEncrypted);
  if (!canHonourEncryption(document.xref)) return refused(JobStatus::unsupportedSecurity);
  if (!owner.empty() && prepareDecryption(document, PasswordView{}, user) == 1) {
    return {JobStatus::ok, 0, OpenedBy::user};
  }
  if (prepareDecryption(document, owner, user) == 0) return refused(JobStatus::wrongPasswords);
  return {JobStatus::ok, 0, owner.empty() ? OpenedBy::user : OpenedBy::owner};
}

JobResult runOpenedJob(const JobRequest& request) {
  PdfDocument document;
  if (openDocument(document, request.inputPath) == 0) return openRefusal(document);
  const PasswordView owner = passwordFromText(request.ownerPassword);
  const PasswordView user = passwordFromText(request.userPassword);
  JobResult result;
  if (request.mode == JobMode::decrypt) {
    result = decryptInMemory(document, owner, user);
    if (!succeeded(result)) return result;
  } else {
    // A file is never encrypted a second time.
    if (document.xref.encrypted) return refused(JobStatus::alreadyEncrypted);
    if (prepareEncryption(document, request.permissions, request.keyLength, owner, user) == 0) {
      return refused(JobStatus::unsupportedSecurity);
    }
  }
  if (request.output == JobOutput::discard) {
    if (writeDocumentToNowhere(document) == 0) return refused(JobStatus::damaged);
    return result;
  }
  // The writer fails at the system call that refused it; its errno is the reason to show.
  errno = 0;
  if (writeDocument(document, request.outputPath, request.temporaryFileHook) == 0) {
    return refused(JobStatus::cannotWriteOutput, errno);
  }
  return result;
}

}  // namespace

JobResult runJob(const JobRequest& request) {
  try {
    return runOpenedJob(request);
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
