#pragma once

#include <cstdint>
#include <span>

namespace docseal {

// Which code ciphers the blocks of a schedule: the portable tables, the processor's AES
// instructions where it has them, or those and, for CBC decryption, their 256-bit form (VAES),
// which deciphers two blocks an instruction. Each falls back to the one before it where the
// processor lacks what it needs.
enum class AesEngine : std::uint8_t { portable, hardware, wide };

// AES-128 or AES-256 round keys (FIPS 197). Each round key is 16 bytes in the order of the
// state's bytes (column words little-endian), as the AES instructions load them. The decryption
// keys are those of the equivalent inverse cipher (FIPS 197, 5.3.5): the encryption keys in
// reverse order, InvMixColumns applied to all but the first and the last. Caller-owned, no heap.
struct AesKeySchedule {
  alignas(16) std::uint32_t encryptKeys[60];
  alignas(16) std::uint32_t decryptKeys[60];
  int rounds;  // 10 for a 16-byte key, 14 for a 32-byte key
  AesEngine engine;
};

// key is 16 or 32 bytes; false for any other size (the schedule is then left wiped).
bool aesExpandKey(AesKeySchedule& schedule, std::span<const std::uint8_t> key);
void aesEncryptBlock(const AesKeySchedule& schedule, std::span<const std::uint8_t, 16> in,
                     std::span<std::uint8_t, 16> out);
void aesDecryptBlock(const AesKeySchedule& schedule, std::span<const std::uint8_t, 16> in,
                     std::span<std::uint8_t, 16> out);

// CBC (NIST SP 800-38A, 6.2). input.size() == output.size(), a multiple of 16; input and output
// may be the same bytes. iv is updated to the last ciphertext block, so a long message can be
// ciphered in pieces.
void aesCbcEncrypt(const AesKeySchedule& schedule, std::span<std::uint8_t, 16> iv,
                   std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
void aesCbcDecrypt(const AesKeySchedule& schedule, std::span<std::uint8_t, 16> iv,
                   std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

void wipeAesKeySchedule(AesKeySchedule& schedule);

namespace detail {
// aesExpandKey with the engine chosen by the caller, falling back as AesEngine says. Lets the
// tests run every engine on one machine.
bool aesExpandKeyWith(AesKeySchedule& schedule, std::span<const std::uint8_t> key,
                      AesEngine engine);
}  // namespace detail

}  // namespace docseal
