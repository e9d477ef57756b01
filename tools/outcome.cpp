/*
 * Turns job results into an exit code, a short status name, a reason or a full message, and writes
 * lines to the terminal around a progress line. The conversions are separate switches over
 * JobStatus, so a new status needs a case in each of them. The output functions share one Console:
 * its mutex keeps their writes whole, and its stored progress text lets them take the progress
 * line away, print, and draw it again.
 */
#include "outcome.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace docseal::cli {

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// rows are matched to ExitCode by hand: a new code without a row is absent from the help. Their
// order is the order printed.
const std::vector<ExitCodeRow>& exitCodeTable() {
  static const std::vector<ExitCodeRow> table = {
      {kExitOk, "success; for test: the passwords open the file"},
      {kExitMixed, "several files failed, for different reasons"},
      {kExitUsage, "usage error: unknown option, missing file, OUTPUT the same as INPUT"},
      {kExitCannotRead, "an input cannot be read (missing, no permission, a folder)"},
      {kExitNotPdf, "an input is not a PDF file"},
      {kExitDamaged, "an input is a PDF damaged beyond repair"},
      {kExitUnsupportedStructure, "an input uses a PDF structure docseal does not read"},
      {kExitUnsupportedSecurity, "an input uses a security handler or cipher docseal lacks"},
      {kExitAlreadyEncrypted, "protect: an input is already encrypted"},
      {kExitNotEncrypted, "decrypt, test: an input is not encrypted"},
      {kExitWrongPasswords, "the passwords do not open an input"},
      {kExitCannotWrite, "an output cannot be written (the output path is left as it was)"},
      {kExitPassword, "a password cannot be read, confirmed or encoded"},
      {kExitOutOfMemory, "an input does not fit in memory"},
      {kExitNoRandomSource, "protect: the system's random source gave no file identifier"},
      {kExitIncompleteOutput, "an output would not hold every object; nothing was replaced"},
      {kExitInterrupted, "stopped by SIGINT (SIGTERM: 143); no partial file is left"},
  };
  return table;
}

std::string exitCodeHelp() {
  std::string text = "Exit status:\n";
  for (const ExitCodeRow& row : exitCodeTable()) {
    // Two spaces, the number padded to three places and two more spaces, so 2 and 130 end in the
    // same column.
    char code[16];
    std::snprintf(code, sizeof code, "  %3d  ", row.code);
    text += code;
    text += row.meaning;
    text += '\n';
  }
  text += "With several files the status is the one the failures share, else 1.\n";
  return text;
}

// kExitUsage, kExitPassword and kExitInterrupted have no JobStatus and so do not come from here.
// Without a default case a compiler can warn of a status left out; a value outside the enumeration
// ends as kExitMixed.
int exitCodeFor(JobStatus status) {
  switch (status) {
    case JobStatus::ok:
      return kExitOk;
    case JobStatus::cannotReadInput:
      return kExitCannotRead;
    case JobStatus::notPdf:
      return kExitNotPdf;
    case JobStatus::damaged:
      return kExitDamaged;
    case JobStatus::unsupportedStructure:
      return kExitUnsupportedStructure;
    case JobStatus::unsupportedSecurity:
      return kExitUnsupportedSecurity;
    case JobStatus::alreadyEncrypted:
      return kExitAlreadyEncrypted;
    case JobStatus::notEncrypted:
      return kExitNotEncrypted;
    case JobStatus::wrongPasswords:
      return kExitWrongPasswords;
    case JobStatus::cannotWriteOutput:
      return kExitCannotWrite;
    case JobStatus::outOfMemory:
      return kExitOutOfMemory;
    case JobStatus::noRandomSource:
      return kExitNoRandomSource;
    case JobStatus::outputIncomplete:
      return kExitIncompleteOutput;
  }
  return kExitMixed;
}

// The views point to string literals, so they stay valid without an owner. reportJson writes these
// words as its status value, so changing one changes that output.
std::string_view statusName(JobStatus status) {
  switch (status) {
    case JobStatus::ok:
      return "ok";
    case JobStatus::cannotReadInput:
      return "cannot-read-input";
    case JobStatus::notPdf:
      return "not-pdf";
    case JobStatus::damaged:
      return "damaged";
    case JobStatus::unsupportedStructure:
      return "unsupported-structure";
    case JobStatus::unsupportedSecurity:
      return "unsupported-security";
    case JobStatus::alreadyEncrypted:
      return "already-encrypted";
    case JobStatus::notEncrypted:
      return "not-encrypted";
    case JobStatus::wrongPasswords:
      return "wrong-passwords";
    case JobStatus::cannotWriteOutput:
      return "cannot-write-output";
    case JobStatus::outOfMemory:
      return "out-of-memory";
    case JobStatus::noRandomSource:
      return "no-random-source";
    case JobStatus::outputIncomplete:
      return "output-incomplete";
  }
  return "unknown";
}

namespace {

// 0 stands for no system error and adds nothing, so callers append the result without a test.
// Otherwise it begins with a colon, as in ": No such file or directory" for ENOENT.
std::string systemText(int error) {
  if (error == 0) return "";
  return std::string(": ") + std::strerror(error);
}

}  // namespace

// Worded to follow "no: " in reportText. Only a read failure carries the system's text here;
// refusalMessage adds it for write failures as well.
std::string reasonFor(const JobResult& result) {
  switch (result.status) {
    case JobStatus::ok:
      return "none";
    case JobStatus::cannotReadInput:
      return "it cannot be read" + systemText(result.systemError);
    case JobStatus::notPdf:
      return "not a PDF file (it does not begin with %PDF-)";
    case JobStatus::damaged:
      return "a PDF damaged beyond repair (its cross-reference data or objects cannot be "
             "followed)";
    case JobStatus::unsupportedStructure:
      return "a PDF structure docseal does not read (see its version and structure)";
    case JobStatus::unsupportedSecurity:
      return "encrypted with a security handler or cipher docseal cannot open (see its "
             "encryption)";
    case JobStatus::alreadyEncrypted:
      return "already encrypted";
    case JobStatus::notEncrypted:
      return "not encrypted";
    case JobStatus::wrongPasswords:
      return "the passwords do not open it";
    case JobStatus::cannotWriteOutput:
      return "the output cannot be written";
    case JobStatus::outOfMemory:
      return "it does not fit in memory";
    case JobStatus::noRandomSource:
      return "the system's random source failed";
    case JobStatus::outputIncomplete:
      return "the output as written would not hold every object of it";
  }
  return "unknown";
}

// output shows only for cannotWriteOutput and outputIncomplete; with the other statuses its value
// has no effect.
std::string refusalMessage(const JobResult& result, std::string_view input,
                           std::string_view output) {
  const std::string in(input);
  const std::string out(output);
  switch (result.status) {
    case JobStatus::ok:
      return in + ": done";
    case JobStatus::cannotReadInput:
      return "cannot read " + in + systemText(result.systemError) +
             "; check the name and its permissions";
    case JobStatus::notPdf:
      return in + " is not a PDF file (it does not begin with %PDF-); give a PDF file";
    case JobStatus::damaged:
      return in +
             " is a PDF damaged beyond repair (its cross-reference data or objects cannot "
             "be followed); have it repaired by the program that made it";
    case JobStatus::unsupportedStructure:
      return in + " uses a PDF structure docseal does not read; 'docseal info " + in +
             "' says which";
    case JobStatus::unsupportedSecurity:
      return in +
             " is encrypted with a security handler or cipher docseal cannot open; "
             "'docseal info " +
             in + "' says which";
    case JobStatus::alreadyEncrypted:
      return in + " is already encrypted; decrypt it first with 'docseal decrypt'";
    case JobStatus::notEncrypted:
      return in + " is not encrypted; there is nothing to remove";
    case JobStatus::wrongPasswords:
      return "the passwords given do not open " + in +
             "; give its user or owner password (prompt, DOCSEAL_USER_PASSWORD, "
             "DOCSEAL_OWNER_PASSWORD or a password file)";
    case JobStatus::cannotWriteOutput:
      return "cannot write " + out + systemText(result.systemError) + "; nothing there was changed";
    case JobStatus::outOfMemory:
      return in + " does not fit in memory; close other programs or use a larger machine";
    case JobStatus::noRandomSource:
      return "the system's random source gave no file identifier for " + in +
             "; nothing was written; check /dev/urandom and try again";
    case JobStatus::outputIncomplete:
      return "the output written from " + in + " would not hold every object of it, so " + out +
             " was left as it was; this is a fault of docseal: please report it with the file";
  }
  return in + ": failed";
}

namespace {

// lock guards progress and also the order of writes to both streams, so each output function takes
// it before its first write and holds it past its last flush.
struct Console {
  std::mutex lock;
  std::string progress;  // the line on show, empty when none
};

// One instance for the whole program, made once even when two threads make the first call
// together.
Console& console() {
  static Console instance;
  return instance;
}

// "\r" and "erase to the end of the line" take the progress line away.
void eraseProgress(const Console& c) {
  // The caller must hold the lock. progress itself is left as it is, so tell and say can draw it
  // again afterwards. The erase covers one terminal row, so a line on show has to fit in one.
  if (!c.progress.empty()) std::fputs("\r\033[K", stderr);
}

}  // namespace

void tell(std::string_view line) {
  Console& c = console();
  const std::lock_guard<std::mutex> guard(c.lock);
  eraseProgress(c);
  // A string_view need not end in a zero byte, so its length goes along as the precision.
  std::fprintf(stderr, "docseal: %.*s\n", static_cast<int>(line.size()), line.data());
  if (!c.progress.empty()) std::fputs(c.progress.c_str(), stderr);
  std::fflush(stderr);
}

void say(std::string_view line) {
  Console& c = console();
  const std::lock_guard<std::mutex> guard(c.lock);
  // Both may be one terminal: the progress line goes while the answer is written.
  eraseProgress(c);
  // The erase must reach the terminal before the answer, which goes through another stream with
  // its own buffer.
  std::fflush(stderr);
  std::fprintf(stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
  // Flushed before the progress line is redrawn; otherwise the answer could land behind it on the
  // same row.
  std::fflush(stdout);
  if (!c.progress.empty()) std::fputs(c.progress.c_str(), stderr);
  std::fflush(stderr);
}

void showProgress(std::string_view line) {
  Console& c = console();
  const std::lock_guard<std::mutex> guard(c.lock);
  // The old line goes first, or a shorter new one would leave its tail: "ready" over "reading"
  // would show as "readyng".
  eraseProgress(c);
  // Copied, because a later tell or say draws it again when the caller's text may be gone. No
  // newline is written, so "\r" can return to its start.
  c.progress = line;
  std::fputs(c.progress.c_str(), stderr);
  std::fflush(stderr);
}

void clearProgress() {
  Console& c = console();
  const std::lock_guard<std::mutex> guard(c.lock);
  // Erase before clear: eraseProgress does nothing once progress is empty, and the old line would
  // stay on the screen.
  eraseProgress(c);
  c.progress.clear();
  std::fflush(stderr);
}

}  // namespace docseal::cli
