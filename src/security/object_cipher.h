#pragma once

#include <cstdint>
#include <optional>

#include "document/bytes.h"
#include "security/aes.h"
#include "security/keys.h"

namespace docseal {

// The cipher of one object, keyed once for all its strings and its stream: each of them then
// starts from the same fresh state (ISO 32000-1, 7.6.2). Caller-owned, wiped by its destructor.
struct ObjectCipher {
  CipherMethod method = CipherMethod::identity;
  Rc4State rc4;        // the state right after the RC4 key schedule
  AesKeySchedule aes;  // the object's own schedule, where it has one
  // The schedule both AES methods run with: aes, or for AESV3 the one the pass keeps for the
  // file key (a pointer rather than a copy: every object of the pass is keyed alike).
  const AesKeySchedule* aesKey = nullptr;
  IvSource* ivSource = nullptr;  // the context's, for the IVs of AES encryption

  // The states are left unset until keyObjectCipher sets the one of its method: together they
  // are a kilobyte and a half, and a document keys a cipher for each of its objects.
  ObjectCipher() {}
  ObjectCipher(const ObjectCipher&) = delete;
  ObjectCipher& operator=(const ObjectCipher&) = delete;
  ~ObjectCipher();
};

// Keys cipher for the object context.objectNumber and context.generation (Algorithm 1 of
// ISO 32000-1, with "sAlT" for AESV2; the file key itself for AESV3, whose schedule is taken
// from context.fileKeySchedule where the pass keeps one: that schedule must then outlive
// cipher).
void keyObjectCipher(const SecurityContext& context, CipherMethod method, ObjectCipher& cipher);

// The AESV3 file key expanded once for a whole pass over the objects, when any of the
// context's methods is AESV3 and no enclosing pass keeps one: while this lives,
// context.fileKeySchedule points at it. When it goes, the schedule is wiped and the pointer
// cleared.
struct PassKeySchedule {
  SecurityContext& context;
  AesKeySchedule schedule;
  bool expanded = false;

  explicit PassKeySchedule(SecurityContext& context);
  PassKeySchedule(const PassKeySchedule&) = delete;
  PassKeySchedule& operator=(const PassKeySchedule&) = delete;
  ~PassKeySchedule();
};

// How a run of the object cipher ended.
enum class CipherOutcome : std::uint8_t {
  ok,
  damaged,   // AES data that is not an IV and whole blocks: deciphered as far as it goes
  noRandom,  // the system's random source failed: no IV, nothing written
};

// Enciphers or deciphers the bytes of one string or stream into output (replaced). RC4 and
// Identity keep the length. AES encryption writes a fresh random IV, the data and its padding
// (PKCS #7, RFC 8018, 6.1.1, as ISO 32000-1, 7.6.3.1 asks); AES decryption takes the IV from
// the first 16 bytes and strips a valid padding. On damaged AES data the result is what qpdf
// reads from it: a last partial block is completed with zero bytes, data of 16 bytes or fewer
// (only an IV) gives nothing, and a final block whose padding is not valid is kept whole.
CipherOutcome runObjectCipher(const ObjectCipher& cipher, CipherDirection direction, ByteView input,
                              Bytes& output);

// Draws a fresh IV for AES encryption from the cipher's source, as runObjectCipher does; false
// when the system's random source failed.
bool drawObjectIv(const ObjectCipher& cipher, std::span<std::uint8_t> iv);

// AES encryption of bytes[start, start + length) where the data lies in a larger buffer: the
// same output as runObjectCipher, written in place of the data (IV before it, padding after).
// Gives the new length of the data, or nothing when no IV could be drawn (bytes unchanged).
std::optional<std::size_t> encryptAesWithin(const ObjectCipher& cipher, Bytes& bytes,
                                            std::size_t start, std::size_t length);

}  // namespace docseal
