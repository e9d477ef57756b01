// The fuzz build's revision 6 key derivation, remembered. Algorithm 2.B runs at least 64 rounds
// of AES and SHA-2 over kilobytes, a few milliseconds under the sanitizers, and every run of a
// target that opens or writes an AES-256 file asks for several:
//  - revisionHash is a function of its arguments alone, so a remembered value is the value
//    itself; the mutations of one input keep its salts and /U, so nearly all are asked again;
//  - makeRevision6Entries draws a new file key and salts for each protection; here the first
//    draw for a set of passwords and permissions serves every later protection with them. The
//    entries are computed from that draw as always, and a protection with them is as sound;
//    only the file key repeats from one run of the target to the next, which none checks.
// What the targets check is unchanged, and each new set of arguments is still computed with
// the sanitizers watching.
//
// The targets link this file, whose definitions keep the core library's revision6_hash.cpp and
// aes_protection.cpp from being linked in; their code is compiled here, the two functions
// under other names.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "fuzz_support.h"

#define revision6Hash computeRevision6Hash
#include "security/revision6_hash.cpp"
#undef revision6Hash

namespace docseal {
// The declaration that revision6_hash.h made under the other name.
std::array<std::uint8_t, 32> revision6Hash(std::span<const std::uint8_t> password,
                                           std::span<const std::uint8_t, 8> salt,
                                           std::span<const std::uint8_t> userKey, int revision);
}  // namespace docseal

#define makeRevision6Entries drawRevision6Entries
#include "security/aes_protection.cpp"
#undef makeRevision6Entries

namespace docseal {
namespace {

// A fuzz run asks for a few hundred different sets at most; the bound keeps a long run's
// memory flat all the same.
constexpr std::size_t kRemembered = 4096;

template <typename Value>
void remember(std::unordered_map<std::string, Value>& memory, std::string key, const Value& value) {
  if (memory.size() >= kRemembered) memory.clear();
  memory.emplace(std::move(key), value);
}

void appendPart(std::string& key, std::span<const std::uint8_t> bytes) {
  key += std::to_string(bytes.size());
  key += ':';
  key.append(bytes.begin(), bytes.end());
}

}  // namespace

std::array<std::uint8_t, 32> revision6Hash(std::span<const std::uint8_t> password,
                                           std::span<const std::uint8_t, 8> salt,
                                           std::span<const std::uint8_t> userKey, int revision) {
  static std::unordered_map<std::string, std::array<std::uint8_t, 32>> remembered;
  std::string key = std::to_string(revision) + ':';
  appendPart(key, password);
  appendPart(key, salt);
  appendPart(key, userKey);
  if (const auto found = remembered.find(key); found != remembered.end()) return found->second;
  const auto hash = computeRevision6Hash(password, salt, userKey, revision);
  remember(remembered, std::move(key), hash);
  return hash;
}

bool makeRevision6Entries(Revision6Entries& entries, std::span<const std::uint8_t> ownerPassword,
                          std::span<const std::uint8_t> userPassword, std::int32_t permissions) {
  static std::unordered_map<std::string, Revision6Entries> remembered;
  std::string key = std::to_string(permissions) + ':';
  appendPart(key, ownerPassword);
  appendPart(key, userPassword);
  if (const auto found = remembered.find(key); found != remembered.end()) {
    entries = found->second;
    return true;
  }
  // Drawn aside: a protection then takes the same bytes from the stream whether or not
  // its entries were remembered.
  const fuzz::RandomAside aside;
  if (!drawRevision6Entries(entries, ownerPassword, userPassword, permissions)) return false;
  remember(remembered, std::move(key), entries);
  return true;
}

}  // namespace docseal
