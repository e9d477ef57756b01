// The Windows side of the platform layer, run under Wine in an empty working directory (the
// unit tests cover the POSIX side). Exit status 0 only when every check held.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using namespace docseal::platform;

// Only check() changes these counters, and main returns 1 when failed is not zero. A failure does
// not end the run, so later steps must cope with an earlier one that did not hold.
int passed = 0;
int failed = 0;

void check(bool holds, const std::string& what) {
  if (holds) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAIL: %s\n", what.c_str());
  }
}

// Replaces an existing file. Text is written up to its terminating zero, without changing line
// ends.
bool writeFile(const char* path, const char* text) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fputs(text, file) >= 0;
  return std::fclose(file) == 0 && written;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode
// leaves a carriage return visible to the comparison in checkReplacement.
std::string readFile(const char* path) {
  std::string text;
  if (std::FILE* file = std::fopen(path, "rb")) {
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

void checkDirectoryOf() {
  // A drive letter without a backslash means the current directory of that drive, so "C:out.pdf"
  // gives "C:." while "C:\out.pdf" must keep its backslash. In mixed paths the last separator of
  // either kind counts: "a\b/out.pdf" gives "a\b".
  const std::pair<const char*, const char*> cases[] = {
      {"out.pdf", "."},         {"C:out.pdf", "C:."},
      {"C:\\out.pdf", "C:\\"},  {"\\out.pdf", "\\"},
      {"dir\\out.pdf", "dir"},  {"a/b/out.pdf", "a/b"},
      {"a\\b/out.pdf", "a\\b"}, {"\\\\server\\share\\out.pdf", "\\\\server\\share"}};
  for (const auto& [path, directory] : cases) {
    check(directoryOf(path) == directory, std::string("directoryOf ") + path);
  }
}

// Expects that stq7 does not exist yet, as the first three checks want that very name. The third
// argument is the number tried first; a call without it leaves the choice to the function.
void checkTemporaryNames() {
  check(makeTemporaryName(".", "stq", 7) == ".\\stq7", "separator added");
  check(makeTemporaryName(".\\", "stq", 7) == ".\\stq7", "backslash kept");
  check(makeTemporaryName("./", "stq", 7) == "./stq7", "slash kept");
  check(writeFile("stq7", "x"), "write stq7");
  // stq7 now exists, so the search moves on to 8.
  check(makeTemporaryName(".", "stq", 7) == ".\\stq8", "a name in use is skipped");
  const std::string deep = std::string(253, 'd');  // 253 + "\" + "stq" + "123" = 260
  check(makeTemporaryName(deep, "stq", 123).has_value(), "260 characters");
  // One more digit than the line above, 253 + 1 + 3 + 4 = 261, and no name is given.
  check(!makeTemporaryName(deep, "stq", 1234).has_value(), "261 characters");
  const auto fresh = makeTemporaryName(".", "stq");
  // rfind with position 0 only tests the start of the string. The leading test of fresh keeps an
  // empty result from being dereferenced.
  check(fresh && fresh->rfind(".\\stq", 0) == 0 && pathKind(fresh->c_str()) == PathKind::missing,
        "a fresh name names nothing");
  // The second call must fail because the first has already removed the file.
  check(deleteFile("stq7") && !deleteFile("stq7"), "deleteFile");
}

void checkPathKinds() {
  check(writeFile("plain.pdf", "x"), "write plain.pdf");
  CreateDirectoryA("folder", nullptr);
  // Names differing only in case reach the same file. Device names count as other even with a
  // folder before them and an extension after them, and a missing parent folder counts as missing.
  const std::pair<const char*, PathKind> cases[] = {{"plain.pdf", PathKind::regular},
                                                    {"PLAIN.PDF", PathKind::regular},
                                                    {"absent.pdf", PathKind::missing},
                                                    {"absent\\out.pdf", PathKind::missing},
                                                    {"folder", PathKind::other},
                                                    {"NUL", PathKind::other},
                                                    {"CON", PathKind::other},
                                                    {"folder\\nul.txt", PathKind::other},
                                                    {"\\\\.\\pipe\\docseal", PathKind::other}};
  for (const auto& [path, kind] : cases) {
    check(pathKind(path) == kind, std::string("pathKind ") + path);
  }
}

// Follows a replacement from start to end: create a file beside the target, write and close it,
// copy the permissions, then move it over the target.
void checkReplacement() {
  check(writeFile("target.pdf", "old"), "write target.pdf");
  std::FILE* first = nullptr;
  std::FILE* second = nullptr;
  const auto firstName = createFileBeside("target.pdf", &first);
  const auto secondName = createFileBeside("target.pdf", &second);
  check(firstName && secondName && first && second && *firstName != *secondName,
        "two distinct files beside the target");
  // The lines below dereference both names and use both streams, so the function ends here if one
  // is absent.
  if (!firstName || !secondName || !first || !second) return;
  check(firstName->rfind(".\\", 0) == 0, "beside the target: " + *firstName);
  std::fputs("new\n", first);  // binary: no carriage return may appear
  // Both must be closed before the deletion and the replacement, since Windows refuses these on a
  // file that fopen still holds open.
  check(std::fclose(first) == 0 && std::fclose(second) == 0, "close both");
  check(deleteFile(secondName->c_str()), "delete the second");
  copyPermissions("target.pdf", firstName->c_str());
  check(replaceFile(firstName->c_str(), "target.pdf"), "replaceFile");
  check(readFile("target.pdf") == "new\n", "the target holds the new bytes");
  check(pathKind(firstName->c_str()) == PathKind::missing, "the new file is gone");
  // The same call that succeeded above now fails, because the replacement used up its source.
  check(!replaceFile(firstName->c_str(), "target.pdf"), "replaceFile of a missing file fails");

  SetFileAttributesA("target.pdf", FILE_ATTRIBUTE_READONLY);
  std::FILE* refused = nullptr;
  check(!createFileBeside("target.pdf", &refused) && refused == nullptr,
        "a read-only target is not replaced");
  // Made writable again, so that the file can be overwritten or deleted after this check.
  SetFileAttributesA("target.pdf", FILE_ATTRIBUTE_NORMAL);
  std::FILE* nowhere = nullptr;
  check(!createFileBeside("absent\\out.pdf", &nowhere) && nowhere == nullptr,
        "no file beside a target in a missing directory");
}

void checkRandom() {
  // A short request and one of 1 << 20 = 1048576 bytes, so that a filler working only for small
  // buffers is noticed.
  for (std::size_t size : {std::size_t{16}, std::size_t{1} << 20}) {
    std::vector<std::uint8_t> first(size, 0), second(size, 0);
    check(fillRandom(first) && fillRandom(second), "fillRandom of " + std::to_string(size));
    // Both buffers start as zeros, so a filler that reports success without writing is caught
    // here. Two real draws of 16 bytes agree by chance once in 2^128.
    check(first != second, "two draws of " + std::to_string(size) + " bytes differ");
  }
}

}  // namespace

int main() {
  checkDirectoryOf();
  checkTemporaryNames();
  checkPathKinds();
  checkReplacement();
  checkRandom();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
