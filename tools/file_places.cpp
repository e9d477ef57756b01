/*
 * Carries out the file-system steps around a job: comparing and resolving paths, creating private
 * temporary files and moving finished ones into place. createPrivateFileBeside reserves a name in
 * the target's own folder, and moveIntoPlace can later rename such a file over the target without
 * crossing file systems. copyStandardInput uses the same exclusive creation for its copy. Failures
 * are returned as false, an empty optional or a size of 0, and the functions share no state of
 * their own.
 */
#include "file_places.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace docseal::cli {

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::optional<unsigned> permissionBits(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  // The mask drops the file type and keeps the set-id and sticky bits: 0100644 becomes 0644.
  return static_cast<unsigned>(status.st_mode & 07777);
}

namespace {

// An empty file at path that no one else can have opened, with at most mode (the umask
// narrows it further); false when path exists or cannot be created.
bool createPrivateFile(const std::string& path, unsigned mode) {
  // O_EXCL makes the call fail with EEXIST when the name is taken, even by a dangling link.
  // createUnique reads that errno.
  const int descriptor =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (descriptor < 0) return false;
  // The umask narrows mode further; a file made this way is never wider than asked.
  close(descriptor);
  return true;
}

// "x.pdf" gives ".", "/x.pdf" gives "/" and "a/x.pdf" gives "a".
std::string directoryPart(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Tries names made of prefix and random digits until one can be created exclusively.
std::optional<std::string> createUnique(const std::string& directory, const std::string& prefix) {
  std::random_device entropy;
  std::mt19937_64 numbers(entropy());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = joinPath(directory, prefix + std::to_string(numbers() % 1000000000));
    if (createPrivateFile(name, 0600)) return name;
    // Only a taken name is worth another try; a missing folder or a denied access would fail the
    // same way again.
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> createPrivateFileBeside(const std::string& target) {
  // For a/x.pdf the name is like a/.x.pdf.docseal-123; the leading dot keeps it out of patterns
  // such as *.pdf.
  std::string prefix = ".";
  prefix.append(baseName(target)).append(".docseal-");
  return createUnique(directoryPart(target), prefix);
}

std::optional<std::string> copyStandardInput(
    const std::function<void(const std::string&)>& created) {
  const char* directory = std::getenv("TMPDIR");
  auto name = createUnique(directory != nullptr && *directory != '\0' ? directory : "/tmp",
                           "docseal-stdin-");
  if (!name) return std::nullopt;
  created(*name);
  const int out = open(name->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = out >= 0;
  char chunk[1 << 16];
  while (ok) {
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    // A read interrupted by a signal is repeated; a result of 0 is the end of the input and counts
    // as success.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // write may take only part of the chunk, so the loop goes on from the first byte not yet
    // written.
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = write(out, chunk + done, static_cast<std::size_t>(got - done));
      ok = put > 0;
      if (ok) done += put;
    }
  }
  // Saved because close and unlink may overwrite errno, which the caller turns into its message.
  const int reason = errno;
  if (out >= 0 && close(out) != 0) ok = false;
  if (!ok) {
    unlink(name->c_str());
    errno = reason;
    return std::nullopt;
  }
  return name;
}

std::optional<std::string> finalPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result, which must be freed here.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string baseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool isDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool moveIntoPlace(const std::string& path, const std::string& target, unsigned mode) {
  // The bits are set before the rename, so the target never appears under its name with the
  // temporary file's mode. On failure the file at path stays for the caller to deal with.
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return false;
  return rename(path.c_str(), target.c_str()) == 0;
}

unsigned long long fileSize(const std::string& path) {
  struct stat status {};
  // Pipes, devices and folders have no useful size and give 0, as an empty file does.
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<unsigned long long>(status.st_size);
}

}  // namespace docseal::cli
