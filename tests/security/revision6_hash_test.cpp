#include "security/revision6_hash.h"

#include <gtest/gtest.h>

#include "oracle_support.h"

namespace docseal {
namespace {

using test::EncryptValues;

struct MadeFile {
  std::string userPassword;
  std::string ownerPassword;
  std::string extraOptions;
  int revision;
};

// The validation salt of /U or /O (bytes 32 to 39) and the hash stored before it (0 to 31).
std::span<const std::uint8_t, 8> validationSalt(const Bytes& entry) {
  return std::span<const std::uint8_t, 8>(entry.data() + 32, 8);
}
Bytes storedHash(const Bytes& entry) { return Bytes(entry.begin(), entry.begin() + 32); }
Bytes asVector(const std::array<std::uint8_t, 32>& hash) { return Bytes(hash.begin(), hash.end()); }

// Both password hashes of files qpdf writes at 256 bits: the user password's over the /U salt
// alone, the owner password's over the /O salt and the 48 bytes of /U (ISO 32000-2,
// Algorithms 8 and 9, which Algorithm 11 and 12 check against).
TEST(Revision6Hash, MatchesTheEntriesQpdfWrites) {
  if (!test::haveQpdf()) GTEST_SKIP() << "qpdf is not installed";
  const MadeFile files[] = {
      {"user", "owner", "", 6},
      {"", "owner", "", 6},
      {"p\xC3\xA4ssw\xC3\xB6rd",
       "\xE2\x82\xAC"
       "uro",
       "", 6},
      {"user", "owner", "--force-R5", 5},
      {"a-password-long-enough-to-need-several-aes-blocks-in-every-round-of-the-hash", "o", "", 6},
  };
  const std::string plain = test::scratchPath("plain.pdf");
  test::writeFileBytes(plain, test::fixturePdf(test::pageObjects("BT ET")));
  for (const MadeFile& file : files) {
    SCOPED_TRACE(file.userPassword + " / " + file.ownerPassword + " " + file.extraOptions);
    const std::string made = test::scratchPath("made.pdf");
    const std::string command = "qpdf --object-streams=disable --encrypt '" + file.userPassword +
                                "' '" + file.ownerPassword + "' 256 " + file.extraOptions + " -- " +
                                plain + " " + made;
    ASSERT_TRUE(test::runCommand(command).has_value()) << command;
    const std::optional<EncryptValues> values = test::readEncryptValues(test::readFileBytes(made));
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->r, file.revision);
    ASSERT_EQ(values->u.size(), 48u);
    ASSERT_EQ(values->o.size(), 48u);

    const ByteView user = asBytes(file.userPassword);
    const ByteView owner = asBytes(file.ownerPassword);
    EXPECT_EQ(asVector(revision6Hash(user, validationSalt(values->u), {}, file.revision)),
              storedHash(values->u));
    EXPECT_EQ(asVector(revision6Hash(owner, validationSalt(values->o), values->u, file.revision)),
              storedHash(values->o));
    // A wrong password, and the other revision's hash, miss.
    EXPECT_NE(
        asVector(revision6Hash(asBytes("wrong"), validationSalt(values->u), {}, file.revision)),
        storedHash(values->u));
    EXPECT_NE(asVector(revision6Hash(user, validationSalt(values->u), {}, 11 - file.revision)),
              storedHash(values->u));
  }
}

}  // namespace
}  // namespace docseal
