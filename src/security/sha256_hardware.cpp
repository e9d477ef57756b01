#include "security/sha2.h"

namespace docseal::detail {

bool sha256BlocksHardware(std::uint32_t*, const std::uint8_t*, std::size_t) { return false; }

}  // namespace docseal::detail
