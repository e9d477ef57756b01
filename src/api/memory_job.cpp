#include "api/memory_job.h"

#include <new>

#include "document/open_document.h"
#include "writer/writer.h"

namespace docseal {
namespace {

JobResult runInMemory(JobMode mode, ByteView input, Bytes* output, std::int32_t permissions,
                      std::int32_t keyLength, const char* userPassword, const char* ownerPassword) {
  PdfDocument document;
  // The document is written once: each object's text is read when the writer reaches it.
  document.leaveTextsInInput = true;
  if (openDocument(document, input, OpenDepth::objectTexts) == 0) return openRefusal(document);
  document.cipherAsWritten = true;
  const JobResult result =
      prepareJob(document, mode, permissions, keyLength, userPassword, ownerPassword);
  if (!succeeded(result)) return result;
  document.releaseTextsAsWritten = true;
  const std::int32_t written = output == nullptr ? writeDocumentToNowhere(document)
                                                 : writeDocumentToMemory(document, *output);
  if (written == 0) {
    // The objects are ciphered as they are written: an AES IV the random source did not give
    // stops the write.
    return {document.security.randomFailed ? JobStatus::noRandomSource : JobStatus::damaged};
  }
  return result;
}

}  // namespace

JobResult processBytes(JobMode mode, ByteView input, Bytes* output, std::int32_t permissions,
                       std::int32_t keyLength, const char* userPassword,
                       const char* ownerPassword) {
  if (output != nullptr) output->clear();
  try {
    return runInMemory(mode, input, output, permissions, keyLength, userPassword, ownerPassword);
  } catch (const std::bad_alloc&) {
    if (output != nullptr) output->clear();
    return {JobStatus::outOfMemory};
  }
}

}  // namespace docseal
