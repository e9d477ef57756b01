#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace docseal {

// The password hash of the Standard security handler for revisions 5 and 6 (ISO 32000-2,
// 7.6.4.3.4, Algorithm 2.B). password is the UTF-8 password after SASLprep, at most 127 bytes;
// salt is the validation or key salt of /U or /O; userKey is the 48-byte /U when the owner
// password is hashed and empty for the user password. Revision 5 (the Adobe extension level 3
// draft) stops after the first SHA-256; every other revision runs the rounds of revision 6.
std::array<std::uint8_t, 32> revision6Hash(std::span<const std::uint8_t> password,
                                           std::span<const std::uint8_t, 8> salt,
                                           std::span<const std::uint8_t> userKey, int revision);

}  // namespace docseal
