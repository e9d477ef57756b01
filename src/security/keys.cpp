#include "security/keys.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/platform.h"
#include "security/md5.h"
#include "security/producer.h"
#include "security/wipe.h"

namespace docseal {

const std::uint8_t kPasswordPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

using Digest = std::uint8_t[16];

// The file key is 5 to 16 bytes; a context holding anything else (never set up, or a caller's
// slip) is read as the nearest of those, so no key buffer is ever overrun.
std::size_t keyBytes(std::int32_t keyLength) {
  return static_cast<std::size_t>(std::clamp<std::int32_t>(keyLength, 5, 16));
}

// Revision 4 keys its files as revision 3 does (ISO 32000-1, Algorithms 2, 3 and 5).
bool usesRevision3(const SecurityContext& context) { return context.revision >= 3; }

// A password ends at its first zero byte; only its first 32 bytes count.
PasswordView significantBytes(PasswordView password) {
  const std::size_t limit = std::min<std::size_t>(password.size(), 32);
  std::size_t length = 0;
  while (length < limit && password[length] != 0) ++length;
  return password.first(length);
}

// ISO 32000-1, Algorithm 2 step (a): the password's bytes, completed to 32 with the padding
// string.
void padPassword(PasswordView password, std::uint8_t (&padded)[32]) {
  const PasswordView bytes = significantBytes(password);
  std::copy(bytes.begin(), bytes.end(), padded);
  std::memcpy(padded + bytes.size(), kPasswordPadding, 32 - bytes.size());
}

void storePassword(PasswordView password, std::uint8_t (&field)[32]) {
  const PasswordView bytes = significantBytes(password);
  std::memset(field, 0, sizeof field);
  std::copy(bytes.begin(), bytes.end(), field);
}

void storeLittleEndian(std::uint32_t value, std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Revision 3 hashes its digest 50 more times; each round takes only the first `length` bytes.
void rehashFiftyTimes(Digest& digest, std::size_t length) {
  for (int round = 0; round < 50; ++round) md5Digest({digest, length}, digest);
}

void rc4Pass(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
  Rc4State rc4;
  rc4Setup(rc4, key);
  rc4Crypt(rc4, data, data);
  wipeBytes(&rc4, sizeof rc4);
}

// Revision 3's 19 further passes (Algorithms 3 and 5): pass i keys RC4 with every key byte
// XOR i.
void rc4NineteenPasses(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
  std::uint8_t passKey[16];
  for (std::uint8_t pass = 1; pass <= 19; ++pass) {
    for (std::size_t k = 0; k < key.size(); ++k) passKey[k] = key[k] ^ pass;
    rc4Pass({passKey, key.size()}, data);
  }
  wipeBytes(passKey, sizeof passKey);
}

// One RC4 pass over data with the byte-table form of the cipher.
void rc4TablePass(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
  std::uint8_t table[256];
  rc4TableSetup(key, table);
  std::uint8_t i = 0;
  std::uint8_t j = 0;
  for (std::uint8_t& byte : data) byte = rc4TableByte(table, i, j, byte);
  wipeBytes(table, sizeof table);
}

// Smallest k whose tail bytes k..31 are the start of the padding string; they are cleared so the
// password ends at k, and k is returned. No match: a 32-byte password, left whole (32).
std::size_t stripPadding(std::span<std::uint8_t, 32> password) {
  for (std::size_t k = 0; k < 32; ++k) {
    if (std::memcmp(password.data() + k, kPasswordPadding, 32 - k) == 0) {
      std::memset(password.data() + k, 0, 32 - k);
      return k;
    }
  }
  return 32;
}

// The first element of the file identifier; sixteen zero bytes stand for none. An input's
// identifier of another length is hashed as it stands.
void hashFileId(Md5Context& md5, const SecurityContext& context) {
  if (!context.documentId.empty()) {
    md5Update(md5, context.documentId);
  } else if (anyNonZero(context.fileId)) {
    md5Update(md5, context.fileId);
  }
}

}  // namespace

PasswordView passwordFromText(const char* text) {
  if (text == nullptr) return {};
  std::size_t length = 0;
  while (length < kPasswordTextLimit && text[length] != '\0') ++length;
  return {reinterpret_cast<const std::uint8_t*>(text), length};
}

PasswordView passwordFromField(const std::uint8_t (&field)[32]) {
  std::size_t length = 0;
  while (length < 32 && field[length] != 0) ++length;
  return {field, length};
}

std::int32_t anyNonZero(std::span<const std::uint8_t> bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; }) ? 1 : 0;
}

std::int32_t writtenPermissions(std::int32_t given) {
  // Bits 1 and 2 must be 0; bits 7, 8 and 13 to 32 must be 1 (ISO 32000-1, Table 22).
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(given) & 0xFFFFFFFCu) | 0xFFFFF0C0u);
}

bool computeFileId(SecurityContext& context) {
  if constexpr (kFixedFileId) {
    md5Digest({reinterpret_cast<const std::uint8_t*>(kProducerText.data()), kProducerText.size()},
              context.fileId);
    return true;
  }
  // The identifier is hashed into the file key and U (Algorithms 2 and 5): drawn afresh, it
  // gives every protection its own key even where the passwords and permissions repeat.
  if (platform::fillRandom(context.fileId)) return true;
  std::memset(context.fileId, 0, sizeof context.fileId);
  return false;
}

// ISO 32000-1, Algorithm 2.
void computeFileKey(SecurityContext& context, PasswordView password) {
  const std::size_t length = keyBytes(context.keyLength);
  std::uint8_t padded[32];
  padPassword(password, padded);  // step (a)
  std::uint8_t permissions[4];
  storeLittleEndian(static_cast<std::uint32_t>(context.permissions), permissions, 4);

  Md5Context md5;
  md5Init(md5);
  md5Update(md5, padded);              // step (b)
  md5Update(md5, context.ownerEntry);  // step (c)
  md5Update(md5, permissions);         // step (d): low-order byte first
  // Step (e); sixteen zero bytes stand for a file without /ID and add nothing.
  hashFileId(md5, context);
  // Step (f): revision 4 and later with metadata left in the clear add four 0xFF bytes.
  static constexpr std::uint8_t kMetadataInClear[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (context.revision >= 4 && context.metadataInClear) md5Update(md5, kMetadataInClear);
  Digest digest;
  md5Final(digest, md5);
  if (usesRevision3(context)) rehashFiftyTimes(digest, length);  // step (g)
  std::memcpy(context.fileKey, digest, length);                  // step (h)

  wipeBytes(padded, sizeof padded);
  wipeBytes(digest, sizeof digest);
}

// ISO 32000-1, Algorithm 3.
void computeOwnerEntry(SecurityContext& context) {
  const std::size_t length = keyBytes(context.keyLength);
  const PasswordView owner = passwordFromField(context.ownerPassword);
  std::uint8_t padded[32];
  // Step (a): an empty owner password is replaced by the user password.
  padPassword(owner.empty() ? passwordFromField(context.userPassword) : owner, padded);
  Digest digest;
  md5Digest(padded, digest);  // step (b)
  // Step (c). For a key shorter than 16 bytes each round hashes only the first n bytes, as the
  // file key's step (f) does: that is how qpdf, poppler and MuPDF key such files, so a
  // revision-3 file with a 40- to 120-bit key opens with its owner password everywhere. For
  // 16 bytes it is the algorithm as written.
  if (usesRevision3(context)) rehashFiftyTimes(digest, length);
  const std::span<const std::uint8_t> key(digest, length);  // step (d)

  std::uint8_t entry[32];
  padPassword(passwordFromField(context.userPassword), entry);  // step (e)
  rc4Pass(key, entry);                                          // step (f)
  if (usesRevision3(context)) rc4NineteenPasses(key, entry);    // step (g)
  std::memcpy(context.ownerEntry, entry, 32);                   // step (h)

  wipeBytes(padded, sizeof padded);
  wipeBytes(digest, sizeof digest);
  wipeBytes(entry, sizeof entry);
}

// ISO 32000-1, Algorithm 4.
void computeUserEntryR2(SecurityContext& context) {
  computeFileKey(context, passwordFromField(context.userPassword));  // step (a)
  std::memcpy(context.userEntry, kPasswordPadding, 32);              // step (b)
  rc4Pass({context.fileKey, keyBytes(context.keyLength)}, context.userEntry);
}

// ISO 32000-1, Algorithm 5.
void computeUserEntryR3(SecurityContext& context) {
  computeFileKey(context, passwordFromField(context.userPassword));  // step (a)
  Md5Context md5;
  md5Init(md5);
  md5Update(md5, kPasswordPadding);  // step (b)
  hashFileId(md5, context);          // step (c)
  Digest hash;
  md5Final(hash, md5);
  const std::span<const std::uint8_t> key(context.fileKey, keyBytes(context.keyLength));
  rc4Pass(key, hash);            // step (d)
  rc4NineteenPasses(key, hash);  // step (e)
  std::memcpy(context.userEntry, hash, 16);
  std::memset(context.userEntry + 16, 0, 16);  // step (f): the 16 bytes of padding are zeros
  wipeBytes(hash, sizeof hash);
}

std::int32_t setupEncryptionKeys(SecurityContext& context, std::int32_t permissions,
                                 std::int32_t keyLength, PasswordView ownerPassword,
                                 PasswordView userPassword) {
  if (!computeFileId(context)) return 0;
  const std::array<std::uint8_t, 16> fileId = std::to_array(context.fileId);
  setupEncryptionKeys(context, permissions, keyLength, ownerPassword, userPassword, fileId);
  return 1;
}

void setupEncryptionKeys(SecurityContext& context, std::int32_t permissions, std::int32_t keyLength,
                         PasswordView ownerPassword, PasswordView userPassword,
                         std::span<const std::uint8_t, 16> fileId) {
  // What we write is exactly 40-bit revision 2 or 128-bit revision 3.
  context.keyLength = keyLength == 16 ? 16 : 5;
  context.revision = keyLength == 16 ? 3 : 2;
  context.permissions = writtenPermissions(permissions);
  storePassword(ownerPassword, context.ownerPassword);
  storePassword(userPassword, context.userPassword);
  std::copy(fileId.begin(), fileId.end(), context.fileId);
  computeOwnerEntry(context);
  if (usesRevision3(context)) {
    computeUserEntryR3(context);
  } else {
    computeUserEntryR2(context);
  }
}

void setupUserCheck(SecurityContext& context, std::int32_t permissions, std::int32_t keyLength,
                    std::int32_t revision, PasswordView ownerPassword, PasswordView userPassword) {
  context.permissions = permissions;
  context.keyLength = static_cast<std::int32_t>(keyBytes(keyLength));
  context.revision = revision;
  storePassword(ownerPassword, context.ownerPassword);
  storePassword(userPassword, context.userPassword);
  if (usesRevision3(context)) {
    computeUserEntryR3(context);
  } else {
    computeUserEntryR2(context);
  }
}

// ISO 32000-1, Algorithm 7 (with Algorithm 3 steps (a) to (d) for the key).
std::int32_t recoverUserPassword(std::int32_t keyLength, std::int32_t revision,
                                 PasswordView ownerPassword, std::span<const std::uint8_t> o,
                                 std::span<std::uint8_t, 32> output) {
  const PasswordView owner = significantBytes(ownerPassword);
  if (owner.empty() || o.size() < 32) return 0;
  const std::size_t length = keyBytes(keyLength);

  std::uint8_t padded[32];
  padPassword(owner, padded);
  Digest digest;
  md5Digest(padded, digest);
  if (revision >= 3) rehashFiftyTimes(digest, length);  // as in computeOwnerEntry

  std::uint8_t password[32];
  std::memcpy(password, o.data(), 32);
  if (revision == 2) {
    rc4TablePass({digest, length}, password);
  } else {
    // Revision 3 undoes the 20 passes of Algorithm 3 in reverse order, the key XOR 19 first.
    std::uint8_t passKey[16];
    for (int pass = 19; pass >= 0; --pass) {
      for (std::size_t k = 0; k < length; ++k) {
        passKey[k] = static_cast<std::uint8_t>(digest[k] ^ pass);
      }
      rc4TablePass({passKey, length}, password);
    }
    wipeBytes(passKey, sizeof passKey);
  }
  std::memcpy(output.data(), password, 32);
  const std::size_t kept = stripPadding(output);
  // A password is zero-terminated: bytes with a 0 before their padding are what a wrong owner
  // password deciphers to, and read up to that 0 they would pass for a shorter password (the
  // empty one, 1 time in 256).
  const bool isPassword = std::memchr(output.data(), 0, kept) == nullptr;
  if (!isPassword) wipeBytes(output.data(), 32);

  wipeBytes(padded, sizeof padded);
  wipeBytes(digest, sizeof digest);
  wipeBytes(password, sizeof password);
  return isPassword ? 1 : 0;
}

namespace {

// Steps (a) and (b) of Algorithm 1 for the object number: the file key, the low 3 bytes of the
// number and the low 2 of the generation, low-order byte first, then "sAlT" when salted.
// Gives the length of the material.
std::size_t objectKeyMaterial(const SecurityContext& context, std::uint32_t number, bool salted,
                              std::uint8_t* material) {
  const std::size_t length = keyBytes(context.keyLength);
  std::memcpy(material, context.fileKey, length);
  storeLittleEndian(number, material + length, 3);
  storeLittleEndian(static_cast<std::uint32_t>(context.generation), material + length + 3, 2);
  if (!salted) return length + 5;
  std::memcpy(material + length + 5, "sAlT", 4);
  return length + 9;
}

// Whether the digests ahead were made for this context's key, generation and salt, and hold
// the object asked for.
bool heldAhead(const SecurityContext& context, bool salted) {
  const ObjectDigestsAhead& ahead = context.digestsAhead;
  const std::size_t length = keyBytes(context.keyLength);
  const std::int64_t index = std::int64_t(context.objectNumber) - ahead.first;
  return ahead.count > 0 && index >= 0 && index < ahead.count && ahead.salted == salted &&
         ahead.generation == context.generation && ahead.keyLength == std::int32_t(length) &&
         std::memcmp(ahead.fileKey, context.fileKey, length) == 0;
}

// Digests the object asked for and the kMd5Lanes - 1 after it, side by side.
void digestAhead(const SecurityContext& context, bool salted) {
  constexpr std::size_t kMaterial = 25;
  std::uint8_t messages[kMd5Lanes * kMaterial];
  std::size_t size = 0;
  for (std::size_t lane = 0; lane < kMd5Lanes; ++lane) {
    const auto number = static_cast<std::uint32_t>(context.objectNumber) + std::uint32_t(lane);
    size = objectKeyMaterial(context, number, salted, messages + lane * size);
  }
  ObjectDigestsAhead& ahead = context.digestsAhead;
  md5DigestLanes({messages, kMd5Lanes * size}, size,
                 std::span<std::uint8_t, 16 * kMd5Lanes>(&ahead.digests[0][0], 16 * kMd5Lanes));
  const std::size_t length = keyBytes(context.keyLength);
  std::memcpy(ahead.fileKey, context.fileKey, length);
  ahead.keyLength = std::int32_t(length);
  ahead.generation = context.generation;
  ahead.salted = salted;
  ahead.first = context.objectNumber;
  // Numbers past the largest are never asked; the lanes that would pass it are not held.
  ahead.count = std::int32_t(
      std::min<std::int64_t>(kMd5Lanes, std::int64_t{INT32_MAX} - context.objectNumber + 1));
  wipeBytes(messages, sizeof messages);
}

}  // namespace

// ISO 32000-1, Algorithm 1, steps (a) to (c).
void objectKeyDigest(const SecurityContext& context, bool salted,
                     std::span<std::uint8_t, 16> digest) {
  ObjectDigestsAhead& ahead = context.digestsAhead;
  // The objects of a pass are asked by rising number, nearly all of them: digests made ahead
  // are then used. Where they come one in several (the streams alone), one digest is made.
  const std::int64_t step = std::int64_t(context.objectNumber) - ahead.lastAsked;
  ahead.lastAsked = context.objectNumber;
  if (!heldAhead(context, salted)) {
    if (step <= 0 || step > 2) {
      std::uint8_t material[25];
      const std::size_t size = objectKeyMaterial(
          context, static_cast<std::uint32_t>(context.objectNumber), salted, material);
      md5Digest({material, size}, digest);
      wipeBytes(material, sizeof material);
      return;
    }
    digestAhead(context, salted);
  }
  std::memcpy(digest.data(), ahead.digests[context.objectNumber - ahead.first], 16);
}

// ISO 32000-1, Algorithm 1.
void setupObjectKey(SecurityContext& context) {
  const std::size_t length = keyBytes(context.keyLength);
  Digest digest;
  objectKeyDigest(context, false, digest);
  // Step (d): the first n + 5 bytes of the digest, at most 16.
  rc4Setup(context.objectCipher, {digest, std::min<std::size_t>(length + 5, 16)});
  wipeBytes(digest, sizeof digest);
}

void cipherObjectData(SecurityContext& context, std::span<const std::uint8_t> input,
                      std::span<std::uint8_t> output) {
  rc4Crypt(context.objectCipher, input, output);
}

void wipeSecurityContext(SecurityContext& context) { secureWipe(&context, sizeof context); }

void secureWipe(void* data, std::size_t size) { wipeBytes(data, size); }

}  // namespace docseal
