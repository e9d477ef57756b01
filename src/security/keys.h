#pragma once

#include <cstdint>
#include <span>

#include "security/aes.h"
#include "security/md5.h"
#include "security/random_pool.h"
#include "security/rc4.h"

namespace docseal {

using PasswordView = std::span<const std::uint8_t>;  // no terminator

// How the strings or streams of a file are ciphered (ISO 32000-1, 7.6.5, Table 25, /CFM): RC4
// under the object key (/V2, and every file of /V 1 and 2), AES-128-CBC under the object key
// (/AESV2), AES-256-CBC under the file key itself (/AESV3), or not at all (/Identity, /None).
enum class CipherMethod : std::uint8_t { rc4, aesV2, aesV3, identity };

// Which way the object cipher runs; RC4 is its own inverse, AES is not.
enum class CipherDirection : std::uint8_t { encrypt, decrypt };

// Object key digests (Algorithm 1, step (c)) made side by side for the objects after one that
// was keyed: a pass over a document keys its objects by rising number.
struct ObjectDigestsAhead {
  std::uint8_t fileKey[16];  // what they were made with: the key, its length, the generation
  std::int32_t keyLength;    // and whether AESV2's "sAlT" was added
  std::int32_t generation;
  bool salted;
  std::int32_t count;  // digests held, for objects first to first + count - 1; 0: none
  std::int32_t first;
  std::int32_t lastAsked;  // the object number of the last request
  std::uint8_t digests[kMd5Lanes][16];
};

// Key material of the Standard security handler inside each document. Owns no memory.
struct SecurityContext {
  std::int32_t objectNumber;
  std::int32_t generation;
  Rc4State objectCipher;
  std::uint8_t ownerPassword[32];  // zero-terminated when shorter than 32
  std::uint8_t userPassword[32];
  std::int32_t permissions;
  std::int32_t keyLength;  // bytes: 5 or 16 for what we write; 5 to 16 when reading revision 3
  std::uint8_t ownerEntry[32];
  std::uint8_t userEntry[32];
  std::uint8_t fileKey[32];  // keyLength bytes: 5 to 16, or 32 for revisions 5 and 6
  std::uint8_t fileId[16];
  // 2 or 3. What we write has revision 3 exactly when the key is 16 bytes; files of other
  // makers may use revision 3 with shorter keys.
  std::int32_t revision;
  // The zero-filled context ciphers everything with RC4, metadata included, as revisions 2
  // and 3 do.
  CipherMethod streamMethod;
  CipherMethod stringMethod;
  bool metadataInClear;  // /EncryptMetadata false: the metadata streams are not ciphered
  // /EFF of revision 4 and later: embedded file streams use this method, not streamMethod.
  bool separateEmbeddedFiles;
  CipherMethod embeddedFileMethod;
  CipherDirection direction;
  // Set by a pass over the objects when the random source gave no IV for an AES string or
  // stream: the pass's output must then not be used.
  bool randomFailed;
  // Where an AES protection takes its IVs from: the source that the pass over the objects
  // keeps, which makes each from its row; none (the system's source, one call per IV) when not
  // set.
  IvSource* ivSource;
  // The schedule of the AESV3 file key, where the set-up expands it once for the pass over the
  // objects (every object is keyed with the file key itself); none: each object expands it.
  const AesKeySchedule* fileKeySchedule;
  // The first /ID element of an input when it is not 16 bytes long: hashed in fileId's place,
  // as it stands (empty: fileId is used). Points into the document's table.
  std::span<const std::uint8_t> documentId;
  // Kept by objectKeyDigest, which may be asked on a context that is otherwise read only.
  mutable ObjectDigestsAhead digestsAhead;
};

// The password padding string (ISO 32000-1, 7.6.3.3, Algorithm 2 step a).
extern const std::uint8_t kPasswordPadding[32];

// The bytes of a zero-terminated password (null: empty), at most kPasswordTextLimit of them.
// Revisions 2 to 4 hash the first 32 bytes; revisions 5 and 6 convert the text first and then
// hash up to 127 bytes of UTF-8, so the whole typed text is kept here.
inline constexpr std::size_t kPasswordTextLimit = 1024;
PasswordView passwordFromText(const char* text);
// The stored password of a context field: up to its first 0 byte or all 32.
PasswordView passwordFromField(const std::uint8_t (&field)[32]);

std::int32_t anyNonZero(std::span<const std::uint8_t> bytes);
// The P value a new protection writes and hashes for the permissions given: bits 1 and 2
// cleared, bits 7, 8 and 13 to 32 set, bits 3 to 6 and 9 to 12 as given.
std::int32_t writtenPermissions(std::int32_t given);

// Whether every output carries the one fixed identifier (a build for reproducible test outputs)
// rather than one drawn from the system's random source.
#ifdef DOCSEAL_FIXED_FILE_ID
inline constexpr bool kFixedFileId = true;
#else
inline constexpr bool kFixedFileId = false;
#endif

// fileId := the identifier of a new protection: 16 bytes from the system's random source, or
// in a fixed-identifier build the MD5 digest of the fixed producer text. False when the random
// source fails; fileId is then sixteen zero bytes and the protection must not go on.
bool computeFileId(SecurityContext& context);
void computeFileKey(SecurityContext& context, PasswordView password);
void computeOwnerEntry(SecurityContext& context);
void computeUserEntryR2(SecurityContext& context);
void computeUserEntryR3(SecurityContext& context);

// On a zero-filled context. keyLength 16 gives revision 3, anything else revision 2. Draws a
// new identifier (computeFileId); 0 when there is none, the keys then left unset.
std::int32_t setupEncryptionKeys(SecurityContext& context, std::int32_t permissions,
                                 std::int32_t keyLength, PasswordView ownerPassword,
                                 PasswordView userPassword);
// The same keys for a given identifier.
void setupEncryptionKeys(SecurityContext& context, std::int32_t permissions, std::int32_t keyLength,
                         PasswordView ownerPassword, PasswordView userPassword,
                         std::span<const std::uint8_t, 16> fileId);
// ownerEntry and fileId must be set. Computes fileKey and userEntry from the user password.
void setupUserCheck(SecurityContext& context, std::int32_t permissions, std::int32_t keyLength,
                    std::int32_t revision, PasswordView ownerPassword, PasswordView userPassword);

// The user password from the owner password and O; 0 when the owner password is empty, O is
// absent (output untouched), or what O deciphers to is no password (a 0 byte before its padding).
std::int32_t recoverUserPassword(std::int32_t keyLength, std::int32_t revision,
                                 PasswordView ownerPassword, std::span<const std::uint8_t> o,
                                 std::span<std::uint8_t, 32> output);

// The digest whose first min(n + 5, 16) bytes key the object context.objectNumber and
// context.generation (Algorithm 1 of ISO 32000-1, steps (a) to (c); salted adds AESV2's
// "sAlT"). Where objects are asked by rising number, those that follow are digested with it,
// side by side, and later found in context.digestsAhead.
void objectKeyDigest(const SecurityContext& context, bool salted,
                     std::span<std::uint8_t, 16> digest);
void setupObjectKey(SecurityContext& context);
void cipherObjectData(SecurityContext& context, std::span<const std::uint8_t> input,
                      std::span<std::uint8_t> output);

// Zero-fills the context in a way the compiler cannot drop.
void wipeSecurityContext(SecurityContext& context);
void secureWipe(void* data, std::size_t size);

}  // namespace docseal
