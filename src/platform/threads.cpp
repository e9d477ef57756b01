// Threads for the work of one job: std::thread on POSIX, CreateThread on Windows (the MinGW
// runtime the DLL is built with has the win32 thread model, which has no std::thread).
#include <algorithm>
#include <exception>

#include "platform/platform.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif

namespace docseal::platform {
namespace {

// What a thread is handed: its group and its place there.
struct ThreadStart {
  ThreadGroup* group;
  std::size_t slot;
};

// Runs one index; an exception is kept for joinThreads, never let out of the thread.
void runSlot(ThreadGroup& group, std::size_t slot) {
  try {
    group.task(group.context, group.indexes[slot]);
  } catch (...) {
    group.failures[slot] = std::current_exception();
  }
}

#ifdef _WIN32
// A 32-bit Windows thread starts on a stack aligned to 4 bytes, and GCC's code keeps SSE values
// there on the 16-byte alignment it assumes: the entry realigns it.
#if defined(__GNUC__) && defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
DWORD WINAPI
threadMain(LPVOID parameter) {
  const ThreadStart* start = static_cast<const ThreadStart*>(parameter);
  runSlot(*start->group, start->slot);
  delete start;
  return 0;
}

void* startOne(ThreadGroup& group, std::size_t slot) {
  auto* start = new ThreadStart{&group, slot};
  HANDLE handle = CreateThread(nullptr, 0, threadMain, start, 0, nullptr);
  if (handle == nullptr) {
    delete start;
    return nullptr;
  }
  return handle;
}

void joinOne(void* handle) {
  WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
  CloseHandle(static_cast<HANDLE>(handle));
}
#else
void* startOne(ThreadGroup& group, std::size_t slot) {
  try {
    return new std::thread(
        [start = ThreadStart{&group, slot}] { runSlot(*start.group, start.slot); });
  } catch (...) {
    // No thread (std::system_error) or no memory for one: the index runs at the join.
    return nullptr;
  }
}

void joinOne(void* handle) {
  auto* thread = static_cast<std::thread*>(handle);
  thread->join();
  delete thread;
}
#endif

}  // namespace

bool sameFile(std::FILE* one, std::FILE* other) {
  if (one == nullptr || other == nullptr) return false;
#ifdef _WIN32
  const auto identity = [](std::FILE* file, BY_HANDLE_FILE_INFORMATION& info) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
  };
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  return identity(one, a) && identity(other, b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
#else
  struct stat a;
  struct stat b;
  return fstat(fileno(one), &a) == 0 && fstat(fileno(other), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
#endif
}

bool addressSpaceIsBounded() {
#ifdef _WIN32
  return false;
#else
  struct rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
#endif
}

unsigned coreCount() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max<unsigned>(1, static_cast<unsigned>(info.dwNumberOfProcessors));
#else
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::max<unsigned>(1, online > 0 ? static_cast<unsigned>(online) : hardware);
#endif
}

void startThreads(ThreadGroup& group, std::size_t first, std::size_t count,
                  void (*task)(void* context, std::size_t index), void* context) {
  group.task = task;
  group.context = context;
  // Sized before the first thread starts: a running thread reads and writes its own slot.
  group.handles.assign(count, nullptr);
  group.indexes.resize(count);
  group.failures.assign(count, nullptr);
  for (std::size_t slot = 0; slot < count; ++slot) group.indexes[slot] = first + slot;
  for (std::size_t slot = 0; slot < count; ++slot) group.handles[slot] = startOne(group, slot);
}

void joinThreads(ThreadGroup& group) {
  for (std::size_t slot = 0; slot < group.handles.size(); ++slot) {
    if (group.handles[slot] != nullptr) {
      joinOne(group.handles[slot]);
    } else {
      runSlot(group, slot);
    }
  }
  std::exception_ptr failure;
  for (const std::exception_ptr& one : group.failures) {
    if (one != nullptr) {
      failure = one;
      break;
    }
  }
  group.handles.clear();
  group.indexes.clear();
  group.failures.clear();
  if (failure != nullptr) std::rethrow_exception(failure);
}

}  // namespace docseal::platform
