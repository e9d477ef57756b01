#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "document/pdf_document.h"
#include "security/encrypt_dictionary.h"
#include "security/keys.h"

namespace docseal {

// The key length in bytes of an AES-256 protection (revision 6); 5 and 16 give RC4 with
// revision 2 and 3.
inline constexpr std::int32_t kAes256KeyLength = 32;

// Derives a new protection, ciphers every object and appends the Encrypt dictionary.
// 0 when the document is already encrypted or the system's random source fails.
std::int32_t prepareEncryption(PdfDocument& document, std::int32_t permissions,
                               std::int32_t keyLength, PasswordView ownerPassword,
                               PasswordView userPassword);
// The same protection with a given identifier. For RC4, 0 only when the document is already
// encrypted; AES-256 still draws its file key, salts and IVs, and fails when it gets none.
std::int32_t prepareEncryption(PdfDocument& document, std::int32_t permissions,
                               std::int32_t keyLength, PasswordView ownerPassword,
                               PasswordView userPassword, std::span<const std::uint8_t, 16> fileId);

// Checks the passwords against the input's Encrypt dictionary and deciphers every object.
// 0 when the document is not encrypted, its Encrypt dictionary cannot be honoured, or neither
// password opens it; no object is changed then.
std::int32_t prepareDecryption(PdfDocument& document, PasswordView ownerPassword,
                               PasswordView userPassword);

// The same with the settings of the input's Encrypt dictionary read before from this table
// (honouredEncryptSettings): a job that tries more than one pair of passwords reads them once.
std::int32_t prepareDecryption(PdfDocument& document, const EncryptSettings& settings,
                               PasswordView ownerPassword, PasswordView userPassword);

// Whether the Encrypt dictionary read from the input is one prepareDecryption can honour (the
// handler, its version, revision and key length), whatever the passwords.
bool canHonourEncryption(const XrefTable& table);
// Its settings when it is one, else none.
std::optional<EncryptSettings> honouredEncryptSettings(const XrefTable& table);

void appendEncryptDictionary(const SecurityContext& context, XrefTable& table);

}  // namespace docseal
