#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace docseal {

// The key and password entries of a new AES-256 protection: revision 6 of the Standard
// security handler, /V 5 (ISO 32000-2, 7.6.4.4, Algorithms 8, 9 and 10).
struct Revision6Entries {
  std::array<std::uint8_t, 32> fileKey{};        // random; ciphers every string and stream
  std::array<std::uint8_t, 48> userEntry{};      // /U: hash, validation salt, key salt
  std::array<std::uint8_t, 32> userKeyEntry{};   // /UE: the file key under the user's hash
  std::array<std::uint8_t, 48> ownerEntry{};     // /O: the same for the owner, over /U
  std::array<std::uint8_t, 32> ownerKeyEntry{};  // /OE
  std::array<std::uint8_t, 16> permsEntry{};     // /Perms: P sealed under the file key
};

// Passwords of revision 6 are UTF-8 (after SASLprep); only their first 127 bytes count.
inline constexpr std::size_t kRevision6PasswordLimit = 127;

// Draws the file key and the salts from the system's random source and computes every entry.
// An empty owner password is replaced by the user password, as revisions 2 to 4 do, so that
// the empty password never opens a file with the owner's rights unless it is the user's too.
// permissions is the P value as written. False when the random source fails (entries wiped).
bool makeRevision6Entries(Revision6Entries& entries, std::span<const std::uint8_t> ownerPassword,
                          std::span<const std::uint8_t> userPassword, std::int32_t permissions);

// The Encrypt dictionary object of those entries, numbered number: /V 5, /R 6, one crypt filter
// /StdCF with /CFM /AESV3 for strings and streams alike.
std::string revision6EncryptDictionary(const Revision6Entries& entries, std::int32_t permissions,
                                       std::int32_t number);

void wipeRevision6Entries(Revision6Entries& entries);

}  // namespace docseal
