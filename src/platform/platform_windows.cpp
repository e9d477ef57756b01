// Windows side of the platform layer (ANSI file functions: paths are narrow strings handed
// over unchanged).
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h: RtlGenRandom, exported by advapi32.dll as SystemFunction036.
#include <ntsecapi.h>

#include <cerrno>
#include <chrono>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace docseal::platform {

namespace {

// MAX_PATH: the runtime's facility gives no longer names, and the ANSI functions take none.
constexpr std::size_t kMaxTemporaryNameLength = MAX_PATH;

std::uint32_t startingNumber() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return detail::mixStartingNumber(GetCurrentProcessId(), static_cast<std::uint64_t>(ticks));
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A name in the device namespace ("\\.\PIPE\x", "\\.\COM1") is never a plain file.
bool isDeviceNamespace(const char* path) {
  return isSeparator(path[0]) && isSeparator(path[1]) && path[2] == '.' && isSeparator(path[3]);
}

// As on POSIX, a name in a directory that does not exist is free: the name is only made up,
// and creating the file is what fails. Any other failure would repeat for every number.
detail::Probe probeUnused(const std::string& name) {
  if (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES) return detail::Probe::taken;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? detail::Probe::chosen
                                                                        : detail::Probe::failed;
}

// What opening the existing path as a handle shows: a disk file, something else (a device, a
// pipe), or nothing that opens. Reserved names such as NUL, CON or COM1 (in any directory,
// with any extension) may show file attributes, or none, depending on the Windows version, so
// only the handle's type tells a disk file from a device.
enum class HandleKind { disk, device, none };

HandleKind openedKind(const char* path) {
  const HANDLE handle = CreateFileA(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // A file held open without sharing by another program is still a disk file.
    return GetLastError() == ERROR_SHARING_VIOLATION ? HandleKind::disk : HandleKind::none;
  }
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return disk ? HandleKind::disk : HandleKind::device;
}

}  // namespace

PathKind pathKind(const char* path) {
  if (path == nullptr) return PathKind::other;
  if (isDeviceNamespace(path)) return PathKind::other;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return PathKind::other;
    return openedKind(path) == HandleKind::none ? PathKind::missing : PathKind::other;
  }
  // A reparse point (a symbolic link, a junction) is written through, not replaced.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return PathKind::other;
  }
  return openedKind(path) == HandleKind::disk ? PathKind::regular : PathKind::other;
}

std::FILE* openRegularFileForReading(const char* path, std::uint32_t* permissions) {
  if (path == nullptr || isDeviceNamespace(path)) return nullptr;
  // Opening a pipe or a device never waits here; its type is taken from the open handle.
  const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "rb");
  if (file == nullptr) {
    _close(descriptor);
    return nullptr;
  }
  if (permissions != nullptr) *permissions = 0666;
  return file;
}

std::optional<std::string> finalTarget(const char* path) {
  if (path == nullptr) return std::nullopt;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return std::string(path);
  }
  // A symbolic link: the system follows it when the handle is opened without
  // FILE_FLAG_OPEN_REPARSE_POINT and names the file reached.
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  char name[MAX_PATH + 8];
  const DWORD size = GetFinalPathNameByHandleA(handle, name, sizeof name, FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  if (size == 0 || size >= sizeof name) return std::nullopt;
  std::string target(name, size);
  // "\\?\C:\..." names a drive path, "\\?\UNC\server\..." a share: the plain forms
  // are what the ANSI functions and the length bound expect.
  if (target.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + target.substr(8);
  if (target.rfind("\\\\?\\", 0) == 0) return target.substr(4);
  return target;
}

std::FILE* openSpecialFileForWriting(const char* path) {
  if (path == nullptr) return nullptr;
  // Opening a pipe client or a device does not wait: a pipe without a server fails at once.
  return std::fopen(path, "wb");
}

bool deleteFile(const char* path) { return path != nullptr && DeleteFileA(path) != 0; }

std::optional<std::string> makeTemporaryName(const std::string& directory,
                                             const std::string& prefix, std::uint32_t firstNumber) {
  return detail::searchName(directory, prefix, firstNumber, kMaxTemporaryNameLength, '\\',
                            probeUnused);
}

std::optional<std::string> makeTemporaryName(const std::string& directory,
                                             const std::string& prefix) {
  return makeTemporaryName(directory, prefix, startingNumber());
}

std::string directoryOf(const std::string& path) {
  const auto separator = path.find_last_of("\\/");
  const bool hasDrive = path.size() >= 2 && path[1] == ':';
  if (separator == std::string::npos) {
    // "C:name" lives in the current directory of drive C, which "C:." names.
    return hasDrive ? path.substr(0, 2) + "." : ".";
  }
  // Keep the separator of a root ("\" or "C:\"): without it the name would be relative.
  if (separator == 0 || (hasDrive && separator == 2)) return path.substr(0, separator + 1);
  return path.substr(0, separator);
}

std::optional<std::string> createFileBeside(const std::string& target, std::FILE** file,
                                            std::uint32_t /*newFilePermissions*/) {
  if (file == nullptr) return std::nullopt;
  *file = nullptr;
  const DWORD targetAttributes = GetFileAttributesA(target.c_str());
  // A read-only file could not be opened for writing, so it is not replaced either.
  if (targetAttributes != INVALID_FILE_ATTRIBUTES &&
      (targetAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return std::nullopt;
  }
  int descriptor = -1;
  // _O_EXCL makes the check for a free name and the creation one step.
  auto name = detail::searchName(
      directoryOf(target), ".stq", startingNumber(), kMaxTemporaryNameLength, '\\',
      [&](const std::string& candidate) {
        descriptor = _open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
        if (descriptor >= 0) return detail::Probe::chosen;
        return errno == EEXIST ? detail::Probe::taken : detail::Probe::failed;
      });
  if (!name) return std::nullopt;
  *file = _fdopen(descriptor, "wb");
  if (*file == nullptr) {
    _close(descriptor);
    DeleteFileA(name->c_str());
    return std::nullopt;
  }
  return name;
}

void copyPermissions(const char* target, const char* from) {
  if (target == nullptr || from == nullptr) return;
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return;
  }
  // Read-only is left out: the replacement must stay writable until it is moved into place.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD kept = attributes & kKept;
  SetFileAttributesA(from, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
}

bool replaceFile(const char* from, const char* to) {
  // Without MOVEFILE_COPY_ALLOWED the move is a rename within one volume: all or nothing.
  return from != nullptr && to != nullptr &&
         MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool fillRandom(std::span<std::uint8_t> out) {
  // The length is a ULONG: large requests go in pieces.
  constexpr std::size_t kMaxPiece = 1u << 30;
  for (std::size_t filled = 0; filled < out.size();) {
    const std::size_t piece = out.size() - filled < kMaxPiece ? out.size() - filled : kMaxPiece;
    if (!RtlGenRandom(out.data() + filled, static_cast<ULONG>(piece))) return false;
    filled += piece;
  }
  return true;
}

// The pages of a new table fault as they are first written, on the thread that writes them.
void prefaultForWriting(void*, std::size_t) {}

}  // namespace docseal::platform

#endif  // _WIN32
