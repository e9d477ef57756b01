// The fuzz build's revision6Hash: the same computation, remembered. Algorithm 2.B runs at least
// 64 rounds of AES and SHA-2 over kilobytes, a few milliseconds under the sanitizers, and every
// run of a target that opens or writes an AES-256 file asks for several; the mutations of one
// input keep its salts and /U, so nearly all of them are asked again. The hash is a function of
// its arguments alone, so a remembered value is the value itself: what the targets check is
// unchanged, and each new set of arguments is still computed, with the sanitizers watching.
//
// The targets link this file, whose definition of revision6Hash keeps the core library's own
// from being linked in; the computation is that file's, compiled here under another name.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#define revision6Hash computeRevision6Hash
#include "security/revision6_hash.cpp"
#undef revision6Hash

namespace docseal {

std::array<std::uint8_t, 32> revision6Hash(std::span<const std::uint8_t> password,
                                           std::span<const std::uint8_t, 8> salt,
                                           std::span<const std::uint8_t> userKey, int revision) {
  // A fuzz run asks for a few hundred different sets at most; the bound keeps a long run's
  // memory flat all the same.
  constexpr std::size_t kRemembered = 4096;
  static std::unordered_map<std::string, std::array<std::uint8_t, 32>> remembered;
  std::string key(1, static_cast<char>(revision));
  key += static_cast<char>(password.size());
  key.append(password.begin(), password.end());
  key.append(salt.begin(), salt.end());
  key.append(userKey.begin(), userKey.end());
  if (const auto found = remembered.find(key); found != remembered.end()) return found->second;
  if (remembered.size() >= kRemembered) remembered.clear();
  const auto hash = computeRevision6Hash(password, salt, userKey, revision);
  remembered.emplace(std::move(key), hash);
  return hash;
}

}  // namespace docseal
