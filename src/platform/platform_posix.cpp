// POSIX side of the platform layer.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace docseal::platform {

namespace {

// The bound of the Windows runtime's facility, kept so that both builds give the same names.
constexpr std::size_t kMaxTemporaryNameLength = 260;

std::uint32_t startingNumber() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return detail::mixStartingNumber(static_cast<std::uint64_t>(getpid()),
                                   static_cast<std::uint64_t>(ticks));
}

// A name is free only when nothing, not even a dangling symbolic link, has it. Any other
// failure (a missing or unreadable directory) would repeat for every number: give up.
detail::Probe probeUnused(const std::string& name) {
  struct stat status {};
  if (lstat(name.c_str(), &status) == 0) return detail::Probe::taken;
  return errno == ENOENT ? detail::Probe::chosen : detail::Probe::failed;
}

}  // namespace

PathKind pathKind(const char* path) {
  if (path == nullptr) return PathKind::other;
  struct stat status {};
  // lstat: a symbolic link is written through, not replaced by a plain file.
  if (lstat(path, &status) != 0) return errno == ENOENT ? PathKind::missing : PathKind::other;
  return S_ISREG(status.st_mode) ? PathKind::regular : PathKind::other;
}

std::FILE* openRegularFileForReading(const char* path, std::uint32_t* permissions) {
  if (path == nullptr) return nullptr;
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. The type is then taken from
  // the open descriptor itself, so nothing can be swapped in between the check and the read.
  const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return nullptr;
  struct stat status {};
  const int flags = fcntl(descriptor, F_GETFL);
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(descriptor);
    return nullptr;
  }
  std::FILE* file = fdopen(descriptor, "rb");
  if (file == nullptr) {
    close(descriptor);
    return nullptr;
  }
  if (permissions != nullptr) *permissions = static_cast<std::uint32_t>(status.st_mode & 0777);
  return file;
}

std::optional<std::string> finalTarget(const char* path) {
  if (path == nullptr) return std::nullopt;
  std::string current = path;
  // The bound the system itself puts on a chain of links (Linux: 40, ELOOP).
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status {};
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::string link(4096, '\0');
    const ssize_t size = readlink(current.c_str(), link.data(), link.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= link.size()) return std::nullopt;
    link.resize(static_cast<std::size_t>(size));
    if (link.front() == '/') {
      current = link;
    } else {
      const std::string folder = directoryOf(current);
      current = folder.back() == '/' ? folder + link : folder + "/" + link;
    }
  }
  return std::nullopt;
}

std::FILE* openSpecialFileForWriting(const char* path) {
  if (path == nullptr) return nullptr;
  // O_NONBLOCK: a FIFO without a reader fails (ENXIO) instead of waiting for one. A reader
  // started beside the job (a pipeline's other end) may come a moment late: it is given a
  // bounded grace of about a second, never an unbounded wait.
  int descriptor = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    descriptor = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor >= 0 || errno != ENXIO) break;
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  if (descriptor < 0) return nullptr;
  struct stat status {};
  const int flags = fcntl(descriptor, F_GETFL);
  // A regular file is never written in place: that is what the file beside it is for.
  if (fstat(descriptor, &status) != 0 || S_ISREG(status.st_mode) || flags < 0 ||
      fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(descriptor);
    return nullptr;
  }
  std::FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) close(descriptor);
  return file;
}

bool deleteFile(const char* path) { return path != nullptr && unlink(path) == 0; }

std::optional<std::string> makeTemporaryName(const std::string& directory,
                                             const std::string& prefix, std::uint32_t firstNumber) {
  return detail::searchName(directory, prefix, firstNumber, kMaxTemporaryNameLength, '/',
                            probeUnused);
}

std::optional<std::string> makeTemporaryName(const std::string& directory,
                                             const std::string& prefix) {
  return makeTemporaryName(directory, prefix, startingNumber());
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<std::string> createFileBeside(const std::string& target, std::FILE** file,
                                            std::uint32_t newFilePermissions) {
  if (file == nullptr) return std::nullopt;
  *file = nullptr;
  struct stat targetStatus {};
  const bool hasRegularTarget =
      lstat(target.c_str(), &targetStatus) == 0 && S_ISREG(targetStatus.st_mode);
  // A file that could not be opened for writing is not replaced either: renaming over it
  // would defeat its write protection.
  if (hasRegularTarget && access(target.c_str(), W_OK) != 0) return std::nullopt;
  // Created with its final bits (the umask applies on top), never wider first and narrowed
  // later: another user who opened it in between would keep reading what comes.
  const mode_t mode = hasRegularTarget ? targetStatus.st_mode & 0777 : newFilePermissions & 0777;
  int descriptor = -1;
  // O_EXCL makes the check for a free name and the creation one step, so a file that
  // appears between the two is never opened and overwritten. The system bounds the length.
  auto name = detail::searchName(
      directoryOf(target), ".stq", startingNumber(), std::string::npos, '/',
      [&](const std::string& candidate) {
        descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor >= 0) return detail::Probe::chosen;
        return errno == EEXIST ? detail::Probe::taken : detail::Probe::failed;
      });
  if (!name) return std::nullopt;
  // A replacement takes the target's bits exactly (the umask may have narrowed them, and the
  // set-id and sticky bits are not given to open), before the first byte goes in.
  if (hasRegularTarget) fchmod(descriptor, targetStatus.st_mode & 07777);
  *file = fdopen(descriptor, "wb");
  if (*file == nullptr) {
    close(descriptor);
    unlink(name->c_str());
    return std::nullopt;
  }
  return name;
}

void copyPermissions(const char* target, const char* from) {
  if (target == nullptr || from == nullptr) return;
  struct stat status {};
  if (lstat(target, &status) != 0 || !S_ISREG(status.st_mode)) return;
  chmod(from, status.st_mode & 07777);
}

bool replaceFile(const char* from, const char* to) {
  return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

#if defined(__linux__)

namespace {

// /dev/urandom, for kernels before getrandom (3.17) or sandboxes that refuse the call.
bool readUrandom(std::span<std::uint8_t> out) {
  const int descriptor = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = read(descriptor, out.data() + filled, out.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  close(descriptor);
  return filled == out.size();
}

}  // namespace

bool fillRandom(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // Large requests may be answered in part, and a signal may interrupt a wait for the
    // pool's first seeding: both are retried.
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return readUrandom(out.subspan(filled));
      return false;
    }
    if (got == 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

#else

bool fillRandom(std::span<std::uint8_t> out) {
  // getentropy gives at most 256 bytes a call.
  for (std::size_t filled = 0; filled < out.size();) {
    const std::size_t chunk = out.size() - filled < 256 ? out.size() - filled : 256;
    if (getentropy(out.data() + filled, chunk) != 0) return false;
    filled += chunk;
  }
  return true;
}

#endif

void prefaultForWriting(void* memory, std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  if (page == 0 || size == 0 || begin + size < begin) return;
  // madvise takes whole pages; the pages at either end are shared with other memory, whose
  // bytes the advice leaves as they are all the same.
  const std::uintptr_t first = begin & ~(page - 1);
  // A kernel before Linux 5.14 refuses the advice (EINVAL): the pages then fault as written.
  madvise(reinterpret_cast<void*>(first), begin + size - first, MADV_POPULATE_WRITE);
#else
  (void)memory;
  (void)size;
#endif
}

}  // namespace docseal::platform

#endif  // _WIN32
