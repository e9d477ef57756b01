#pragma once

#include <functional>
#include <optional>
#include <string>

namespace docseal::cli {

// Where the files of a job live, and the few file-system steps the tool takes around the
// library's own writing.

// Whether two paths name one file: the same device and inode, so a symbolic or hard link to
// the input counts as the input. False when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

// The permission bits of an existing file; none when it cannot be looked at.
std::optional<unsigned> permissionBits(const std::string& path);

// A name beside target for a file that does not exist yet, created empty and private (0600);
// none when no such file can be made.
std::optional<std::string> createPrivateFileBeside(const std::string& target);

// Copies standard input into a new private file in the temporary directory ($TMPDIR or
// /tmp) and returns its name; none, with errno, when it cannot.
std::optional<std::string> copyStandardInput(
    const std::function<void(const std::string&)>& created);

// The absolute path of the file that path names, every link followed; none, with errno, when
// it does not exist.
std::optional<std::string> finalPath(const std::string& path);

// The last component of a path ("a/b.pdf" -> "b.pdf").
std::string baseName(const std::string& path);

// dir/name with one separator.
std::string joinPath(const std::string& dir, const std::string& name);

bool isDirectory(const std::string& path);

// Gives path the permission bits, then moves it over target; false with errno when it could
// not.
bool moveIntoPlace(const std::string& path, const std::string& target, unsigned mode);

// The size of a file in bytes, 0 when unknown.
unsigned long long fileSize(const std::string& path);

}  // namespace docseal::cli
