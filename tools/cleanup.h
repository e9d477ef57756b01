#pragma once

#include <string>

#include "writer/writer.h"

namespace docseal::cli {

// Files the process must remove should SIGINT, SIGTERM or SIGHUP stop it: the temporary files
// that jobs are writing beside their targets, and a copy of standard input. The names sit in
// fixed slots, so the signal handler needs neither a lock nor memory; it removes every armed
// name, puts the terminal's echo back if a prompt had turned it off, and dies of the signal.
void installSignalCleanup();

// Arms a slot for path; -1 when every slot is taken (the file is then not watched).
int watchFile(const char* path);
// Disarms the slot (the file has been moved into place or removed).
void unwatchFile(int slot);

// A writer hook that watches the writer's temporary file while it exists; one per job, as it
// remembers the slot it armed.
struct WatchedWrite {
  int slot = -1;
  TemporaryFileHook hook;
  WatchedWrite();
  WatchedWrite(const WatchedWrite&) = delete;
  WatchedWrite& operator=(const WatchedWrite&) = delete;
};

// The terminal state a password prompt changed, to be restored should a signal arrive while
// echo is off. Called by the prompt around its read.
void rememberTerminal(int descriptor, const void* termiosState);
void forgetTerminal();

}  // namespace docseal::cli
