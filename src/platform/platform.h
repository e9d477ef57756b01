#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace docseal::platform {

// The few file-system services that differ between Windows and POSIX builds.

enum class PathKind { missing, regular, other };

PathKind pathKind(const char* path);

// Deletes a file; false when it could not be deleted.
bool deleteFile(const char* path);

// A name in directory, made of the directory, a separator when needed, prefix and a decimal
// number, that names no existing file yet (the file is not created). None after 32767 tries
// or when the name would exceed 260 characters.
std::optional<std::string> makeTemporaryName(const std::string& directory,
                                             const std::string& prefix);

// The directory part of path ("." when it has none), for a temporary file beside it.
std::string directoryOf(const std::string& path);

// Creates and opens a new file for writing beside target (exclusively, so no existing file
// is reused); returns its name, or none.
std::optional<std::string> createFileBeside(const std::string& target, std::FILE** file);

// Gives the file at from the permissions of the regular file at target, when there is one.
void copyPermissions(const char* target, const char* from);

// Moves from over to, replacing an existing file; false when it could not.
bool replaceFile(const char* from, const char* to);

}  // namespace docseal::platform
