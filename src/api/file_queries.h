#pragma once

#include <cstdint>

namespace docseal {

// 1 when the path opens as a readable PDF, else 0.
std::int32_t isValidFile(const char* path);
// 1 when the path opens and its trailer names an Encrypt dictionary, else 0.
std::int32_t isEncryptedFile(const char* path);

}  // namespace docseal
