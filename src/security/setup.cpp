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
