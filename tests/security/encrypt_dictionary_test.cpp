/*
 * Checks how an encryption dictionary given as PDF text becomes settings: cipher methods for
 * streams and strings, key length in bytes, the metadata flag, permissions and the password
 * entries. A table pairs dictionary texts with the expected result, where an empty optional means
 * that the dictionary is refused. A second test feeds a whole indirect object and checks that the
 * string entries come out as decoded bytes.
 */
#include "security/encrypt_dictionary.h"

#include <gtest/gtest.h>

#include <string>

namespace docseal {
namespace {

// Stops right after the slash so that a method name can follow. It leaves two dictionaries open,
// /CF and /StdCF, which the text added after it must close.
constexpr std::string_view kStdCf = "/CF << /StdCF << /AuthEvent /DocOpen /CFM /";

// The defaults describe 40-bit RC4 with metadata encrypted. In refused rows they are just filler,
// as the loop moves on before comparing them.
struct Case {
  std::string text;
  bool honoured;
  CipherMethod streams = CipherMethod::rc4;
  CipherMethod strings = CipherMethod::rc4;
  std::int32_t keyLength = 5;
  bool encryptMetadata = true;
};

// Puts rest at the top level, after both crypt filter dictionaries are closed, so a /Length given
// there belongs to the encryption dictionary while the 16 stays inside the filter.
std::string withFilters(std::string_view method, std::string_view rest) {
  return "<< /Filter /Standard " + std::string(kStdCf) + std::string(method) +
         " /Length 16 >> >> /StmF /StdCF /StrF /StdCF " + std::string(rest) + " >>";
}

TEST(EncryptSettings, HandlersVersionsRevisionsAndCryptFilters) {
  using enum CipherMethod;
  // Expected lengths are bytes: /Length 56 gives 7, while revision 2 stays at 5 even with /Length
  // 128. Version 4 gives 16 and version 5 gives 32, also where both methods are /Identity. A
  // filter name that /CF lacks is refused, even when just /EFF uses it.
  const Case cases[] = {
      {"<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>", true, rc4, rc4, 5},
      // No /Length: 40 bits; revision 3 may use 40 to 128 bits in steps of 8.
      {"<< /Filter /Standard /V 2 /R 3 /P -4 >>", true, rc4, rc4, 5},
      {"<< /Filter /Standard /V 2 /R 3 /Length 56 >>", true, rc4, rc4, 7},
      {"<< /Filter /Standard /V 2 /R 2 /Length 128 >>", true, rc4, rc4, 5},
      // The /Length inside /CF is the crypt filter's, not the dictionary's.
      {withFilters("AESV2", "/V 4 /R 4"), true, aesV2, aesV2, 16},
      {withFilters("V2", "/V 4 /R 4 /Length 128"), true, rc4, rc4, 16},
      {withFilters("AESV2", "/V 4 /R 4 /EncryptMetadata false"), true, aesV2, aesV2, 16, false},
      {"<< /Filter /Standard /V 4 /R 4 " + std::string(kStdCf) +
           "AESV2 >> >> /StmF /StdCF /StrF /Identity >>",
       true, aesV2, identity, 16},
      {"<< /Filter /Standard /V 4 /R 4 /StmF /Identity /StrF /Identity >>", true, identity,
       identity, 16},
      {withFilters("AESV3", "/V 5 /R 6"), true, aesV3, aesV3, 32},
      {withFilters("AESV3", "/V 5 /R 5"), true, aesV3, aesV3, 32},
      // Refused: other handlers, public-key handlers, undefined versions, revisions and
      // methods, and a method the version does not define.
      {"<< /Filter /FooSecurity /V 2 /R 3 >>", false},
      {"<< /Filter /Standard /SubFilter /adbe.pkcs7.s5 /V 4 /R 4 >>", false},
      {"<< /Filter /Adobe.PubSec /SubFilter /adbe.pkcs7.s5 /V 4 >>", false},
      {"<< /Filter /Standard /V 3 /R 3 >>", false},
      {"<< /Filter /Standard /V 2 /R 4 >>", false},
      {"<< /Filter /Standard /V 5 /R 7 >>", false},
      {"<< /V 2 /R 3 >>", false},
      {withFilters("ROT13", "/V 4 /R 4"), false},
      {withFilters("AESV3", "/V 4 /R 4"), false},
      {withFilters("AESV2", "/V 5 /R 6"), false},
      {withFilters("AESV3", "/V 5 /R 6 /EFF /Missing"), false},
      {"<< /Filter /Standard /V 4 /R 4 /StmF /Missing /StrF /Identity >>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto settings = readEncryptSettings(asBytes(c.text));
    // ASSERT ends the whole test on a mismatch, so later rows do not run; a row refused as
    // expected passes here and is skipped by the next line.
    ASSERT_EQ(settings.has_value(), c.honoured);
    if (!settings) continue;
    EXPECT_EQ(settings->streamMethod, c.streams);
    EXPECT_EQ(settings->stringMethod, c.strings);
    EXPECT_EQ(settings->keyLength, c.keyLength);
    EXPECT_EQ(settings->encryptMetadata, c.encryptMetadata);
  }
}

TEST(EncryptSettings, EntriesAreDecodedFromEitherStringForm) {
  // substr(21) drops the leading "<< /Filter /Standard " of withFilters, which this text has
  // already written; its closing brackets then end the outer dictionary.
  const auto settings = readEncryptSettings(
      asBytes("7 0 obj\n<< /Filter /Standard /V 5 /R 6 /Length 256 /P -1028 /O (a\\)b) /OE <6162> "
              "/U <41 42 43> /UE (\\101) /Perms <00FF> " +
              withFilters("AESV3", "").substr(21) + "\nendobj"));
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->permissions, -1028);
  // The escaped parenthesis is part of the string and does not end it. Below, spaces between hex
  // digits are ignored and the octal escape \101 gives 65, the letter A.
  EXPECT_EQ(settings->o, (Bytes{'a', ')', 'b'}));
  EXPECT_EQ(settings->oe, (Bytes{'a', 'b'}));
  EXPECT_EQ(settings->u, (Bytes{'A', 'B', 'C'}));
  EXPECT_EQ(settings->ue, (Bytes{'A'}));
  EXPECT_EQ(settings->perms, (Bytes{0x00, 0xFF}));
}

}  // namespace
}  // namespace docseal
