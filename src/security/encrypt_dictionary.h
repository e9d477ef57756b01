#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "document/bytes.h"
#include "security/keys.h"

namespace docseal {

// What the Encrypt dictionary of an input says, as the Standard security handler reads it
// (ISO 32000-1, 7.6.1 and 7.6.3; ISO 32000-2, 7.6.4 for /V 5).
struct EncryptSettings {
  std::string filter;          // /Filter without its slash
  bool hasSubFilter = false;   // a /SubFilter (public-key handlers carry one)
  std::int32_t version = 0;    // /V, 0 when absent
  std::int32_t revision = 0;   // /R
  std::int32_t keyLength = 5;  // file key bytes: 5 to 16 for RC4 and AESV2, 32 for AESV3
  bool lengthAbsent = false;   // no /Length: 40 bits by the standard, 128 by some writers
  std::int32_t permissions = 0;
  Bytes o, u, oe, ue, perms;
  CipherMethod streamMethod = CipherMethod::rc4;
  CipherMethod stringMethod = CipherMethod::rc4;
  bool encryptMetadata = true;
  // /EFF: the method of embedded file streams, when the dictionary names one.
  std::optional<CipherMethod> embeddedFileMethod;
};

// The value of key in the dictionary that opens text (a direct "<< ... >>" or an indirect
// object holding one), as the bytes of its token(s); none when the dictionary has no such key
// at its own level (keys of nested dictionaries do not count).
std::optional<ByteView> entryValue(ByteView text, std::string_view key);

// The settings of an Encrypt dictionary's text; none when it uses something the Standard
// handler does not define: another handler, a public-key handler, an undefined /V or /R, or
// a crypt filter method other than None, V2, AESV2 and AESV3.
std::optional<EncryptSettings> readEncryptSettings(ByteView text);

}  // namespace docseal
