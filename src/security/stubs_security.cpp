// Placeholders until the security handler lands.
#include <cstring>

#include "security/keys.h"
#include "security/md5.h"
#include "security/rc4.h"
#include "security/setup.h"

namespace docseal {

const std::uint8_t kPasswordPadding[32] = {};
void md5Init(Md5Context&) {}
void md5Update(Md5Context&, std::span<const std::uint8_t>) {}
void md5Final(std::span<std::uint8_t, 16>, Md5Context&) {}
void md5Digest(std::span<const std::uint8_t>, std::span<std::uint8_t, 16>) {}
void rc4Setup(Rc4State&, std::span<const std::uint8_t>) {}
void rc4Crypt(Rc4State&, std::span<const std::uint8_t>, std::span<std::uint8_t>) {}
void rc4TableSetup(std::span<const std::uint8_t>, std::span<std::uint8_t, 256>) {}
std::uint8_t rc4TableByte(std::span<std::uint8_t, 256>, std::uint8_t&, std::uint8_t&,
                          std::uint8_t input) {
  return input;
}
// The length stops at 32 bytes, so a 40-character text gives a view of 32 while "abc" gives 3,
// terminator not counted. Null yields a default-constructed view and is tested first because
// strlen must not receive it. The text has to be null-terminated.
PasswordView passwordFromText(const char* text) {
  if (!text) return {};
  return {reinterpret_cast<const std::uint8_t*>(text), std::min<std::size_t>(std::strlen(text), 32)};
}
// The length is a fixed 32: no terminator is looked for, so zero bytes in the field count as
// content. Taking the array by reference makes the compiler reject a field of another size.
PasswordView passwordFromField(const std::uint8_t (&field)[32]) { return {field, 32}; }
std::int32_t anyNonZero(std::span<const std::uint8_t>) { return 0; }
void computeFileId(SecurityContext&) {}
void computeFileKey(SecurityContext&, PasswordView) {}
void computeOwnerEntry(SecurityContext&) {}
void computeUserEntryR2(SecurityContext&) {}
void computeUserEntryR3(SecurityContext&) {}
void setupEncryptionKeys(SecurityContext&, std::int32_t, std::int32_t, PasswordView, PasswordView) {}
void setupUserCheck(SecurityContext&, std::int32_t, std::int32_t, std::int32_t, PasswordView,
                    PasswordView) {}
std::int32_t recoverUserPassword(std::int32_t, std::int32_t, PasswordView,
                                 std::span<const std::uint8_t>, std::span<std::uint8_t, 32>) {
  return 0;
}
void setupObjectKey(SecurityContext&) {}
void cipherObjectData(SecurityContext&, std::span<const std::uint8_t>, std::span<std::uint8_t>) {}
// sizeof covers the context object itself, padding included, but not memory that a pointer inside
// it might refer to.
void wipeSecurityContext(SecurityContext& context) { secureWipe(&context, sizeof context); }
// Writing through a volatile pointer keeps the compiler from dropping the stores when the memory
// is not read again. The size is tested before it is decremented, so zero writes nothing and data
// is then not dereferenced.
void secureWipe(void* data, std::size_t size) {
  volatile auto* p = static_cast<volatile std::uint8_t*>(data);
  while (size--) *p++ = 0;
}
std::int32_t prepareEncryption(PdfDocument&, std::int32_t, std::int32_t, PasswordView,
                               PasswordView) {
  return 0;
}
std::int32_t prepareDecryption(PdfDocument&, PasswordView, PasswordView) { return 0; }
void appendEncryptDictionary(const SecurityContext&, XrefTable&) {}

}  // namespace docseal
