/*
 * Protects, decrypts or tests a list of files on a small pool of threads and turns the results
 * into messages and one exit code. runFiles hands out list positions to its workers, and runOne
 * takes each file through password conversion and then one of three routes: replace in place,
 * write to an output, or open and discard. Each route ends in a FileOutcome, whose exit code
 * decides success and whose text is told at once. Workers share the Progress counters under its
 * lock, while the outcomes are gathered after the threads have joined for the summary and the
 * combined code.
 */
#include "batch.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "api/driver.h"
#include "api/file_queries.h"
#include "cleanup.h"
#include "file_places.h"
#include "outcome.h"
#include "security/setup.h"

namespace docseal::cli {

// 40 gives revision 2 and 256 gives revision 6, and any other length falls through to 3, so 128
// needs no case of its own. The same mapping picks the form of the passwords in runOne and the
// wording in keyDescription, which keeps the two in step.
int revisionForKeyBits(int keyBits) {
  if (keyBits == 40) return 2;
  if (keyBits == 256) return 6;
  return 3;
}

namespace {

// The job's key length in bytes: AES-256's 32, or RC4's 16 or 5.
std::int32_t keyLengthForBits(int keyBits) {
  if (keyBits == 256) return kAes256KeyLength;
  return keyBits == 128 ? 16 : 5;
}

// The defaults describe a success. Failure is judged by exitCode alone; status only sorts failures
// by cause in the summary and can be ok in a failed outcome, as passwordProblem shows.
struct FileOutcome {
  int exitCode = kExitOk;
  JobStatus status = JobStatus::ok;
  std::string message;    // the line to tell: why it failed, or what was done
  bool repaired = false;  // the input's cross-reference data had to be rebuilt
};

FileOutcome refusedWith(const JobResult& result, const FileJob& file, const std::string& output) {
  return {exitCodeFor(result.status), result.status, refusalMessage(result, file.display, output)};
}

// The password was refused before a job ran, so there is no job status to report and ok is a
// filler. runFiles counts these by kExitPassword before it looks at status, otherwise they would
// be listed as failures of kind ok.
FileOutcome passwordProblem(const std::string& problem) {
  return {kExitPassword, JobStatus::ok, problem};
}

// The passwords as the file's revision hashes them.
struct PasswordBytes {
  Secret user;
  Secret owner;
};

// The user password is converted first and a failure stops there, so when both are unusable the
// problem text concerns the user password only.
std::optional<PasswordBytes> passwordsFor(const TypedPasswords& typed, int revision,
                                          std::string& problem) {
  auto user = passwordForRevision(typed.user, revision, "user", problem);
  if (!user) return std::nullopt;
  auto owner = passwordForRevision(typed.owner, revision, "owner", problem);
  if (!owner) return std::nullopt;
  return PasswordBytes{*user, *owner};
}

// Fields not set here keep JobRequest's defaults: decrypt and test leave mode, key length and
// permissions alone. The text fields are filled from c_str(), and the callers keep input and bytes
// alive until runJob has returned.
JobRequest requestFor(const RunSettings& settings, const std::string& input,
                      const PasswordBytes& bytes) {
  JobRequest request;
  request.inputPath = input.c_str();
  request.userPassword = bytes.user.c_str();
  request.ownerPassword = bytes.owner.c_str();
  request.threads = settings.threadsPerJob;
  if (settings.command == Command::protect) {
    request.mode = JobMode::encrypt;
    request.keyLength = keyLengthForBits(settings.keyBits);
    request.permissions = static_cast<std::int32_t>(settings.permissions);
  }
  if (settings.command == Command::test) request.output = JobOutput::discard;
  return request;
}

// A new file of the job's own, removed again should the job fail or a signal stop the tool.
struct OwnedFile {
  // Declared before slot because members are initialised in this order: the watch is registered
  // with the member's own text, the constructor's parameter having been moved from by then.
  std::string path;
  int slot = -1;
  bool keep = false;
  explicit OwnedFile(std::string name) : path(std::move(name)), slot(watchFile(path.c_str())) {}
  // A copy would unlink the same path and release the same slot a second time.
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() {
    // The file is removed while it is still watched, so a signal arriving between the two steps
    // does not leave it behind.
    if (!keep) unlink(path.c_str());
    unwatchFile(slot);
  }
};

// Whether the new file holds what the job meant: a protected file opens with the passwords
// that set it, a decrypted one opens and is no longer encrypted.
bool verified(const RunSettings& settings, const std::string& path, const PasswordBytes& bytes) {
  // Decryption is checked without passwords, since the result must not need any. Both queries must
  // give their exact answer, so a result other than 0 from isEncryptedFile also counts as not
  // verified.
  if (settings.command == Command::decrypt) {
    return isValidFile(path.c_str()) == 1 && isEncryptedFile(path.c_str()) == 0;
  }
  // The check runs a whole job over the new file with its output discarded, using the same
  // password bytes that were given to the job that wrote it.
  JobRequest check;
  check.inputPath = path.c_str();
  check.userPassword = bytes.user.c_str();
  check.ownerPassword = bytes.owner.c_str();
  check.output = JobOutput::discard;
  return succeeded(runJob(check));
}

// Declared ahead because the routes below end with it, while its definition stands beside the
// wording it depends on.
FileOutcome done(const JobResult& result, const RunSettings& settings, const FileJob& file,
                 const Secret& typedUser);

// --in-place: the job writes a private file beside the input, which replaces the input only
// once it is complete and verified, with the input's permissions.
FileOutcome runInPlace(const RunSettings& settings, const FileJob& file,
                       const PasswordBytes& bytes) {
  const auto mode = permissionBits(file.input);
  const auto target = finalPath(file.input);
  if (!mode || !target) return refusedWith({JobStatus::cannotReadInput, errno}, file, "");
  // A link is followed: the file it names is replaced, and the link stays a link.
  auto name = createPrivateFileBeside(*target);
  if (!name) return refusedWith({JobStatus::cannotWriteOutput, errno}, file, file.display);
  // From here each early return removes the staged file through the destructor, so the error paths
  // need no cleanup of their own.
  OwnedFile staged(*name);
  WatchedWrite watched;
  JobRequest request = requestFor(settings, file.input, bytes);
  request.outputPath = staged.path.c_str();
  request.temporaryFileHook = &watched.hook;
  const JobResult result = runJob(request);
  if (!succeeded(result)) return refusedWith(result, file, file.display);
  if (!verified(settings, staged.path, bytes)) {
    return {kExitCannotWrite, JobStatus::cannotWriteOutput,
            file.display + ": the new version did not pass its check; the file was left as it was"};
  }
  // On failure errno is read while the return value is built, before the destructor of staged
  // calls unlink and could change it.
  if (!moveIntoPlace(staged.path, *target, *mode)) {
    return refusedWith({JobStatus::cannotWriteOutput, errno}, file, file.display);
  }
  // The staged name has become the target, so the destructor must only release the watch and not
  // unlink.
  staged.keep = true;
  // The typed user password matters only to the wording of test, so an empty one is enough for a
  // file changed in place.
  return done(result, settings, file, Secret());
}

// Writes to file.output. The writer gives a new output no wider permissions than the input, so
// a decrypted file is never readable by more users than before.
FileOutcome runToOutput(const RunSettings& settings, const FileJob& file,
                        const PasswordBytes& bytes, const Secret& typedUser) {
  WatchedWrite watched;
  JobRequest request = requestFor(settings, file.input, bytes);
  request.outputPath = file.output.c_str();
  request.temporaryFileHook = &watched.hook;
  const JobResult result = runJob(request);
  if (!succeeded(result)) {
    return refusedWith(result, file, file.toStandardOutput ? "standard output" : file.output);
  }
  return done(result, settings, file, typedUser);
}

// For example, 128 gives "RC4, 128-bit key, revision 3" and 40 gives "RC4, 40-bit key, revision
// 2".
std::string keyDescription(int keyBits) {
  if (keyBits == 256) return "AES, 256-bit key, revision 6";
  return "RC4, " + std::to_string(keyBits) + "-bit key, revision " +
         std::to_string(revisionForKeyBits(keyBits));
}

FileOutcome describeSuccess(const JobResult& result, const RunSettings& settings,
                            const FileJob& file, const Secret& typedUser) {
  const std::string where = file.toStandardOutput ? "standard output" : file.output;
  switch (settings.command) {
    case Command::protect:
      if (settings.inPlace) return {kExitOk, JobStatus::ok, file.display + ": protected in place"};
      return {kExitOk, JobStatus::ok,
              file.display + ": protected into " + where + " (" + keyDescription(settings.keyBits) +
                  ")"};
    case Command::decrypt:
      if (settings.inPlace) return {kExitOk, JobStatus::ok, file.display + ": decrypted in place"};
      return {kExitOk, JobStatus::ok, file.display + ": decrypted into " + where};
    case Command::test:
      break;
  }
  // Only test gets past the switch. The owner is asked about first: with an empty user password
  // typed and the owner password opening the file, the answer must name the owner and not claim
  // that no password is needed.
  if (result.openedBy == OpenedBy::owner) {
    return {kExitOk, JobStatus::ok, file.display + ": the owner password opens it"};
  }
  if (typedUser.empty()) {
    return {kExitOk, JobStatus::ok,
            file.display + ": opens without a password (its user password is empty)"};
  }
  return {kExitOk, JobStatus::ok, file.display + ": the user password opens it"};
}

FileOutcome done(const JobResult& result, const RunSettings& settings, const FileJob& file,
                 const Secret& typedUser) {
  // The repair note is added to whichever success message was chosen. The flag also makes runFiles
  // tell that message in a run of many files, where plain successes stay silent.
  FileOutcome outcome = describeSuccess(result, settings, file, typedUser);
  if (result.repaired) {
    // Worth knowing: objects a damaged file had lost track of may be missing from the output.
    outcome.repaired = true;
    outcome.message += "; its damaged cross-reference data were rebuilt from the objects found";
  }
  return outcome;
}

FileOutcome runOne(const RunSettings& settings, const FileJob& file) {
  // A folder opens for reading on some systems and then fails in ways that hide the cause.
  if (isDirectory(file.input)) return refusedWith({JobStatus::cannotReadInput, EISDIR}, file, "");
  // Protection keeps the passwords in its revision's byte form; decryption hands the typed
  // text to the handler, which tries each form the file may hold.
  const int revision =
      settings.command == Command::protect ? revisionForKeyBits(settings.keyBits) : 6;
  // Filled only when a password cannot be converted; the file's name is put in front of it so that
  // the line makes sense among those of other files.
  std::string problem;
  auto bytes = passwordsFor(settings.passwords, revision, problem);
  if (!bytes) return passwordProblem(file.display + ": " + problem);
  if (settings.inPlace) return runInPlace(settings, file, *bytes);
  if (settings.command == Command::test) {
    // No output path is set, because requestFor has already chosen to discard the output for test.
    const JobResult result = runJob(requestFor(settings, file.input, *bytes));
    if (!succeeded(result)) return refusedWith(result, file, "");
    return done(result, settings, file, settings.passwords.user);
  }
  return runToOutput(settings, file, *bytes, settings.passwords.user);
}

// ---- progress and summary ------------------------------------------------------------------

struct Progress {
  // Guards filesDone, failed and bytesDone while workers run. The totals are set before the
  // threads start and only read afterwards.
  std::mutex lock;
  std::size_t files = 0;
  std::size_t filesDone = 0;
  std::size_t failed = 0;
  unsigned long long bytes = 0;
  unsigned long long bytesDone = 0;
  // Taken when the object is made, so the elapsed time includes the reading of the file sizes.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Units are decimal, in steps of 1000: 999 gives "999 B", 1500 gives "1.5 kB" and 2500000 gives
// "2.5 MB".
std::string sizeText(double bytes) {
  char text[32];
  if (bytes >= 1e9) {
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  } else if (bytes >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else if (bytes >= 1e3) {
    std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  }
  return text;
}

std::string durationText(double seconds) {
  // Adding 0.5 before the cast rounds to the nearest second: 89.6 becomes 90, shown as "1:30".
  // Minutes are not carried into hours, so 3600 seconds read "60:00".
  const long whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

// The steady clock is not moved by changes to the system time, so the result cannot be negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// [#########...........] 12/40 files  3.1 MB of 9.6 MB  14.2 MB/s  0:01 left
std::string progressLine(const Progress& p) {
  constexpr int kWidth = 24;
  // Progress is weighed by bytes, so one large file moves the bar more than many small ones. When
  // the sizes add up to 0, the share of files done is used to avoid dividing by zero.
  const double fraction = p.bytes > 0
                              ? static_cast<double>(p.bytesDone) / static_cast<double>(p.bytes)
                              : static_cast<double>(p.filesDone) / static_cast<double>(p.files);
  // The cast rounds down, so the bar is full only when the work is complete: 12 of 40 equal files
  // give 0.3 * 24 = 7.2, drawn as 7 marks and 17 dots.
  const int filled = static_cast<int>(fraction * kWidth);
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kWidth - filled), '.');
  line += "] ";
  line += std::to_string(p.filesDone) + "/" + std::to_string(p.files) + " files  ";
  line +=
      sizeText(static_cast<double>(p.bytesDone)) + " of " + sizeText(static_cast<double>(p.bytes));
  const double elapsed = secondsSince(p.start);
  // Without elapsed time or finished bytes there is no rate to divide by, so the first line drawn
  // has no estimate. With 3 MB of 9 MB done after 2 seconds the rate is 1.5 MB/s and the remaining
  // 6 MB give "0:04 left".
  if (elapsed > 0 && p.bytesDone > 0) {
    const double rate = static_cast<double>(p.bytesDone) / elapsed;
    line += "  " + sizeText(rate) + "/s  " +
            durationText(static_cast<double>(p.bytes - p.bytesDone) / rate) + " left";
  }
  if (p.failed > 0) line += "  " + std::to_string(p.failed) + " failed";
  return line;
}

const char* pastTense(Command command) {
  switch (command) {
    case Command::protect:
      return "protected";
    case Command::decrypt:
      return "decrypted";
    case Command::test:
      return "opened";
  }
  // Reached only by a value outside the listed commands; it keeps the function from ending without
  // a result.
  return "done";
}

std::string summaryLine(const Progress& p, Command command,
                        const std::map<JobStatus, std::size_t>& reasons,
                        std::size_t passwordFailures) {
  // With 5 files of which 2 failed on passwords, a protect run gives "3 of 5 files protected, 2
  // failed (password: 2)", followed by size and time. The causes come in the map's order, that of
  // the JobStatus values, with passwords last.
  std::string line = std::to_string(p.filesDone - p.failed) + " of " + std::to_string(p.files) +
                     " files " + pastTense(command);
  if (p.failed > 0) {
    line += ", " + std::to_string(p.failed) + " failed (";
    bool first = true;
    for (const auto& [status, count] : reasons) {
      line += (first ? "" : ", ") + std::string(statusName(status)) + ": " + std::to_string(count);
      first = false;
    }
    if (passwordFailures > 0) {
      line += (first ? "" : ", ") + std::string("password: ") + std::to_string(passwordFailures);
    }
    line += ")";
  }
  line += "; " + sizeText(static_cast<double>(p.bytesDone)) + " in " +
          durationText(secondsSince(p.start));
  return line;
}

// Successes do not dilute a failure: if every failed file has the same code, that code is returned
// even when others succeeded. The first differing code settles the result as kExitMixed, so the
// rest need not be read.
int combinedExitCode(const std::vector<FileOutcome>& outcomes) {
  int code = kExitOk;
  for (const FileOutcome& outcome : outcomes) {
    if (outcome.exitCode == kExitOk) continue;
    if (code == kExitOk) {
      code = outcome.exitCode;
    } else if (code != outcome.exitCode) {
      return kExitMixed;
    }
  }
  return code;
}

}  // namespace

int runFiles(const std::vector<FileJob>& files, const RunSettings& settings) {
  Progress progress;
  progress.files = files.size();
  std::vector<unsigned long long> sizes(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Sizes are taken once, before any job runs, and the same figures are added to bytesDone
    // later. An in-place job can change a file's size, and reading it again could push the done
    // count past the total, wrapping the unsigned subtraction in progressLine.
    sizes[i] = fileSize(files[i].input);
    progress.bytes += sizes[i];
  }
  const bool single = files.size() == 1;
  const bool drawProgress = settings.progress && !settings.quiet && !single;
  // Drawn without the lock, as no worker exists yet.
  if (drawProgress) showProgress(progressLine(progress));

  // Sized in advance so that each worker writes only to the element it has claimed; this needs no
  // lock, and the order of the list is kept whatever order the files finish in.
  std::vector<FileOutcome> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment returns each index to one worker only. Each worker stops at its first
    // index past the end, so a thread that drew a long job does not hold up the others.
    for (std::size_t i = next++; i < files.size(); i = next++) {
      outcomes[i] = runOne(settings, files[i]);
      const bool failed = outcomes[i].exitCode != kExitOk;
      // Failures are always told; successes only for a single file, unless quiet. The answer
      // of test is its output and goes to standard output.
      if (failed) {
        tell(outcomes[i].message);
      } else if (settings.command == Command::test && !settings.quiet) {
        say(outcomes[i].message);
      } else if ((single || outcomes[i].repaired) && !settings.quiet) {
        tell(outcomes[i].message);
      }
      // The counters change and the line is drawn under one lock, so a drawn line agrees with
      // itself and an older state is not drawn over a newer one.
      const std::lock_guard<std::mutex> guard(progress.lock);
      ++progress.filesDone;
      progress.bytesDone += sizes[i];
      if (failed) ++progress.failed;
      if (drawProgress) showProgress(progressLine(progress));
    }
  };
  // No more threads than files, and at least one even if jobs is 0. With 8 jobs and 3 files this
  // gives 3.
  const unsigned threads =
      std::max(1u, std::min<unsigned>(settings.jobs, static_cast<unsigned>(files.size())));
  std::vector<std::thread> pool;
  // Counting starts at 1 because the calling thread does a share of the work itself; with one
  // thread the pool stays empty.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // Once the threads have joined, outcomes and progress can be read below without the lock.
  for (std::thread& thread : pool) thread.join();
  if (drawProgress) clearProgress();

  if (!single && !settings.quiet) {
    std::map<JobStatus, std::size_t> reasons;
    std::size_t passwordFailures = 0;
    for (const FileOutcome& outcome : outcomes) {
      // Tested before status, so passwords refused before the job and jobs that ended with the
      // password exit code fall under one count.
      if (outcome.exitCode == kExitPassword) {
        ++passwordFailures;
      } else if (outcome.exitCode != kExitOk) {
        ++reasons[outcome.status];
      }
    }
    tell(summaryLine(progress, settings.command, reasons, passwordFailures));
  }
  return combinedExitCode(outcomes);
}

}  // namespace docseal::cli
