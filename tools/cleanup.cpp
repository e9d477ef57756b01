#include "cleanup.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

namespace docseal::cli {
namespace {

enum SlotState : int { kFree, kFilling, kArmed };

struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};

// One slot per concurrent temporary file: each job holds at most two (its own and the
// writer's), and jobs are bounded by the thread count.
constexpr int kSlotCount = 1024;
Slot gSlots[kSlotCount];

std::atomic<int> gTerminal{-1};
termios gTerminalState;

extern "C" void removeWatchedFiles(int signalNumber) {
  for (Slot& slot : gSlots) {
    if (slot.state.load(std::memory_order_acquire) == kArmed) unlink(slot.path);
  }
  const int terminal = gTerminal.load();
  if (terminal >= 0) tcsetattr(terminal, TCSAFLUSH, &gTerminalState);
  // Die of the signal itself, so the parent sees what stopped us (130 for SIGINT in a shell).
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void onCreated(void* context, const char* name) {
  static_cast<WatchedWrite*>(context)->slot = watchFile(name);
}

void onGone(void* context, const char*) {
  auto* watched = static_cast<WatchedWrite*>(context);
  unwatchFile(watched->slot);
  watched->slot = -1;
}

}  // namespace

void installSignalCleanup() {
  struct sigaction action {};
  action.sa_handler = removeWatchedFiles;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

int watchFile(const char* path) {
  if (path == nullptr || std::strlen(path) >= PATH_MAX) return -1;
  for (int i = 0; i < kSlotCount; ++i) {
    int expected = kFree;
    if (gSlots[i].state.compare_exchange_strong(expected, kFilling)) {
      std::strcpy(gSlots[i].path, path);
      gSlots[i].state.store(kArmed, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void unwatchFile(int slot) {
  if (slot >= 0 && slot < kSlotCount) gSlots[slot].state.store(kFree, std::memory_order_release);
}

WatchedWrite::WatchedWrite() {
  hook.created = onCreated;
  hook.gone = onGone;
  hook.context = this;
}

void rememberTerminal(int descriptor, const void* termiosState) {
  std::memcpy(&gTerminalState, termiosState, sizeof gTerminalState);
  gTerminal.store(descriptor);
}

void forgetTerminal() { gTerminal.store(-1); }

}  // namespace docseal::cli
