// Placeholders until the platform layer lands.
#include "platform/platform.h"

namespace docseal::platform {

// Ignores its argument, so even a path that exists is reported as missing.
PathKind pathKind(const char*) { return PathKind::missing; }
bool deleteFile(const char*) { return false; }
std::optional<std::string> makeTemporaryName(const std::string&, const std::string&) {
  return std::nullopt;
}
std::string directoryOf(const std::string&) { return "."; }
// The second argument is never written, so a caller must test the result before it uses the
// handle.
std::optional<std::string> createFileBeside(const std::string&, std::FILE**) { return std::nullopt; }
void copyPermissions(const char*, const char*) {}
bool replaceFile(const char*, const char*) { return false; }

}  // namespace docseal::platform
