#include "security/setup.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "security/aes_protection.h"
#include "security/object_cipher.h"
#include "security/password_text.h"
#include "transform/object_walker.h"

namespace docseal {

namespace {

PasswordView firstThirtyTwo(PasswordView password) {
  return password.first(std::min<std::size_t>(password.size(), 32));
}

void appendHex(std::string& text, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
}

std::string encryptDictionaryText(const SecurityContext& context, std::int32_t number) {
  char line[64];
  std::string text;
  std::snprintf(line, sizeof line, "%d 0 obj \n<<", number);
  text += line;
  text += "/Filter /Standard\n";
  text += "/V 2\n";
  std::snprintf(line, sizeof line, "/Length %d\n", context.keyLength * 8);
  text += line;
  text += context.keyLength == 16 ? "/R 3\n" : "/R 2\n";
  std::snprintf(line, sizeof line, "/P %d\n", context.permissions);
  text += line;
  text += "/O<";
  appendHex(text, context.ownerEntry);
  text += ">\n/U<";
  appendHex(text, context.userEntry);
  text += ">\n>>\nendobj\n";
  return text;
}

// The Encrypt dictionary object as a new row, after every object of the table.
void appendEncryptRow(XrefTable& table, std::int32_t number, std::string_view text) {
  XrefEntry row;
  row.number = number;
  row.offset = 1;  // present for the writer; nothing is ever read from the input there
  row.generation = 0;
  row.type = 'n';
  row.bytes.assign(text.begin(), text.end());
  row.newOffset = 0;
  table.entries.push_back(std::move(row));
  table.encryptObject = number;
}

// Revision 6 is defined by ISO 32000-2: the header says 2.0 unless the input's says more.
// (The other way, 1.7 with Adobe's extension level 8 in the catalog, would mean rewriting the
// catalog, an object whose bytes are otherwise kept as they are.)
constexpr double kRevision6Version = 2.0;

// AES-256 (ISO 32000-2, 7.6.4.4): a random file key ciphers every string and stream under
// AESV3, each with its own random IV; the passwords only seal that key in /UE and /OE. 0 when
// the random source fails, for the key or for an IV.
std::int32_t protectWithAes256(PdfDocument& document, std::int32_t permissions,
                               PasswordView ownerPassword, PasswordView userPassword,
                               std::span<const std::uint8_t, 16> fileId) {
  SecurityContext& context = document.security;
  context.permissions = writtenPermissions(permissions);
  std::vector<std::uint8_t> owner = utf8PasswordBytes(ownerPassword);
  std::vector<std::uint8_t> user = utf8PasswordBytes(userPassword);
  Revision6Entries entries;
  const bool made = makeRevision6Entries(entries, owner, user, context.permissions);
  secureWipe(owner.data(), owner.size());
  secureWipe(user.data(), user.size());
  if (!made) return 0;

  context.keyLength = kAes256KeyLength;
  context.revision = 6;
  std::copy(entries.fileKey.begin(), entries.fileKey.end(), context.fileKey);
  std::copy(fileId.begin(), fileId.end(), context.fileId);
  context.streamMethod = CipherMethod::aesV3;
  context.stringMethod = CipherMethod::aesV3;
  context.direction = CipherDirection::encrypt;
  IvSource ivs;
  context.ivSource = &ivs;
  const PassKeySchedule schedule(context);
  const bool ciphered = cipherAllObjects(document);
  context.ivSource = nullptr;
  wipeIvSource(ivs);
  if (!ciphered) {
    wipeRevision6Entries(entries);
    return 0;
  }
  XrefTable& table = document.xref;
  const auto number = nextObjectNumber(table);
  appendEncryptRow(table, number, revision6EncryptDictionary(entries, context.permissions, number));
  wipeRevision6Entries(entries);
  document.version = std::max(document.version, kRevision6Version);
  table.encrypted = true;
  return 1;
}

}  // namespace

std::int32_t prepareEncryption(PdfDocument& document, std::int32_t permissions,
                               std::int32_t keyLength, PasswordView ownerPassword,
                               PasswordView userPassword) {
  if (document.xref.encrypted) return 0;
  // Without a fresh identifier the keys would repeat across files: the job fails instead.
  SecurityContext drawn{};
  if (!computeFileId(drawn)) return 0;
  return prepareEncryption(document, permissions, keyLength, ownerPassword, userPassword,
                           std::to_array(drawn.fileId));
}

std::int32_t prepareEncryption(PdfDocument& document, std::int32_t permissions,
                               std::int32_t keyLength, PasswordView ownerPassword,
                               PasswordView userPassword,
                               std::span<const std::uint8_t, 16> fileId) {
  if (document.xref.encrypted) return 0;
  wipeSecurityContext(document.security);
  if (keyLength == kAes256KeyLength) {
    return protectWithAes256(document, permissions, ownerPassword, userPassword, fileId);
  }
  setupEncryptionKeys(document.security, permissions, keyLength, firstThirtyTwo(ownerPassword),
                      firstThirtyTwo(userPassword), fileId);
  cipherAllObjects(document);  // RC4 needs no random bytes: it cannot fail
  // Appended after the pass over all objects, so the Encrypt dictionary is never ciphered.
  appendEncryptDictionary(document.security, document.xref);
  document.xref.encrypted = true;
  return 1;
}

void appendEncryptDictionary(const SecurityContext& context, XrefTable& table) {
  const auto number = nextObjectNumber(table);
  appendEncryptRow(table, number, encryptDictionaryText(context, number));
}

}  // namespace docseal
