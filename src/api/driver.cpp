#include "api/driver.h"

#include "document/open_document.h"
#include "security/setup.h"
#include "writer/writer.h"

namespace docseal {

std::int32_t processFile(JobMode mode, const char* inputPath, const char* outputPath,
                         std::int32_t permissions, std::int32_t keyLength, const char* userPassword,
                         const char* ownerPassword, JobOutput output) {
  PdfDocument document;
  if (openDocument(document, inputPath) == 0) return 0;
  const PasswordView owner = passwordFromText(ownerPassword);
  const PasswordView user = passwordFromText(userPassword);
  if (mode == JobMode::decrypt) {
    if (!document.xref.encrypted) return 0;
    if (prepareDecryption(document, owner, user) == 0) return 0;
  } else {
    // A file is never encrypted a second time.
    if (document.xref.encrypted) return 0;
    if (prepareEncryption(document, permissions, keyLength, owner, user) == 0) return 0;
  }
  if (output == JobOutput::discard) return writeDocumentToNowhere(document);
  return writeDocument(document, outputPath);
}

}  // namespace docseal
