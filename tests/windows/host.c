/*
 * A Windows host of docseal.dll, as a customer's program would be: it loads the DLL at run
 * time, finds the five functions by name and by ordinal, calls them through stdcall pointers
 * and checks what they do on files it writes itself. Run it in an empty working directory;
 * it leaves there the protected files that the build machine then checks with qpdf:
 *   protected-40.pdf  (user "user40", owner "owner40")
 *   protected-128.pdf (user "user128", owner "owner128")
 *   protected-256.pdf (user "user256", owner "owner256"; AES-256)
 * and the decryptions of two AES files that the build machine puts beside it (see
 * checkAesInputs), which it then holds against qpdf's own decryption.
 * Exit status 0 only when every check held.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

/* Loads the DLL, resolves its five functions into one struct of typed pointers, and passes that
   struct to groups of checks that call them on files in the working directory. The groups depend
   on order: fixture.pdf is written first, because the inspection and strength checks read it, and
   each strength round protects it before testing and decrypting the result. A failed check is
   counted and printed but does not stop the run, so one run reports as many failures as it can.
   The two counters are shared by all groups and decide the exit status. */
typedef int32_t(WINAPI* DecryptFn)(const char*, const char*, const char*, const char*);
typedef int32_t(WINAPI* IsEncryptedFn)(const char*);
typedef int32_t(WINAPI* ProtectFn)(const char*, const char*, int32_t, int32_t, const char*,
                                   const char*);
typedef int32_t(WINAPI* TestFn)(const char*, const char*, const char*);
typedef int32_t(WINAPI* IsValidFn)(const char*);

/* Both counters start at zero as statics. Only check() changes them, and main turns a nonzero
   failed into exit status 1. */
static int passed;
static int failed;

/* Prints failures only, so what has to identify the case by itself, including the key size or file
   name where a check is repeated. */
static void check(int holds, const char* what) {
  if (holds) {
    ++passed;
  } else {
    ++failed;
    printf("FAIL: %s\n", what);
  }
}

/* ---- files ---------------------------------------------------------------------------- */

static int writeFile(const char* path, const char* bytes, size_t size) {
  /* Binary mode keeps the C runtime from turning LF into CR LF, which would shift the measured
     offsets of the fixture PDF. */
  FILE* file = fopen(path, "wb");
  if (file == NULL) return 0;
  const int written = fwrite(bytes, 1, size, file) == size;
  /* fclose comes first in the condition so that the file is closed even after a short write. Its
     result counts too, because buffered bytes may reach the disk only then. */
  return fclose(file) == 0 && written;
}

/* The whole file, zero-terminated; NULL when it cannot be read. */
static char* readFile(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  char* bytes = NULL;
  size_t used = 0;
  size_t capacity = 0;
  for (;;) {
    /* Room is kept for a full 4096-byte read plus the final zero. The first pass needs 4097 bytes
       and allocates 8192; with 4096 bytes used, 8193 are needed, so the buffer grows to 8192 * 2 +
       8192 = 24576. */
    if (used + 4096 + 1 > capacity) {
      capacity = capacity * 2 + 8192;
      char* grown = realloc(bytes, capacity);
      if (grown == NULL) break;
      bytes = grown;
    }
    const size_t got = fread(bytes + used, 1, 4096, file);
    used += got;
    if (got == 0) break;
  }
  fclose(file);
  /* An empty file gives an empty string and size 0, not NULL, because the buffer is allocated
     before the first read. The caller frees the result. */
  if (bytes != NULL) bytes[used] = 0;
  if (size != NULL) *size = used;
  return bytes;
}

/* True for a directory as well as for a file, since only the presence of attributes is asked. */
static int fileExists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

/* For text files only: strcmp stops at the first zero byte, so bytes after one would go unnoticed.
   Use sameContents for binary files. */
static int fileHolds(const char* path, const char* text) {
  char* bytes = readFile(path, NULL);
  const int holds = bytes != NULL && strcmp(bytes, text) == 0;
  free(bytes);
  return holds;
}

/* Searches by size rather than as a string, because PDF data may contain zero bytes. A file that
   cannot be read gives 0, the same as text not found, so a caller that wants absence of the text
   must also check that the file exists. */
static int fileContains(const char* path, const char* text) {
  size_t size = 0;
  char* bytes = readFile(path, &size);
  int found = 0;
  const size_t length = strlen(text);
  /* Written as i + length <= size, since size - length would wrap to a huge unsigned value for a
     file shorter than the text. */
  for (size_t i = 0; bytes != NULL && !found && i + length <= size; ++i) {
    found = memcmp(bytes + i, text, length) == 0;
  }
  free(bytes);
  return found;
}

/* Two unreadable files do not count as the same. The sizes are compared before memcmp so that it
   never reads past the shorter buffer. */
static int sameContents(const char* a, const char* b) {
  size_t sizeA = 0;
  size_t sizeB = 0;
  char* bytesA = readFile(a, &sizeA);
  char* bytesB = readFile(b, &sizeB);
  const int same =
      bytesA != NULL && bytesB != NULL && sizeA == sizeB && memcmp(bytesA, bytesB, sizeA) == 0;
  free(bytesA);
  free(bytesB);
  return same;
}

/* The total includes the "." and ".." entries, so it means something only when compared with
   another count from the same directory. */
static int countDirectoryEntries(void) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*", &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  /* FindFirstFileA has already delivered the first entry, so it is counted before the next one is
     asked for. */
  do ++count;
  while (FindNextFileA(search, &found));
  FindClose(search);
  return count;
}

/* ---- the fixture PDF ------------------------------------------------------------------ */

#define SECRET_TEXT "Hello from the Windows host"

/* A one-page PDF 1.4 with a content stream and an Info string, its xref offsets measured. */
static int writeFixturePdf(const char* path) {
  /* The stream has no filter, so SECRET_TEXT stands in the file as plain bytes. That lets
     fileContains tell a protected file from a readable one. */
  static const char stream[] = "BT /F1 12 Tf 20 100 Td (" SECRET_TEXT ") Tj ET";
  char streamObject[256];
  snprintf(streamObject, sizeof streamObject, "<< /Length %u >>\nstream\n%s\nendstream",
           (unsigned)strlen(stream), stream);
  /* Position decides the object number: objects[0] becomes "1 0 obj". The references inside the
     strings and in the trailer rely on this order, for example 4 0 R for the stream and 6 0 R for
     the Info dictionary, so a new object belongs at the end. */
  const char* objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R"
      " /Resources << /Font << /F1 5 0 R >> >> >>",
      streamObject,
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Title (Fixture of the Windows host) /Producer (host.c) >>",
  };
  /* An enum constant, because C does not accept a const int as the size of an ordinary fixed
     array. */
  enum { objectCount = sizeof objects / sizeof objects[0] };
  char text[4096];
  long offsets[objectCount];
  int used = snprintf(text, sizeof text, "%%PDF-1.4\n%%\xE2\xE3\xCF\xD3\n");
  for (int i = 0; i < objectCount; ++i) {
    /* The offset is taken before the object is printed. The header is 9 + 6 bytes long, so object
       1 starts at 15 and its table entry reads "0000000015 00000 n". */
    offsets[i] = used;
    used += snprintf(text + used, sizeof text - used, "%d 0 obj\n%s\nendobj\n", i + 1, objects[i]);
  }
  const long xref = used;
  used += snprintf(text + used, sizeof text - used, "xref\n0 %d\n0000000000 65535 f\r\n",
                   objectCount + 1);
  for (int i = 0; i < objectCount; ++i) {
    /* Each entry must be exactly 20 bytes: 10 digits, a space, 5 digits, a space, the letter and
       the two-byte line end. Readers find an entry by multiplying, so a lone LF here would break
       the table. */
    used += snprintf(text + used, sizeof text - used, "%010ld 00000 n\r\n", offsets[i]);
  }
  used += snprintf(text + used, sizeof text - used,
                   "trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R >>\nstartxref\n%ld\n%%%%EOF\n",
                   objectCount + 1, xref);
  /* snprintf returns the length it would have needed, so a total of 4096 or more means the text
     was cut, and no file is written. */
  return used < (int)sizeof text && writeFile(path, text, (size_t)used);
}

/* ---- binding -------------------------------------------------------------------------- */

struct Exports {
  DecryptFn decrypt;
  IsEncryptedFn isEncrypted;
  ProtectFn protect;
  TestFn test;
  IsValidFn isValid;
};

/* Function pointers are copied bytewise: FARPROC and the stdcall types are distinct types. */
static FARPROC byOrdinal(HMODULE library, int ordinal) {
  return GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
}

/* Fills exports even when a lookup failed, leaving that member null. The caller has to test the
   members before calling through them. */
static void checkBinding(HMODULE library, struct Exports* exports) {
  /* Indexed by ordinal - 1. The NULL marks ordinal 3, which is expected to resolve by number only;
     its missing name is checked separately below. */
  static const char* const names[] = {"lumvexDecryptPDF", "lumvexIsPDFEncrypted", NULL,
                                      "lumvexTestEncryptedPDF", "lumvexIsValidPDFFile"};
  FARPROC found[5];
  char what[128];
  for (int ordinal = 1; ordinal <= 5; ++ordinal) {
    found[ordinal - 1] = byOrdinal(library, ordinal);
    snprintf(what, sizeof what, "ordinal %d resolves", ordinal);
    check(found[ordinal - 1] != NULL, what);
    const char* name = names[ordinal - 1];
    if (name == NULL) continue;
    snprintf(what, sizeof what, "%s by name is ordinal %d", name, ordinal);
    /* The null test is needed because two failed lookups would also compare equal. */
    check(GetProcAddress(library, name) == found[ordinal - 1] && found[ordinal - 1] != NULL, what);
  }
  check(byOrdinal(library, 6) == NULL, "no ordinal 6");
  check(GetProcAddress(library, "lumvexProtectPDF") == NULL, "lumvexProtectPDF has no name");
  /* 32-bit stdcall functions are usually decorated with a leading underscore and the argument byte
     count, here 16 for four pointers. Callers look up the plain name, so none of the decorated
     forms may be exported. */
  check(GetProcAddress(library, "lumvexDecryptPDF@16") == NULL &&
            GetProcAddress(library, "_lumvexDecryptPDF@16") == NULL &&
            GetProcAddress(library, "_lumvexDecryptPDF") == NULL,
        "no decorated names");
  check(GetProcAddress(library, "DllMain") == NULL && GetProcAddress(library, "DllMain@12") == NULL,
        "DllMain is not exported");
  /* The index must match the ordinal and the member's type. memcpy hides the types from the
     compiler, so two swapped lines would build without a warning and fail only when called. */
  memcpy(&exports->decrypt, &found[0], sizeof found[0]);
  memcpy(&exports->isEncrypted, &found[1], sizeof found[1]);
  memcpy(&exports->protect, &found[2], sizeof found[2]);
  memcpy(&exports->test, &found[3], sizeof found[3]);
  memcpy(&exports->isValid, &found[4], sizeof found[4]);
}

#if defined(__i386__)
/* Calls function with six zero arguments on the stack and measures how many bytes of them
 * the function itself removed before returning: the mark of stdcall. With all arguments
 * zero every export fails at once (a null path is a file that cannot be opened). */
static unsigned argumentBytesRemoved(FARPROC function) {
  unsigned left;
  /* ebx keeps the stack pointer from before the pushes, as a called function must preserve it.
     Restoring esp from it at the end makes the measurement work for any number of removed bytes,
     even none. */
  __asm__ volatile(
      "movl %%esp, %%ebx\n\t"
      "pushl $0\n\tpushl $0\n\tpushl $0\n\tpushl $0\n\tpushl $0\n\tpushl $0\n\t"
      "call *%1\n\t"
      "movl %%ebx, %%eax\n\t"
      "subl %%esp, %%eax\n\t"
      "movl %%ebx, %%esp\n\t"
      : "=a"(left)
      : "r"(function)
      : "ebx", "ecx", "edx", "memory", "cc");
  /* left is what remains of the 24 pushed bytes. A function of four arguments removes 16, so left
     is 8 and the result 24 - 8 = 16; a cdecl function would leave all 24 and give 0. */
  return 24u - left;
}

static void checkCallingConvention(HMODULE library) {
  /* Four bytes for each parameter of the matching typedef, in ordinal order: four for decrypt,
     one, six for protect, three, one. A changed signature needs a change here too. */
  static const unsigned argumentBytes[5] = {16, 4, 24, 12, 4};
  char what[96];
  for (int ordinal = 1; ordinal <= 5; ++ordinal) {
    const FARPROC function = byOrdinal(library, ordinal);
    if (function == NULL) continue;
    const unsigned removed = argumentBytesRemoved(function);
    snprintf(what, sizeof what, "ordinal %d removes its %u argument bytes (removed %u)", ordinal,
             argumentBytes[ordinal - 1], removed);
    check(removed == argumentBytes[ordinal - 1], what);
  }
}
#endif

/* ---- the jobs ------------------------------------------------------------------------- */

static void checkInspection(const struct Exports* dll) {
  check(writeFile("not-a-pdf.txt", "plain text, no PDF here\n", 24), "write not-a-pdf.txt");
  check(dll->isValid("fixture.pdf") == 1, "is-valid on the fixture");
  check(dll->isEncrypted("fixture.pdf") == 0, "is-encrypted on the fixture is 0");
  check(dll->isValid("not-a-pdf.txt") == 0, "is-valid on a text file is 0");
  check(dll->isEncrypted("not-a-pdf.txt") == 0, "is-encrypted on a text file is 0");
  check(dll->isValid("absent.pdf") == 0 && dll->isEncrypted("absent.pdf") == 0,
        "inspections of a missing file are 0");
  check(dll->isValid(NULL) == 0 && dll->isEncrypted(NULL) == 0, "inspections of NULL are 0");
}

/* One round of checkStrength. The output file is left behind after the round, so each row needs a
   name of its own. */
struct Strength {
  int32_t keyBits;
  int32_t permissions;
  const char* output;
  const char* owner;
  const char* user;
};

static void checkStrength(const struct Exports* dll, const struct Strength* s) {
  char what[160];
/* Formats the message into what before evaluating the condition, and the do-while makes it a
   single statement. It relies on the local what, hence the #undef at the end of the function. */
#define CHECK(cond, ...)                      \
  do {                                        \
    snprintf(what, sizeof what, __VA_ARGS__); \
    check((cond), what);                      \
  } while (0)
  const int bits = (int)s->keyBits;
  CHECK(dll->protect("fixture.pdf", s->output, s->keyBits, s->permissions, s->owner, s->user) == 1,
        "protect with %d bits", bits);
  CHECK(dll->isValid(s->output) == 1 && dll->isEncrypted(s->output) == 1,
        "%d-bit output is valid and encrypted", bits);
  /* The existence test is not redundant: fileContains also gives 0 for a missing file. */
  CHECK(fileExists(s->output) && !fileContains(s->output, SECRET_TEXT),
        "%d-bit output hides the page text", bits);
  CHECK(dll->protect(s->output, "twice.pdf", s->keyBits, 0, "a", "b") == 0 &&
            !fileExists("twice.pdf"),
        "%d-bit output is not encrypted again", bits);

  /* Only calls of test may stand between this count and the second one, or files made by other
     steps would be blamed on them. */
  const int before = countDirectoryEntries();
  CHECK(dll->test(s->output, s->owner, s->user) == 1, "%d-bit test, right pair", bits);
  /* One correct password is enough, whichever of the two it is; only a pair with both wrong is
     refused. */
  CHECK(dll->test(s->output, "wrong", s->user) == 1, "%d-bit test, right user password", bits);
  CHECK(dll->test(s->output, s->owner, "wrong") == 1, "%d-bit test, right owner password", bits);
  CHECK(dll->test(s->output, "wrong", "wrong too") == 0, "%d-bit test, wrong pair", bits);
  CHECK(dll->test(s->output, NULL, NULL) == 0, "%d-bit test, no passwords", bits);
  CHECK(dll->test("fixture.pdf", NULL, NULL) == 0, "%d-bit test of a plain file", bits);
  CHECK(countDirectoryEntries() == before, "%d-bit tests leave no file behind", bits);

  /* The unused password is passed once as NULL and once as an empty string, so both ways of
     leaving it out are covered. */
  CHECK(dll->decrypt(s->output, "by-user.pdf", NULL, s->user) == 1, "%d-bit decrypt, user", bits);
  CHECK(dll->decrypt(s->output, "by-owner.pdf", s->owner, "") == 1, "%d-bit decrypt, owner", bits);
  CHECK(fileContains("by-user.pdf", SECRET_TEXT) && dll->isEncrypted("by-user.pdf") == 0 &&
            dll->isValid("by-user.pdf") == 1,
        "%d-bit decryption gives the page text back", bits);
  CHECK(sameContents("by-user.pdf", "by-owner.pdf"), "%d-bit: both passwords, same file", bits);

  /* A known four-byte content makes any touch visible. The failing decryption must leave it
     intact, and the successful one after it must replace it. */
  CHECK(writeFile("kept.pdf", "kept", 4), "write kept.pdf");
  CHECK(dll->decrypt(s->output, "kept.pdf", "wrong", "wrong too") == 0 &&
            fileHolds("kept.pdf", "kept"),
        "%d-bit decrypt, wrong pair, output left as it was", bits);
  CHECK(dll->decrypt(s->output, "kept.pdf", s->owner, s->user) == 1 &&
            sameContents("kept.pdf", "by-user.pdf"),
        "%d-bit decrypt replaces an existing output", bits);
  CHECK(dll->decrypt("fixture.pdf", "never.pdf", NULL, NULL) == 0 && !fileExists("never.pdf"),
        "%d-bit: a plain file is not decrypted", bits);
  /* Removed so that the next strength cannot pass on files from this one. by-user.pdf has to last
     until the comparison with kept.pdf above. */
  DeleteFileA("by-user.pdf");
  DeleteFileA("by-owner.pdf");
  DeleteFileA("kept.pdf");
#undef CHECK
}

/* Files another writer encrypted with AES, made by qpdf beside the host:
 *   aes-128.pdf (R4, AESV2; user "user", owner "owner") opened with the user password;
 *   aes-256.pdf (R6, AESV3; owner "\u20acuro") opened with the owner password as an ANSI host
 *   passes it: the euro sign is byte 0x80 of Windows-1252.
 * Each is decrypted to aes-128-open.pdf and aes-256-open.pdf. */
static void checkAesInputs(const struct Exports* dll) {
  static const struct {
    const char* input;
    const char* owner;
    const char* user;
    const char* output;
  } files[] = {
      {"aes-128.pdf", NULL, "user", "aes-128-open.pdf"},
      {"aes-256.pdf", "\x80uro", NULL, "aes-256-open.pdf"},
  };
  char what[160];
  for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
    const char* input = files[i].input;
    if (!fileExists(input)) {
      /* A missing input counts neither as passed nor as failed, so the exit status can be 0
         without these checks. The note is the only sign of it. */
      printf("note: %s is absent, not checked\n", input);
      continue;
    }
    snprintf(what, sizeof what, "%s is encrypted and opens with its password", input);
    check(dll->isEncrypted(input) == 1 && dll->test(input, files[i].owner, files[i].user) == 1,
          what);
    snprintf(what, sizeof what, "%s decrypts", input);
    check(dll->decrypt(input, files[i].output, files[i].owner, files[i].user) == 1 &&
              dll->isEncrypted(files[i].output) == 0 && dll->isValid(files[i].output) == 1,
          what);
    snprintf(what, sizeof what, "%s: wrong passwords give 0 and no file", input);
    /* never.pdf is also the name that checkStrength expects to be absent, so no step may create
       it. */
    check(dll->test(input, "wrong", "wrong") == 0 &&
              dll->decrypt(input, "never.pdf", "wrong", "wrong") == 0 && !fileExists("never.pdf"),
          what);
  }
}

/* Works on its own copy, since protecting fixture.pdf itself would spoil it for the checks that
   need a plain file. */
static void checkInPlace(const struct Exports* dll) {
  check(writeFixturePdf("in-place.pdf"), "write in-place.pdf");
  /* The same file, named with other case: Windows paths are case-insensitive. */
  check(dll->protect("in-place.pdf", "IN-PLACE.PDF", 128, 0, "o", "u") == 1,
        "protect a file onto itself");
  check(dll->isEncrypted("in-place.pdf") == 1 && dll->test("in-place.pdf", "o", "u") == 1,
        "the file protected in place opens with its passwords");
  DeleteFileA("in-place.pdf");
}

int main(void) {
  HMODULE library = LoadLibraryA("docseal.dll");
  check(library != NULL, "LoadLibraryA(\"docseal.dll\")");
  if (library == NULL) {
    printf("%d passed, %d failed\n", passed, failed);
    return 1;
  }
  struct Exports dll;
  checkBinding(library, &dll);
#if defined(__i386__)
  checkCallingConvention(library);
#endif
  /* Calling through a null pointer would end the program without a summary. The failed lookup is
     already counted by checkBinding, so skipping the jobs still gives exit status 1. */
  if (dll.decrypt && dll.isEncrypted && dll.protect && dll.test && dll.isValid) {
    check(writeFixturePdf("fixture.pdf"), "write fixture.pdf");
    checkInspection(&dll);
    const struct Strength strengths[] = {
        {40, 0, "protected-40.pdf", "owner40", "user40"},
        {128, 4, "protected-128.pdf", "owner128", "user128"},
        {256, 60, "protected-256.pdf", "owner256", "user256"},
    };
    for (size_t i = 0; i < sizeof strengths / sizeof strengths[0]; ++i) {
      checkStrength(&dll, &strengths[i]);
    }
    checkInPlace(&dll);
    checkAesInputs(&dll);
  }
  /* Has to follow the last call, because the pointers in dll are not valid once the library is
     unloaded. FreeLibrary returns nonzero on success. */
  check(FreeLibrary(library) != 0, "FreeLibrary");
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
