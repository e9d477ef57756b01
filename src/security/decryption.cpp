// The decryption set-up: which Encrypt dictionaries the Standard security handler honours, and
// the password check of each revision (ISO 32000-1, 7.6.3.4; ISO 32000-2, 7.6.4.4).
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "document/byte_search.h"
#include "security/aes.h"
#include "security/encrypt_dictionary.h"
#include "security/object_cipher.h"
#include "security/password_text.h"
#include "security/revision6_hash.h"
#include "security/setup.h"
#include "security/wipe.h"
#include "transform/object_walker.h"

namespace docseal {

namespace {

PasswordView firstThirtyTwo(PasswordView password) {
  return password.first(std::min<std::size_t>(password.size(), 32));
}

// The text of the input's Encrypt dictionary: written in the trailer, or the object it names.
ByteView encryptDictionaryText(const XrefTable& table) {
  if (!table.directEncryptDictionary.empty()) return table.directEncryptDictionary;
  const XrefEntry* row = table.encryptObject > 0 ? findEntry(table, table.encryptObject) : nullptr;
  if (row == nullptr) return {};
  return row->bytes;
}

// Where no dictionary text is at hand, the values the reader took from it: the RC4 handler of
// /V 1 and 2 only, since crypt filters need the dictionary itself.
std::optional<EncryptSettings> settingsFromTable(const XrefTable& table) {
  if (table.encryptFilter != "Standard" ||
      (table.encryptVersion != 1 && table.encryptVersion != 2) ||
      (table.encryptRevision != 2 && table.encryptRevision != 3) || table.encryptKeyLength < 5 ||
      table.encryptKeyLength > 16) {
    return std::nullopt;
  }
  EncryptSettings settings;
  settings.filter = table.encryptFilter;
  settings.version = table.encryptVersion;
  settings.revision = table.encryptRevision;
  settings.keyLength = table.encryptKeyLength;
  settings.permissions = table.encryptPermissions;
  settings.o = table.encryptO;
  settings.u = table.encryptU;
  settings.lengthAbsent = table.encryptLengthBits == 0;
  return settings;
}

// ---- Revisions 2 to 4 ------------------------------------------------------------------------

// Only the first 16 bytes of U are compared: revisions 3 and 4 leave the other 16 arbitrary.
bool userEntryMatches(const SecurityContext& context, const Bytes& fileU) {
  return std::memcmp(context.userEntry, fileU.data(), 16) == 0;
}

// ISO 32000-1, Algorithms 6 and 7 for one pair of password bytes.
bool checkRc4Passwords(SecurityContext& context, const EncryptSettings& settings,
                       PasswordView owner, PasswordView user) {
  owner = firstThirtyTwo(owner);
  user = firstThirtyTwo(user);
  setupUserCheck(context, settings.permissions, settings.keyLength, settings.revision, owner, user);
  if (userEntryMatches(context, settings.u)) return true;
  std::uint8_t recovered[32];
  const bool found =
      recoverUserPassword(settings.keyLength, settings.revision, owner, settings.o, recovered) != 0;
  if (found) {
    setupUserCheck(context, settings.permissions, settings.keyLength, settings.revision, owner,
                   passwordFromField(recovered));
  }
  wipeBytes(recovered, sizeof recovered);
  return found && userEntryMatches(context, settings.u);
}

// The PDFDocEncoding form of a password typed as UTF-8 beyond ASCII, or the bytes as given.
std::vector<std::uint8_t> pdfDocFormOf(PasswordView password) {
  if (isNonAsciiUtf8(password)) {
    if (auto converted = utf8ToPdfDocEncoding(password)) return std::move(*converted);
  }
  return {password.begin(), password.end()};
}

bool authenticateWithKeyLength(SecurityContext& context, const EncryptSettings& settings,
                               PasswordView owner, PasswordView user) {
  if (checkRc4Passwords(context, settings, owner, user)) return true;
  // The password as typed, when it was UTF-8 beyond ASCII, in the encoding these revisions
  // hash (ISO 32000-1, 7.6.3.3, Algorithm 2 step a).
  const std::vector<std::uint8_t> ownerForm = pdfDocFormOf(owner);
  const std::vector<std::uint8_t> userForm = pdfDocFormOf(user);
  const bool differs =
      !std::equal(owner.begin(), owner.end(), ownerForm.begin(), ownerForm.end()) ||
      !std::equal(user.begin(), user.end(), userForm.begin(), userForm.end());
  return differs && checkRc4Passwords(context, settings, ownerForm, userForm);
}

bool authenticateRc4Family(SecurityContext& context, const EncryptSettings& settings,
                           XrefTable& table, PasswordView owner, PasswordView user) {
  // ISO 32000-1, Table 21: O and U are 32 bytes; some writers add more, which readers ignore.
  if (settings.o.size() < 32 || settings.u.size() < 32) return false;
  std::memcpy(context.ownerEntry, settings.o.data(), 32);
  // A file without /ID is keyed as if its identifier were sixteen zero bytes.
  if (table.trailerId.empty()) table.trailerId.assign(16, 0);
  // The first /ID element is hashed as it stands, whatever its length, as readers hash it;
  // sixteen zero bytes stand for no identifier and add nothing.
  if (table.trailerId.size() == 16) {
    std::memcpy(context.fileId, table.trailerId.data(), 16);
  } else {
    context.documentId = table.trailerId;
  }
  if (authenticateWithKeyLength(context, settings, owner, user)) return true;
  // Without /Length the key is 40 bits (ISO 32000-1, Table 20), but some writers key such a
  // revision 3 file with 128 bits, and qpdf opens it so: the password check proves which.
  if (!settings.lengthAbsent || settings.revision != 3) return false;
  EncryptSettings wider = settings;
  wider.keyLength = 16;
  return authenticateWithKeyLength(context, wider, owner, user);
}

// ---- Revisions 5 and 6 -----------------------------------------------------------------------

using Hash = std::array<std::uint8_t, 32>;

std::span<const std::uint8_t, 8> saltAt(const Bytes& entry, std::size_t at) {
  return std::span<const std::uint8_t, 8>(entry.data() + at, 8);
}

// The file key from /UE or /OE: AES-256 in CBC mode with a zero IV and no padding under the
// intermediate key (ISO 32000-2, Algorithm 2.A, steps (d) and (e)).
void unwrapFileKey(SecurityContext& context, const Hash& intermediate, const Bytes& wrapped) {
  AesKeySchedule schedule;
  aesExpandKey(schedule, intermediate);
  std::array<std::uint8_t, 16> iv{};
  aesCbcDecrypt(schedule, iv, std::span<const std::uint8_t>(wrapped.data(), 32),
                std::span<std::uint8_t>(context.fileKey, 32));
  wipeAesKeySchedule(schedule);
}

// Algorithm 11 (user) or 12 (owner), then the file key: userKey is empty for the user
// password and the 48 bytes of /U for the owner's.
bool checkV5Password(SecurityContext& context, const EncryptSettings& settings,
                     const std::vector<std::uint8_t>& password, bool asOwner) {
  const Bytes& entry = asOwner ? settings.o : settings.u;
  const Bytes& wrapped = asOwner ? settings.oe : settings.ue;
  const std::span<const std::uint8_t> userKey =
      asOwner ? std::span<const std::uint8_t>(settings.u.data(), 48)
              : std::span<const std::uint8_t>();
  Hash hash = revision6Hash(password, saltAt(entry, 32), userKey, settings.revision);
  const bool matches = std::equal(hash.begin(), hash.end(), entry.begin());
  if (matches) {
    hash = revision6Hash(password, saltAt(entry, 40), userKey, settings.revision);
    unwrapFileKey(context, hash, wrapped);
  }
  wipeBytes(hash.data(), hash.size());
  return matches;
}

// Algorithm 11 or 12 with the password after SASLprep, then, where that differs, as typed:
// some writers hash the UTF-8 without SASLprep.
bool checkV5Candidates(SecurityContext& context, const EncryptSettings& settings,
                       PasswordView given, bool asOwner) {
  std::vector<std::uint8_t> prepared = utf8PasswordBytes(given);
  bool opened = checkV5Password(context, settings, prepared, asOwner);
  if (!opened) {
    std::vector<std::uint8_t> typed = typedUtf8PasswordBytes(given);
    opened = typed != prepared && checkV5Password(context, settings, typed, asOwner);
    wipeBytes(typed.data(), typed.size());
  }
  wipeBytes(prepared.data(), prepared.size());
  return opened;
}

bool authenticateV5(SecurityContext& context, const EncryptSettings& settings, PasswordView owner,
                    PasswordView user) {
  // ISO 32000-2, Table 21: /O and /U are 48 bytes, /OE and /UE 32 (longer ones are cut, as
  // readers cut them).
  if (settings.o.size() < 48 || settings.u.size() < 48 || settings.oe.size() < 32 ||
      settings.ue.size() < 32) {
    return false;
  }
  context.keyLength = 32;
  context.revision = settings.revision;
  context.permissions = settings.permissions;
  // The user password is tried first; the owner password (Algorithm 12) only when given.
  const bool opened = checkV5Candidates(context, settings, user, false) ||
                      (!owner.empty() && checkV5Candidates(context, settings, owner, true));
  // /Perms repeats P under the file key; a file whose /Perms does not match is still opened
  // (qpdf and MuPDF open it too): the password has proved the key, and decryption does not
  // act on the permissions.
  return opened;
}

}  // namespace

std::optional<EncryptSettings> honouredEncryptSettings(const XrefTable& table) {
  const ByteView text = encryptDictionaryText(table);
  if (!text.empty() && findFirst(text, "<<")) return readEncryptSettings(text);
  return settingsFromTable(table);
}

bool canHonourEncryption(const XrefTable& table) {
  return honouredEncryptSettings(table).has_value();
}

std::int32_t prepareDecryption(PdfDocument& document, PasswordView ownerPassword,
                               PasswordView userPassword) {
  if (!document.xref.encrypted) return 0;
  const std::optional<EncryptSettings> settings = honouredEncryptSettings(document.xref);
  if (!settings) return 0;
  return prepareDecryption(document, *settings, ownerPassword, userPassword);
}

std::int32_t prepareDecryption(PdfDocument& document, const EncryptSettings& settings,
                               PasswordView ownerPassword, PasswordView userPassword) {
  XrefTable& table = document.xref;
  if (!table.encrypted) return 0;
  SecurityContext& context = document.security;
  wipeSecurityContext(context);
  context.direction = CipherDirection::decrypt;
  context.streamMethod = settings.streamMethod;
  context.stringMethod = settings.stringMethod;
  context.metadataInClear = !settings.encryptMetadata;
  context.separateEmbeddedFiles = settings.embeddedFileMethod.has_value();
  context.embeddedFileMethod = settings.embeddedFileMethod.value_or(CipherMethod::identity);
  // The output keeps the input's identifier (the writer writes fileId).
  if (table.trailerId.size() == 16) std::memcpy(context.fileId, table.trailerId.data(), 16);

  const bool opened =
      settings.revision >= 5
          ? authenticateV5(context, settings, ownerPassword, userPassword)
          : authenticateRc4Family(context, settings, table, ownerPassword, userPassword);
  if (!opened) return 0;
  const PassKeySchedule schedule(context);
  cipherAllObjects(document);
  table.encrypted = false;
  return 1;
}

}  // namespace docseal
