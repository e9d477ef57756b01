#pragma once

#include <cstdint>

#include "api/job_status.h"

namespace docseal {

enum class JobMode { encrypt, decrypt };

// Where the result of a job goes.
enum class JobOutput { file, discard };

// Open, check, set up, write, release. keyLength in bytes (5 or 16; 0 for decryption). The
// result tells why a job was refused; a refused job leaves the output path as it was.
JobResult processFile(JobMode mode, const char* inputPath, const char* outputPath,
                      std::int32_t permissions, std::int32_t keyLength, const char* userPassword,
                      const char* ownerPassword, JobOutput output = JobOutput::file);

}  // namespace docseal
