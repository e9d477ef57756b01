#pragma once

#include <cstdint>
#include <span>

#include "security/rc4.h"

namespace docseal {

using PasswordView = std::span<const std::uint8_t>;  // at most 32 bytes count, no terminator

// Key material of the Standard security handler inside each document. Owns no memory.
struct SecurityContext {
  std::int32_t objectNumber;
  std::int32_t generation;
  Rc4State objectCipher;
  std::uint8_t ownerPassword[32];  // zero-terminated when shorter than 32
  std::uint8_t userPassword[32];
  std::int32_t permissions;
  std::int32_t keyLength;  // bytes: 5 or 16 for what we write; 5 to 16 when reading revision 3
  std::uint8_t ownerEntry[32];
  std::uint8_t userEntry[32];
  std::uint8_t fileKey[16];
  std::uint8_t fileId[16];
  // 2 or 3. What we write has revision 3 exactly when the key is 16 bytes; files of other
  // makers may use revision 3 with shorter keys.
  std::int32_t revision;
};

// The password padding string (ISO 32000-1, 7.6.3.3, Algorithm 2 step a).
extern const std::uint8_t kPasswordPadding[32];

// The bytes of a zero-terminated password (null: empty), at most its first 32.
PasswordView passwordFromText(const char* text);
// The stored password of a context field: up to its first 0 byte or all 32.
PasswordView passwordFromField(const std::uint8_t (&field)[32]);

std::int32_t anyNonZero(std::span<const std::uint8_t> bytes);
// Whether every output carries the one fixed identifier (a build for reproducible test outputs)
// rather than one drawn from the system's random source.
#ifdef DOCSEAL_FIXED_FILE_ID
inline constexpr bool kFixedFileId = true;
#else
inline constexpr bool kFixedFileId = false;
#endif

// fileId := the identifier of a new protection: 16 bytes from the system's random source, or
// in a fixed-identifier build the MD5 digest of the fixed producer text. False when the random
// source fails; fileId is then sixteen zero bytes and the protection must not go on.
bool computeFileId(SecurityContext& context);
void computeFileKey(SecurityContext& context, PasswordView password);
void computeOwnerEntry(SecurityContext& context);
void computeUserEntryR2(SecurityContext& context);
void computeUserEntryR3(SecurityContext& context);

// On a zero-filled context. keyLength 16 gives revision 3, anything else revision 2. Draws a
// new identifier (computeFileId); 0 when there is none, the keys then left unset.
std::int32_t setupEncryptionKeys(SecurityContext& context, std::int32_t permissions,
                                 std::int32_t keyLength, PasswordView ownerPassword,
                                 PasswordView userPassword);
// The same keys for a given identifier.
void setupEncryptionKeys(SecurityContext& context, std::int32_t permissions, std::int32_t keyLength,
                         PasswordView ownerPassword, PasswordView userPassword,
                         std::span<const std::uint8_t, 16> fileId);
// ownerEntry and fileId must be set. Computes fileKey and userEntry from the user password.
void setupUserCheck(SecurityContext& context, std::int32_t permissions, std::int32_t keyLength,
                    std::int32_t revision, PasswordView ownerPassword, PasswordView userPassword);

// The user password from the owner password and O; 0 when the owner password is empty, O is
// absent (output untouched), or what O deciphers to is no password (a 0 byte before its padding).
std::int32_t recoverUserPassword(std::int32_t keyLength, std::int32_t revision,
                                 PasswordView ownerPassword, std::span<const std::uint8_t> o,
                                 std::span<std::uint8_t, 32> output);

void setupObjectKey(SecurityContext& context);
void cipherObjectData(SecurityContext& context, std::span<const std::uint8_t> input,
                      std::span<std::uint8_t> output);

// Zero-fills the context in a way the compiler cannot drop.
void wipeSecurityContext(SecurityContext& context);
void secureWipe(void* data, std::size_t size);

}  // namespace docseal
