#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace docseal::platform {

// The few file-system services that differ between Windows and POSIX builds.

// regular: a plain file, which may be replaced by renaming a new file over it. other: anything
// else that exists (a directory, a device, a pipe, a socket, a symbolic link), which must be
// written in place, never renamed over. missing: nothing there yet.
enum class PathKind { missing, regular, other };

// What the path itself is; a symbolic link is not followed (see finalTarget).
PathKind pathKind(const char* path);

// Opens an existing regular file for reading as raw bytes, or gives null. The open never waits
// (opening a FIFO that has no writer would block until one comes) and anything that is no
// regular file (a pipe, a device, a directory) is refused before a byte is read. permissions,
// when not null, receives the file's permission bits (POSIX mode & 0777; 0666 on Windows).
std::FILE* openRegularFileForReading(const char* path, std::uint32_t* permissions = nullptr);

// The path that a write to path reaches: symbolic links followed, a relative link against
// the folder of the link itself, to the final target (which may not exist yet). None for a
// loop of links or a link that cannot be read.
std::optional<std::string> finalTarget(const char* path);

// Opens an existing special file (a device, a pipe) for writing as it stands, never waiting
// long: a pipe that has no reader within about a second is a failure (null).
std::FILE* openSpecialFileForWriting(const char* path);

// Deletes a file; false when it could not be deleted.
bool deleteFile(const char* path);

// A name in directory, made of the directory, a separator when needed, prefix and a decimal
// number, that names no existing file yet (the file is not created). None after 32767 tries
// or when the name would exceed 260 characters. The numbers start from a value drawn from the
// process id and the clock; nothing is remembered between calls.
std::optional<std::string> makeTemporaryName(const std::string& directory,
                                             const std::string& prefix);

// The same search with the numbers counting up from firstNumber.
std::optional<std::string> makeTemporaryName(const std::string& directory,
                                             const std::string& prefix, std::uint32_t firstNumber);

// The directory part of path ("." when it has none), for a temporary file beside it.
std::string directoryOf(const std::string& path);

// Creates and opens a new file for writing (binary) beside target, exclusively, so no existing
// file is reused; returns its name, or none. The file is created with its final permissions:
// those of target when target is a regular file, else newFilePermissions (less the process's
// umask), so that its bytes are never open to more users than the finished file will be.
std::optional<std::string> createFileBeside(const std::string& target, std::FILE** file,
                                            std::uint32_t newFilePermissions = 0666);

// Gives the file at from the permissions of the regular file at target, when there is one.
void copyPermissions(const char* target, const char* from);

// Moves from over to, replacing an existing file; false when it could not. Both files must be
// closed (Windows does not rename open files) and in the same directory.
bool replaceFile(const char* from, const char* to);

// Fills out with bytes from the operating system's cryptographic random source (getrandom on
// Linux, RtlGenRandom on Windows). False when the source fails or gives too little; callers
// must then fail, never go on with the bytes.
bool fillRandom(std::span<std::uint8_t> out);

// Whether two open files are one and the same file (not merely two of the same name: a file
// replaced under its name in between is another). False when it cannot be told.
bool sameFile(std::FILE* one, std::FILE* other);

// Whether the process runs under a bound on its address space (POSIX RLIMIT_AS): each thread
// reserves a stack and, with glibc, a heap of its own there, so work that would fit on one
// thread may not fit spread over several.
bool addressSpaceIsBounded();

// Makes the system map the pages of [memory, memory + size) ready for writing, as the first
// write to each would (Linux MADV_POPULATE_WRITE), without changing a byte of them: run on a
// thread of its own, it takes the page faults of a large new table off the thread that fills it.
// Only a help: where the system cannot, nothing happens.
void prefaultForWriting(void* memory, std::size_t size);

// The processors this process may run on (at least 1).
unsigned coreCount();

// Work started on threads of their own, each running task(context, index) once for its index;
// joinThreads waits for all of them. Threads belong to one group, and a group to one job: there
// is no pool that outlives it. POSIX builds run std::thread, Windows builds (whose MinGW runtime
// has the win32 thread model, without std::thread) CreateThread.
struct ThreadGroup {
  void (*task)(void* context, std::size_t index) = nullptr;
  void* context = nullptr;
  std::vector<void*> handles;        // one per started thread, null where none could be started
  std::vector<std::size_t> indexes;  // the index each handle runs (kept for a thread's lifetime)
  // The first exception a task let out, in the order of indexes: joinThreads rethrows it.
  std::vector<std::exception_ptr> failures;
};

// Starts task(context, first), ..., task(context, first + count - 1), each on a thread. An index
// whose thread could not be started is run by joinThreads on the calling thread instead: the
// work is the same either way, only later.
void startThreads(ThreadGroup& group, std::size_t first, std::size_t count,
                  void (*task)(void* context, std::size_t index), void* context);

// Waits for every thread of the group, runs the indexes no thread took, and empties the group;
// then rethrows the first exception a task let out (by index), if any.
void joinThreads(ThreadGroup& group);

}  // namespace docseal::platform
