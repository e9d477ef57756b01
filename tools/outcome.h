#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/job_status.h"

namespace docseal::cli {

// Exit codes: one per class of failure, so a script can tell them apart.
enum ExitCode : int {
  kExitOk = 0,
  kExitMixed = 1,  // several files failed for different reasons
  kExitUsage = 2,
  kExitCannotRead = 3,
  kExitNotPdf = 4,
  kExitDamaged = 5,
  kExitUnsupportedStructure = 6,
  kExitUnsupportedSecurity = 7,
  kExitAlreadyEncrypted = 8,
  kExitNotEncrypted = 9,
  kExitWrongPasswords = 10,
  kExitCannotWrite = 11,
  kExitPassword = 12,  // a password could not be read or turned into the bytes a file keeps
  kExitOutOfMemory = 13,
  kExitNoRandomSource = 14,
  kExitIncompleteOutput = 15,  // an output was found not to hold every object: none replaced
  kExitInterrupted = 130,
};

struct ExitCodeRow {
  int code;
  std::string_view meaning;
};

// Every exit code with its meaning, for --help, the manual page and the README.
const std::vector<ExitCodeRow>& exitCodeTable();
std::string exitCodeHelp();

int exitCodeFor(JobStatus status);

// Short name of a status, as info --json and the summary give it ("wrong-passwords").
std::string_view statusName(JobStatus status);

// Why a file cannot be worked on, in a few words without its name, as info shows it.
std::string reasonFor(const JobResult& result);

// One line naming the file and what to do. output names the output file for write failures.
std::string refusalMessage(const JobResult& result, std::string_view input,
                           std::string_view output);

// Writes a line to standard error with the tool's name in front; whole lines never interleave,
// and a progress line on show is cleared first and drawn again after.
void tell(std::string_view line);

// Writes a line of the command's answer to standard output, in the same order with the lines
// of tell.
void say(std::string_view line);

// The progress line at the foot of a terminal: drawn in place, or taken away.
void showProgress(std::string_view line);
void clearProgress();

}  // namespace docseal::cli
