#pragma once

// What the fuzz targets share: a check that stops the run, and a private folder for the files
// that the file-level targets write.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace docseal::fuzz {

// What the target is doing, printed with a failed check (the key length of a round trip...).
inline std::string& checkContext() {
  static std::string context;
  return context;
}

// A failed check aborts: libFuzzer keeps the input as a crash, the input runner fails.
inline void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s", what);
  if (!checkContext().empty()) std::fprintf(stderr, " (%s)", checkContext().c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

// A folder of this process's own under the system's temporary folder, so that several fuzzing
// processes (libFuzzer's -fork, the input runner's children) never share a file. It goes when
// the process ends normally; after a failed check it stays, with the files that failed.
struct WorkFolder {
  std::filesystem::path path;
  WorkFolder()
      : path(std::filesystem::temp_directory_path() /
             ("docseal-fuzz-" + std::to_string(static_cast<long>(::getpid())))) {
    std::filesystem::create_directories(path);
  }
  ~WorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
};

inline const std::filesystem::path& workFolder() {
  static const WorkFolder folder;
  return folder.path;
}

inline std::string workFile(const char* name) { return (workFolder() / name).string(); }

inline void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  check(static_cast<bool>(out), "the input could be written to a temporary file");
}

}  // namespace docseal::fuzz
