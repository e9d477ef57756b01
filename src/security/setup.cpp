#include "security/setup.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "transform/object_walker.h"

namespace docseal {

namespace {

PasswordView firstThirtyTwo(PasswordView password) {
  return password.first(std::min<std::size_t>(password.size(), 32));
}

// The Standard security handler with RC4 only: /V 1 or 2 with revision 2 or 3. Anything else
// (crypt filters of /V 4, AES, other handlers) would be "deciphered" into garbage, so it is
// refused. Revision 3 may carry any key of 40 to 128 bits.
bool canHonour(const XrefTable& table) {
  return table.encryptFilter == "Standard" &&
         (table.encryptVersion == 1 || table.encryptVersion == 2) &&
         (table.encryptRevision == 2 || table.encryptRevision == 3) &&
         table.encryptKeyLength >= 5 && table.encryptKeyLength <= 16;
}

// Only the first 16 bytes of U are compared: revision 3 leaves the other 16 arbitrary.
bool userEntryMatches(const SecurityContext& context, const Bytes& fileU) {
  return std::memcmp(context.userEntry, fileU.data(), 16) == 0;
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

}  // namespace

bool canHonourEncryption(const XrefTable& table) { return canHonour(table); }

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
  setupEncryptionKeys(document.security, permissions, keyLength, firstThirtyTwo(ownerPassword),
                      firstThirtyTwo(userPassword), fileId);
  cipherAllObjects(document);
  // Appended after the pass over all objects, so the Encrypt dictionary is never ciphered.
  appendEncryptDictionary(document.security, document.xref);
  document.xref.encrypted = true;
  return 1;
}

std::int32_t prepareDecryption(PdfDocument& document, PasswordView ownerPassword,
                               PasswordView userPassword) {
  XrefTable& table = document.xref;
  if (!table.encrypted || !canHonour(table)) return 0;
  const PasswordView owner = firstThirtyTwo(ownerPassword);
  const PasswordView user = firstThirtyTwo(userPassword);
  SecurityContext& context = document.security;
  wipeSecurityContext(context);

  // A file without /ID is keyed as if its identifier were sixteen zero bytes.
  if (table.trailerId.empty()) table.trailerId.assign(16, 0);
  if (table.trailerId.size() != 16 || table.encryptO.size() != 32 || table.encryptU.size() != 32) {
    return 0;
  }
  std::memcpy(context.fileId, table.trailerId.data(), 16);
  std::memcpy(context.ownerEntry, table.encryptO.data(), 32);

  // The user password is tried first, even when an owner password is given.
  setupUserCheck(context, table.encryptPermissions, table.encryptKeyLength, table.encryptRevision,
                 owner, user);
  if (!userEntryMatches(context, table.encryptU)) {
    std::uint8_t recovered[32];
    const bool found = recoverUserPassword(table.encryptKeyLength, table.encryptRevision, owner,
                                           table.encryptO, recovered) != 0;
    if (found) {
      setupUserCheck(context, table.encryptPermissions, table.encryptKeyLength,
                     table.encryptRevision, owner, passwordFromField(recovered));
    }
    secureWipe(recovered, sizeof recovered);
    if (!found || !userEntryMatches(context, table.encryptU)) return 0;
  }

  cipherAllObjects(document);
  table.encrypted = false;
  return 1;
}

void appendEncryptDictionary(const SecurityContext& context, XrefTable& table) {
  const auto number = nextObjectNumber(table);
  const std::string text = encryptDictionaryText(context, number);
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

}  // namespace docseal
