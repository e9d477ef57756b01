// The fuzz build's key derivation of revisions 2 to 4, remembered. Revision 3 hashes a
// password 51 times and runs 20 RC4 key schedules for O and as many for U, and again for each
// password test; under the sanitizers that was a tenth of a round-trip run, which protects and
// decrypts each file with a few hundred identifiers and passwords at most. Each of the three
// derivations below is a function of its arguments and of the context fields it reads, all of
// which make the key of the remembered value; a remembered value is the value itself.
// What the targets check is unchanged, and each new set of arguments is still computed with
// the sanitizers watching.
//
// The core library's keys.cpp is compiled here with the three under other names, so that it is
// not linked in; the header is read first, so that its declarations keep their own names.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <unordered_map>

#include "security/keys.h"

namespace docseal {
// keys.cpp calls this one from the other overload before defining it.
void computeEncryptionKeys(SecurityContext& context, std::int32_t permissions,
                           std::int32_t keyLength, PasswordView ownerPassword,
                           PasswordView userPassword, std::span<const std::uint8_t, 16> fileId);
}  // namespace docseal

#define setupEncryptionKeys computeEncryptionKeys
#define setupUserCheck computeUserCheck
#define recoverUserPassword computeRecoveredUserPassword
#include "security/keys.cpp"
#undef setupEncryptionKeys
#undef setupUserCheck
#undef recoverUserPassword

namespace docseal {
namespace {

constexpr std::size_t kRemembered = 4096;

template <typename Value>
const Value* recall(const std::unordered_map<std::string, Value>& memory, const std::string& key) {
  const auto found = memory.find(key);
  return found == memory.end() ? nullptr : &found->second;
}

template <typename Value>
void remember(std::unordered_map<std::string, Value>& memory, std::string key, const Value& value) {
  if (memory.size() >= kRemembered) memory.clear();
  memory.emplace(std::move(key), value);
}

// Appends a length and the bytes, so that no two lists of parts give one key.
void addPart(std::string& key, std::span<const std::uint8_t> bytes) {
  key += std::to_string(bytes.size());
  key += ':';
  key.append(bytes.begin(), bytes.end());
}

void addNumber(std::string& key, std::int64_t value) {
  key += std::to_string(value);
  key += ';';
}

// What the file key depends on in the context besides the password and the arguments.
void addIdentifier(std::string& key, const SecurityContext& context) {
  addPart(key, context.fileId);
  addPart(key, context.documentId);
  addNumber(key, context.metadataInClear ? 1 : 0);
}

// The fields the derivations write.
struct KeyFields {
  std::int32_t permissions;
  std::int32_t keyLength;
  std::int32_t revision;
  std::uint8_t ownerPassword[32];
  std::uint8_t userPassword[32];
  std::uint8_t ownerEntry[32];
  std::uint8_t userEntry[32];
  std::uint8_t fileKey[32];
  std::uint8_t fileId[16];
};

KeyFields fieldsOf(const SecurityContext& context) {
  KeyFields fields{
      context.permissions, context.keyLength, context.revision, {}, {}, {}, {}, {}, {}};
  std::memcpy(fields.ownerPassword, context.ownerPassword, 32);
  std::memcpy(fields.userPassword, context.userPassword, 32);
  std::memcpy(fields.ownerEntry, context.ownerEntry, 32);
  std::memcpy(fields.userEntry, context.userEntry, 32);
  std::memcpy(fields.fileKey, context.fileKey, 32);
  std::memcpy(fields.fileId, context.fileId, 16);
  return fields;
}

void restoreFields(SecurityContext& context, const KeyFields& fields) {
  context.permissions = fields.permissions;
  context.keyLength = fields.keyLength;
  context.revision = fields.revision;
  std::memcpy(context.ownerPassword, fields.ownerPassword, 32);
  std::memcpy(context.userPassword, fields.userPassword, 32);
  std::memcpy(context.ownerEntry, fields.ownerEntry, 32);
  std::memcpy(context.userEntry, fields.userEntry, 32);
  // The derivations write the key's own bytes only.
  std::memcpy(context.fileKey, fields.fileKey, keyBytes(fields.keyLength));
  std::memcpy(context.fileId, fields.fileId, 16);
}

// What Algorithm 7 gave, and whether it wrote its output at all (not for an empty owner
// password or a short O, which leave it as it was).
struct RecoveredPassword {
  std::int32_t found;
  bool written;
  std::uint8_t password[32];
};

}  // namespace

void setupEncryptionKeys(SecurityContext& context, std::int32_t permissions, std::int32_t keyLength,
                         PasswordView ownerPassword, PasswordView userPassword,
                         std::span<const std::uint8_t, 16> fileId) {
  static std::unordered_map<std::string, KeyFields> remembered;
  std::string key;
  addNumber(key, permissions);
  addNumber(key, keyLength);
  addPart(key, ownerPassword);
  addPart(key, userPassword);
  addPart(key, fileId);
  addIdentifier(key, context);
  if (const KeyFields* fields = recall(remembered, key)) {
    restoreFields(context, *fields);
    return;
  }
  computeEncryptionKeys(context, permissions, keyLength, ownerPassword, userPassword, fileId);
  remember(remembered, std::move(key), fieldsOf(context));
}

// The overload that draws an identifier is not defined here: the targets never call it (and a
// call would pull in the core's keys.cpp, which the link would refuse as a second definition).

void setupUserCheck(SecurityContext& context, std::int32_t permissions, std::int32_t keyLength,
                    std::int32_t revision, PasswordView ownerPassword, PasswordView userPassword) {
  static std::unordered_map<std::string, KeyFields> remembered;
  std::string key;
  addNumber(key, permissions);
  addNumber(key, keyLength);
  addNumber(key, revision);
  addPart(key, ownerPassword);
  addPart(key, userPassword);
  addPart(key, context.ownerEntry);
  addIdentifier(key, context);
  if (const KeyFields* fields = recall(remembered, key)) {
    restoreFields(context, *fields);
    return;
  }
  computeUserCheck(context, permissions, keyLength, revision, ownerPassword, userPassword);
  remember(remembered, std::move(key), fieldsOf(context));
}

std::int32_t recoverUserPassword(std::int32_t keyLength, std::int32_t revision,
                                 PasswordView ownerPassword, std::span<const std::uint8_t> o,
                                 std::span<std::uint8_t, 32> output) {
  static std::unordered_map<std::string, RecoveredPassword> remembered;
  std::string key;
  addNumber(key, keyLength);
  addNumber(key, revision);
  addPart(key, ownerPassword);
  addPart(key, o);
  if (const RecoveredPassword* recovered = recall(remembered, key)) {
    if (recovered->written) std::memcpy(output.data(), recovered->password, 32);
    return recovered->found;
  }
  RecoveredPassword recovered{0, !significantBytes(ownerPassword).empty() && o.size() >= 32, {}};
  recovered.found = computeRecoveredUserPassword(keyLength, revision, ownerPassword, o, output);
  if (recovered.written) std::memcpy(recovered.password, output.data(), 32);
  remember(remembered, std::move(key), recovered);
  return recovered.found;
}

}  // namespace docseal
