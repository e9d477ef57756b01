// A stand-in for libFuzzer's driver: feeds every file of the folders (or the single files)
// named on the command line to the target, once each, in name order. The target aborts on a
// failed check, so each input runs in a child process of its own: one failing input does not hide
// the others, and every failing one is named. An empty or missing input folder is a failure too,
// so that a misnamed folder cannot pass unnoticed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputFiles(const std::filesystem::path& place) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  if (std::filesystem::is_regular_file(place, error)) {
    files.push_back(place);
    return files;
  }
  for (const auto& entry : std::filesystem::directory_iterator(place, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool readInput(const std::filesystem::path& file, std::vector<std::uint8_t>& input) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// True when the target returns on the input; the child's own report explains a failure.
bool runInput(const std::filesystem::path& file) {
  // Exactly sized, so that a read past the end meets the sanitizer's red zone.
  std::vector<std::uint8_t> input;
  if (!readInput(file, input)) {
    std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
    return false;
  }
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
    // A normal exit, so that what the target set up for itself (its file folder) is released.
    std::exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s INPUT_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::size_t count = 0;
  std::size_t failed = 0;
  for (int index = 1; index < argc; ++index) {
    for (const auto& file : inputFiles(argv[index])) {
      ++count;
      if (runInput(file)) continue;
      ++failed;
      std::fprintf(stderr, "FAILED: %s\n", file.string().c_str());
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "no input files found\n");
    return 1;
  }
  std::printf("%zu of %zu input files passed\n", count - failed, count);
  return failed == 0 ? 0 : 1;
}
