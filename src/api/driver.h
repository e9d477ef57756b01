#pragma once

#include <cstdint>

#include "api/job_status.h"
#include "document/pdf_document.h"

namespace docseal {

enum class JobMode { encrypt, decrypt };

// Where the result of a job goes.
enum class JobOutput { file, discard };

// Open, check, set up, write, release. keyLength in bytes (5 or 16; 0 for decryption). The
// result tells why a job was refused; a refused job leaves the output path as it was.
JobResult processFile(JobMode mode, const char* inputPath, const char* outputPath,
                      std::int32_t permissions, std::int32_t keyLength, const char* userPassword,
                      const char* ownerPassword, JobOutput output = JobOutput::file);

// Why openDocument refused the document, as a job reports it.
JobResult openRefusal(const PdfDocument& document);

// The check and the set-up of a job on an opened document: ok when every object has been
// ciphered in memory and the document is ready to be written, else the reason it is not.
JobResult prepareJob(PdfDocument& document, JobMode mode, std::int32_t permissions,
                     std::int32_t keyLength, const char* userPassword, const char* ownerPassword);

}  // namespace docseal
