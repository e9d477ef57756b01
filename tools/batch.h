#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "passwords.h"

namespace docseal::cli {

enum class Command { protect, decrypt, test };

// One file of a run: what is read, what is written, and the name the user knows it by.
struct FileJob {
  std::string input;    // the path read (a private copy for standard input)
  std::string display;  // as the user named it
  std::string output;   // the final path; empty for test
  bool toStandardOutput = false;
};

struct RunSettings {
  Command command = Command::test;
  bool inPlace = false;
  unsigned jobs = 1;
  // Threads each file's job may spread its rows over: the cores shared among the files worked
  // on at once, so that many files at once do not ask for more threads than there are cores.
  unsigned threadsPerJob = 1;
  bool quiet = false;
  bool progress = false;  // draw the progress line (standard error is a terminal)
  int keyBits = 128;
  std::uint32_t permissions = 0;
  TypedPasswords passwords;
};

// Runs every file, on up to settings.jobs threads, and tells each failure as it comes. One
// failing file never stops the others. Returns the exit code of the whole run: 0 when all
// succeeded, the failures' own code when they share one, else the code of mixed failures.
int runFiles(const std::vector<FileJob>& files, const RunSettings& settings);

// The revision a protection of keyBits writes (2, 3 or 6), for the password's byte form.
int revisionForKeyBits(int keyBits);

}  // namespace docseal::cli
