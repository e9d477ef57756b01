// A job spread over threads writes what one thread writes, byte for byte, and refuses what one
// thread refuses. Each input is a file that goes through the jobs' file road (runJob) with a row
// threshold of 0, so that every table, however short, takes the threaded open and the threaded
// writer (ParallelWork): once on the calling thread alone and once on 2 to 4 threads, for a
// protection of the input, a decryption of that protection and a decryption of the input. The
// two runs draw the same random bytes (the stream restarts from the input before each), so their
// outputs must be equal; a refused job must leave no output. Where the protection succeeded, the
// equal decryptions also show that the threaded output deciphers back to what one thread gives.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "api/driver.h"
#include "fuzz_support.h"
#include "security/setup.h"

namespace {

namespace fs = std::filesystem;
using docseal::JobMode;
using docseal::JobStatus;
using docseal::fuzz::check;

// A test value, fixed so that a run replays: the key the AES IVs are drawn from, which a job
// otherwise draws afresh (and then one thread's IVs and several threads' would differ).
constexpr std::uint8_t kTestIvKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                         12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                         23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Salt of the random stream for every job of a run: one thread and several draw alike.
constexpr std::uint64_t kStreamSalt = 7;

// The folder of this process's files under the system's temporary folder, removed at exit.
struct ScratchFolder {
  fs::path path;
  ScratchFolder() {
    path = fs::temp_directory_path() / ("docseal-threads-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};

const fs::path& scratchFolder() {
  static const ScratchFolder folder;
  return folder.path;
}

std::vector<char> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  check(static_cast<bool>(out), "the target writes its input file");
}

struct Outcome {
  JobStatus status{};
  bool written = false;
  std::vector<char> bytes;
};

struct Run {
  std::span<const std::uint8_t> input;  // what the random stream starts from
  std::size_t rowsPerShare = 1;
  unsigned threads = 2;  // of the spread runs
};

Outcome runJob(const Run& run, JobMode mode, const fs::path& in, const fs::path& out,
               std::int32_t keyLength, unsigned threads) {
  std::error_code ignored;
  fs::remove(out, ignored);
  docseal::ParallelWork work;
  work.rowThreshold = 0;
  work.rowsPerShare = run.rowsPerShare;
  work.ivKey = kTestIvKey;
  const std::string inPath = in.string();
  const std::string outPath = out.string();
  docseal::JobRequest request;
  request.mode = mode;
  request.inputPath = inPath.c_str();
  request.outputPath = outPath.c_str();
  request.permissions = -4;
  request.keyLength = mode == JobMode::encrypt ? keyLength : 0;
  request.userPassword = "user";
  request.ownerPassword = "owner";
  request.threads = threads;
  request.tuning = &work;
  docseal::fuzz::startRandomStream(run.input.data(), run.input.size(), kStreamSalt);
  Outcome outcome;
  outcome.status = docseal::runJob(request).status;
  outcome.written = fs::exists(out, ignored);
  if (outcome.written) outcome.bytes = readFile(out);
  check(outcome.written == (outcome.status == JobStatus::ok),
        "a job writes its output exactly when it succeeds");
  return outcome;
}

// The job on one thread and spread over run.threads: the same status and the same output.
Outcome compareSpread(const Run& run, JobMode mode, const fs::path& in, const fs::path& out,
                      std::int32_t keyLength, const char* what) {
  Outcome one = runJob(run, mode, in, out, keyLength, 1);
  const Outcome many = runJob(run, mode, in, out, keyLength, run.threads);
  check(one.status == many.status && one.written == many.written && one.bytes == many.bytes, what);
  return one;
}

// The key lengths in bytes of a protection: 40-bit and 128-bit RC4, and AES-256. The saved
// inputs, run as tests, take every one; under libFuzzer a run takes one, chosen by the input.
constexpr std::int32_t kKeyLengths[] = {5, 16, docseal::kAes256KeyLength};

std::span<const std::int32_t> keyLengthsFor(std::size_t sum) {
#ifdef DOCSEAL_FUZZ_ENGINE
  return std::span<const std::int32_t>(kKeyLengths).subspan(sum % std::size(kKeyLengths), 1);
#else
  static_cast<void>(sum);
  return kKeyLengths;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& folder = scratchFolder();
  const fs::path in = folder / "in.pdf";
  const fs::path out = folder / "out.pdf";
  const fs::path sealed = folder / "sealed.pdf";
  writeFile(in, data, size);
  const std::size_t sum = std::accumulate(data, data + size, std::size_t{0});
  Run run;
  run.input = {data, size};
  // Shares of 1 to 5 rows, so that even a short table is cut into several.
  run.rowsPerShare = size > 0 ? 1 + data[0] % 5 : 1;
  run.threads = 2 + static_cast<unsigned>((sum / 3) % 3);
  for (const std::int32_t keyLength : keyLengthsFor(sum)) {
    docseal::fuzz::checkContext() = "key length " + std::to_string(keyLength);
    const Outcome sealedOne = compareSpread(run, JobMode::encrypt, in, out, keyLength,
                                            "a spread protection writes what one thread writes");
    if (!sealedOne.written) continue;
    writeFile(sealed, sealedOne.bytes.data(), sealedOne.bytes.size());
    compareSpread(run, JobMode::decrypt, sealed, out, 0,
                  "a spread decryption of the protected file writes what one thread writes");
  }
  docseal::fuzz::checkContext().clear();
  compareSpread(run, JobMode::decrypt, in, out, 0,
                "a spread decryption of the input writes what one thread writes");
  std::error_code ignored;
  fs::remove(out, ignored);
  fs::remove(sealed, ignored);
  return 0;
}
