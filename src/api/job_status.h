#pragma once

#include <cstdint>

namespace docseal {

// Why a job ended as it did. The exported functions fold it to 1 (ok) or 0 (anything else);
// the command-line tool turns each value into its own message and exit code.
enum class JobStatus : std::uint8_t {
  ok,
  cannotReadInput,       // the system would not open or read the input (see systemError)
  notPdf,                // no "%PDF-" header: some other kind of file, or an empty one
  damaged,               // a PDF whose tail, tables or objects cannot be followed
  unsupportedStructure,  // a PDF of a form not read (version, table form, size)
  unsupportedSecurity,   // encrypted with a handler, filter or revision not honoured
  alreadyEncrypted,      // protect on an encrypted file: it is never encrypted twice
  notEncrypted,          // decrypt or test on a file without protection
  wrongPasswords,        // neither password opens the file
  cannotWriteOutput,     // the output could not be created or written (see systemError)
  noRandomSource,        // the system's random source gave no identifier for a protection
  outputIncomplete,      // the output as written did not hold every object: nothing replaced
  outOfMemory,           // the file does not fit in memory
};

// The password that opened an encrypted input; none for encryption or a refusal.
enum class OpenedBy : std::uint8_t { none, user, owner };

struct JobResult {
  JobStatus status = JobStatus::ok;
  int systemError = 0;  // errno of a failed read or write when the system gave one, else 0
  OpenedBy openedBy = OpenedBy::none;
  // The input's cross-reference data did not lead to its objects: its table was rebuilt from
  // the objects in the file, as readers rebuild it, and the output holds every object found.
  bool repaired = false;
};

inline bool succeeded(const JobResult& result) { return result.status == JobStatus::ok; }

}  // namespace docseal
