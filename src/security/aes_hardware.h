#pragma once

// The AES instruction path behind aes.h. Called only for schedules whose engine is hardware,
// which aesExpandKey picks only when aesHardwareAvailable() holds.

#include <cstddef>
#include <cstdint>

#include "security/aes.h"

namespace docseal {

bool aesHardwareAvailable();
void aesHardwareEncryptBlock(const AesKeySchedule& schedule, const std::uint8_t* in,
                             std::uint8_t* out);
void aesHardwareDecryptBlock(const AesKeySchedule& schedule, const std::uint8_t* in,
                             std::uint8_t* out);
void aesHardwareCbcEncrypt(const AesKeySchedule& schedule, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t blocks);
void aesHardwareCbcDecrypt(const AesKeySchedule& schedule, std::uint8_t* iv, const std::uint8_t* in,
                           std::uint8_t* out, std::size_t blocks);

// CBC decryption with the 256-bit AES instructions (aes_wide.cpp), for schedules whose engine is
// wide, which aesExpandKey picks only when aesWideAvailable() holds.
bool aesWideAvailable();
void aesWideCbcDecrypt(const AesKeySchedule& schedule, std::uint8_t* iv, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t blocks);

}  // namespace docseal
