/*
 * A Windows host that protects or decrypts one file through docseal.dll, for files larger
 * than a 32-bit process's address space. Passwords: user "user", owner "owner".
 *   large_host.exe protect BITS INPUT OUTPUT
 *   large_host.exe decrypt INPUT OUTPUT
 * Exit status 0 when the function returned 1; it prints the process's peak working set.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
/* after windows.h, whose types it uses */
#include <psapi.h>

typedef int32_t(WINAPI* DecryptFn)(const char*, const char*, const char*, const char*);
typedef int32_t(WINAPI* ProtectFn)(const char*, const char*, int32_t, int32_t, const char*,
                                   const char*);

enum { kDecryptOrdinal = 1, kProtectOrdinal = 3 };

static FARPROC byOrdinal(HMODULE library, WORD ordinal) {
  FARPROC found = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
  if (found == NULL) {
    printf("docseal.dll has no ordinal %u\n", (unsigned)ordinal);
    exit(1);
  }
  return found;
}

static void printPeakWorkingSet(void) {
  PROCESS_MEMORY_COUNTERS counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    printf("peak working set: %lu MiB\n", (unsigned long)(counters.PeakWorkingSetSize >> 20));
  }
}

int main(int argc, char** argv) {
  const int protect = argc == 5 && strcmp(argv[1], "protect") == 0;
  const int decrypt = argc == 4 && strcmp(argv[1], "decrypt") == 0;
  if (!protect && !decrypt) {
    printf("usage: large_host protect BITS INPUT OUTPUT | decrypt INPUT OUTPUT\n");
    return 2;
  }
  HMODULE library = LoadLibraryA("docseal.dll");
  if (library == NULL) {
    printf("docseal.dll does not load\n");
    return 1;
  }
  int32_t result;
  if (protect) {
    ProtectFn protectPdf;
    FARPROC found = byOrdinal(library, kProtectOrdinal);
    memcpy(&protectPdf, &found, sizeof found);
    result = protectPdf(argv[3], argv[4], (int32_t)atoi(argv[2]), -4, "owner", "user");
  } else {
    DecryptFn decryptPdf;
    FARPROC found = byOrdinal(library, kDecryptOrdinal);
    memcpy(&decryptPdf, &found, sizeof found);
    result = decryptPdf(argv[2], argv[3], "owner", "user");
  }
  printf("%s returned %d\n", argv[1], (int)result);
  printPeakWorkingSet();
  return result == 1 ? 0 : 1;
}
