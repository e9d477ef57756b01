#include "security/aes_protection.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "security/aes.h"
#include "security/revision6_hash.h"
#include "security/wipe.h"

namespace docseal {

namespace {

constexpr int kRevision = 6;

// The random bytes one protection draws: the file key, the validation and key salts of /U and
// of /O, and the four bytes of /Perms that carry no meaning.
struct RandomDraw {
  std::array<std::uint8_t, 32> fileKey;
  std::array<std::uint8_t, 8> userValidationSalt;
  std::array<std::uint8_t, 8> userKeySalt;
  std::array<std::uint8_t, 8> ownerValidationSalt;
  std::array<std::uint8_t, 8> ownerKeySalt;
  std::array<std::uint8_t, 4> permsFiller;
};

bool drawRandom(RandomDraw& draw) {
  return platform::fillRandom({reinterpret_cast<std::uint8_t*>(&draw), sizeof draw});
}

std::span<const std::uint8_t> firstBytes(std::span<const std::uint8_t> password) {
  return password.first(std::min(password.size(), kRevision6PasswordLimit));
}

// hash || validation salt || key salt: the layout of /U and /O.
void fillEntry(std::array<std::uint8_t, 48>& entry, const std::array<std::uint8_t, 32>& hash,
               const std::array<std::uint8_t, 8>& validationSalt,
               const std::array<std::uint8_t, 8>& keySalt) {
  std::copy(hash.begin(), hash.end(), entry.begin());
  std::copy(validationSalt.begin(), validationSalt.end(), entry.begin() + 32);
  std::copy(keySalt.begin(), keySalt.end(), entry.begin() + 40);
}

// /UE and /OE: the file key under AES-256 with no padding and an IV of zeros, keyed by the
// hash of the password with the key salt.
void sealFileKey(std::array<std::uint8_t, 32>& out, const std::array<std::uint8_t, 32>& key,
                 const std::array<std::uint8_t, 32>& fileKey) {
  AesKeySchedule schedule;
  aesExpandKey(schedule, key);
  std::array<std::uint8_t, 16> iv{};
  aesCbcEncrypt(schedule, iv, fileKey, out);
  wipeAesKeySchedule(schedule);
}

// Algorithm 8: /U and /UE.
void makeUserEntries(Revision6Entries& entries, std::span<const std::uint8_t> user,
                     const RandomDraw& draw) {
  auto hash = revision6Hash(user, draw.userValidationSalt, {}, kRevision);
  fillEntry(entries.userEntry, hash, draw.userValidationSalt, draw.userKeySalt);
  hash = revision6Hash(user, draw.userKeySalt, {}, kRevision);
  sealFileKey(entries.userKeyEntry, hash, entries.fileKey);
  wipeBytes(hash.data(), hash.size());
}

// Algorithm 9: /O and /OE; both hash the 48 bytes of /U as well.
void makeOwnerEntries(Revision6Entries& entries, std::span<const std::uint8_t> owner,
                      const RandomDraw& draw) {
  auto hash = revision6Hash(owner, draw.ownerValidationSalt, entries.userEntry, kRevision);
  fillEntry(entries.ownerEntry, hash, draw.ownerValidationSalt, draw.ownerKeySalt);
  hash = revision6Hash(owner, draw.ownerKeySalt, entries.userEntry, kRevision);
  sealFileKey(entries.ownerKeyEntry, hash, entries.fileKey);
  wipeBytes(hash.data(), hash.size());
}

// Algorithm 10: P extended to 64 bits with ones, "T" (the metadata is ciphered too), "adb",
// four bytes of filler, as one AES-256 block under the file key.
void makePermsEntry(Revision6Entries& entries, std::int32_t permissions, const RandomDraw& draw) {
  std::array<std::uint8_t, 16> block{};
  const auto p = static_cast<std::uint32_t>(permissions);
  for (int i = 0; i < 4; ++i)
    block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(p >> (8 * i));
  std::fill(block.begin() + 4, block.begin() + 8, std::uint8_t{0xFF});
  block[8] = 'T';
  block[9] = 'a';
  block[10] = 'd';
  block[11] = 'b';
  std::copy(draw.permsFiller.begin(), draw.permsFiller.end(), block.begin() + 12);
  AesKeySchedule schedule;
  aesExpandKey(schedule, entries.fileKey);
  aesEncryptBlock(schedule, block, entries.permsEntry);
  wipeAesKeySchedule(schedule);
  wipeBytes(block.data(), block.size());
}

void appendHex(std::string& text, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
}

void appendEntry(std::string& text, std::string_view key, std::span<const std::uint8_t> bytes) {
  text += key;
  text += '<';
  appendHex(text, bytes);
  text += ">\n";
}

}  // namespace

bool makeRevision6Entries(Revision6Entries& entries, std::span<const std::uint8_t> ownerPassword,
                          std::span<const std::uint8_t> userPassword, std::int32_t permissions) {
  RandomDraw draw;
  if (!drawRandom(draw)) {
    wipeBytes(&draw, sizeof draw);
    wipeRevision6Entries(entries);
    return false;
  }
  const auto user = firstBytes(userPassword);
  const auto owner = ownerPassword.empty() ? user : firstBytes(ownerPassword);
  entries.fileKey = draw.fileKey;
  makeUserEntries(entries, user, draw);
  makeOwnerEntries(entries, owner, draw);
  makePermsEntry(entries, permissions, draw);
  wipeBytes(&draw, sizeof draw);
  return true;
}

std::string revision6EncryptDictionary(const Revision6Entries& entries, std::int32_t permissions,
                                       std::int32_t number) {
  std::string text = std::to_string(number) + " 0 obj \n<<";
  text += "/Filter /Standard\n/V 5\n/R 6\n/Length 256\n";
  text += "/CF <</StdCF <</AuthEvent /DocOpen /CFM /AESV3 /Length 32>>>>\n";
  text += "/StmF /StdCF\n/StrF /StdCF\n";
  text += "/P " + std::to_string(permissions) + "\n";
  appendEntry(text, "/O", entries.ownerEntry);
  appendEntry(text, "/U", entries.userEntry);
  appendEntry(text, "/OE", entries.ownerKeyEntry);
  appendEntry(text, "/UE", entries.userKeyEntry);
  appendEntry(text, "/Perms", entries.permsEntry);
  text += ">>\nendobj\n";
  return text;
}

void wipeRevision6Entries(Revision6Entries& entries) { wipeBytes(&entries, sizeof entries); }

}  // namespace docseal
