#pragma once

#include <cstdint>

#include "api/job_status.h"
#include "document/pdf_document.h"
#include "writer/writer.h"

namespace docseal {

enum class JobMode { encrypt, decrypt };

// Where the result of a job goes.
enum class JobOutput { file, discard };

// One job as the tool states it. Passwords are zero-terminated bytes (null: empty).
struct JobRequest {
  JobMode mode = JobMode::decrypt;
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;  // unused with JobOutput::discard
  std::int32_t permissions = 0;      // the P value to write (encryption only)
  std::int32_t keyLength = 0;        // bytes (encryption only)
  const char* userPassword = nullptr;
  const char* ownerPassword = nullptr;
  JobOutput output = JobOutput::file;
  const TemporaryFileHook* temporaryFileHook = nullptr;
  // Threads the job may spread the work of a file with many objects over, its own included:
  // 0 lets it take the machine's cores, up to kJobThreadLimit; 1 keeps it on the calling
  // thread; so does a process under a bound on its address space. The output is the same
  // either way.
  unsigned threads = 0;
  // For tests: the job's ParallelWork row threshold and AES IV key, in place of the defaults.
  const ParallelWork* tuning = nullptr;
};

// Threads one job takes at most: past this the writer's own thread is the bottleneck.
inline constexpr unsigned kJobThreadLimit = 8;

// Open, check, set up, write, release. The result tells why a job was refused; a refused job
// leaves the output path as it was.
JobResult runJob(const JobRequest& request);

// The same with the arguments of the exported functions. keyLength in bytes (5 or 16; 0 for
// decryption). The result tells why a job was refused; a refused job leaves the output path as it
// was.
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
