// The entries of a new AES-256 protection (revision 6): each password opens them as ISO 32000-2
// Algorithms 11 and 12 check them, /UE and /OE give back the file key, /Perms seals P, and qpdf
// and poppler accept a file that carries them.
#include "security/aes_protection.h"

#include <gtest/gtest.h>

#include <string>

#include "document/bytes.h"
#include "oracle_support.h"
#include "security/aes.h"
#include "security/revision6_hash.h"

namespace docseal {
namespace {

using Key = std::array<std::uint8_t, 32>;

// An entry is a 32-byte hash, a validation salt at 32 and a key salt at 40, eight bytes each. The
// span points into the entry and must not outlive it.
std::span<const std::uint8_t, 8> salt(const std::array<std::uint8_t, 48>& entry, std::size_t at) {
  return std::span<const std::uint8_t, 8>(entry.data() + at, 8);
}

// Algorithm 11 (user) or 12 (owner, over /U): the file key the password unseals, or none when
// the password's hash is not the entry's.
std::optional<Key> openWith(const Revision6Entries& entries, std::string_view password,
                            bool owner) {
  const auto& entry = owner ? entries.ownerEntry : entries.userEntry;
  const auto& sealed = owner ? entries.ownerKeyEntry : entries.userKeyEntry;
  // The owner's hashes also take in the 48 bytes of /U, which ties the owner entry to this user
  // entry. For the user this part is empty.
  const std::span<const std::uint8_t> userKey =
      owner ? std::span<const std::uint8_t>(entries.userEntry) : std::span<const std::uint8_t>();
  const auto check = revision6Hash(asBytes(password), salt(entry, 32), userKey, 6);
  // Compares the 32 bytes of the hash with the start of the entry; the salts behind them are left
  // out.
  if (!std::equal(check.begin(), check.end(), entry.begin())) return std::nullopt;
  // The same password with the other salt gives the key that unseals the file key, so the hash
  // stored in the entry does not reveal it.
  const auto key = revision6Hash(asBytes(password), salt(entry, 40), userKey, 6);
  AesKeySchedule schedule;
  aesExpandKey(schedule, key);
  // The format prescribes a zero vector and no padding here: the sealed key is exactly two AES
  // blocks, 32 bytes in and 32 out.
  std::array<std::uint8_t, 16> iv{};
  Key fileKey;
  aesCbcDecrypt(schedule, iv, sealed, fileKey);
  return fileKey;
}

// A failure is recorded without ending the test. The default for p matches the -4 that is passed
// to revision6EncryptDictionary below.
Revision6Entries made(std::string_view owner, std::string_view user, std::int32_t p = -4) {
  Revision6Entries entries;
  EXPECT_TRUE(makeRevision6Entries(entries, asBytes(owner), asBytes(user), p));
  return entries;
}

TEST(Revision6Entries, EachPasswordUnsealsTheFileKeyAndNoOtherDoes) {
  const Revision6Entries entries = made("owner", "user");
  // An optional is compared with a key, so an empty result fails the check as well as a wrong key.
  EXPECT_EQ(openWith(entries, "user", false), entries.fileKey);
  EXPECT_EQ(openWith(entries, "owner", true), entries.fileKey);
  EXPECT_FALSE(openWith(entries, "owner", false));
  EXPECT_FALSE(openWith(entries, "user", true));
  EXPECT_FALSE(openWith(entries, "", false));
}

TEST(Revision6Entries, PermsSealsPWithTheMetadataFlag) {
  const Revision6Entries entries = made("owner", "user", -3904);
  AesKeySchedule schedule;
  aesExpandKey(schedule, entries.fileKey);
  std::array<std::uint8_t, 16> block;
  // /Perms is a single block decrypted with the file key itself, without chaining or a vector.
  aesDecryptBlock(schedule, entries.permsEntry, block);
  // -3904 is 0xFFFFF0C0, low byte first, then four bytes of 0xFF, "T" and "adb".
  const std::uint8_t expected[12] = {0xC0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 'T',  'a',  'd',  'b'};
  // Only 12 of the 16 bytes are compared, because the format fills the last four with random data.
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), block.begin()));
}

TEST(Revision6Entries, EveryProtectionDrawsItsOwnKeyAndSalts) {
  const Revision6Entries a = made("owner", "user");
  // Both calls get the same passwords, so differences can come only from the random keys and
  // salts.
  const Revision6Entries b = made("owner", "user");
  EXPECT_NE(a.fileKey, b.fileKey);
  EXPECT_NE(a.userEntry, b.userEntry);
  EXPECT_NE(a.ownerEntry, b.ownerEntry);
  // The four salts of one protection differ from one another too.
  EXPECT_FALSE(std::equal(a.userEntry.begin() + 32, a.userEntry.end(), a.ownerEntry.begin() + 32));
}

TEST(Revision6Entries, AnEmptyOwnerPasswordIsTheUsersAndOnlyTheFirst127BytesCount) {
  const Revision6Entries entries = made("", "user");
  EXPECT_EQ(openWith(entries, "user", true), entries.fileKey);
  // The empty password itself must not open the owner entry, or anyone could open the file as its
  // owner.
  EXPECT_FALSE(openWith(entries, "", true));

  const std::string long127(127, 'p');
  // The two passwords differ only after byte 127, yet both must open with the 127 common bytes.
  // The 126-byte check below shows that the last of these still counts.
  const Revision6Entries longer = made(long127 + "ignored", long127 + "also ignored");
  EXPECT_EQ(openWith(longer, long127, false), longer.fileKey);
  EXPECT_EQ(openWith(longer, long127, true), longer.fileKey);
  EXPECT_FALSE(openWith(longer, long127.substr(0, 126), false));
}

// A file whose objects hold no strings and no streams, so that only the password entries are
// put to the test.
std::string fileWith(const Revision6Entries& entries) {
  std::string dictionary = revision6EncryptDictionary(entries, -4, 3);
  // The dictionary arrives as a whole object with its "3 0 obj" and "endobj" lines. Only the part
  // from the first "<<" to the last ">>" is kept, as fixturePdf takes bare object bodies. It comes
  // third in the list to match /Encrypt 3 0 R.
  const std::size_t start = dictionary.find("<<");
  dictionary = dictionary.substr(start, dictionary.rfind(">>") + 2 - start);
  std::string pdf = test::fixturePdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", dictionary,
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"},
      "/Encrypt 3 0 R /ID [<00112233445566778899AABBCCDDEEFF><00112233445566778899AABBCCDDEEFF>]");
  // Both headers are 8 bytes long, so the offsets in the cross-reference table stay right.
  pdf.replace(0, 8, "%PDF-2.0");
  return pdf;
}

TEST(Revision6Entries, DictionaryIsTheLayoutOfVersionFive) {
  const Revision6Entries entries = made("owner", "user");
  const std::string text = revision6EncryptDictionary(entries, -4, 25);
  const std::string expected =
      "25 0 obj \n<</Filter /Standard\n/V 5\n/R 6\n/Length 256\n"
      "/CF <</StdCF <</AuthEvent /DocOpen /CFM /AESV3 /Length 32>>>>\n"
      "/StmF /StdCF\n/StrF /StdCF\n/P -4\n/O<";
  // Only the fixed beginning can be compared exactly; what follows "/O<" depends on random salts.
  // For the later entries the test looks for their names.
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_NE(text.find("\n/U<"), std::string::npos);
  EXPECT_NE(text.find("\n/OE<"), std::string::npos);
  EXPECT_NE(text.find("\n/UE<"), std::string::npos);
  EXPECT_NE(text.find("\n/Perms<"), std::string::npos);
  EXPECT_TRUE(text.ends_with(">\n>>\nendobj\n"));
}

TEST(Revision6Entries, QpdfAndPopplerOpenThemWithEachPassword) {
  if (!test::haveQpdf()) GTEST_SKIP() << "qpdf is absent";
  const std::string path = test::scratchPath("r6.pdf");
  test::writeFileBytes(path, fileWith(made("owner", "user")));
  for (const char* password : {"user", "owner"}) {
    SCOPED_TRACE(password);
    // qpdf gets the password without a role, so the same option serves the user and the owner
    // password.
    const std::string with = std::string(" --password=") + password + " ";
    EXPECT_TRUE(test::runCommand("qpdf" + with + "--check " + path));
    const auto shown = test::runCommand("qpdf" + with + "--show-encryption " + path);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->find("R = 6"), std::string::npos) << *shown;
    EXPECT_NE(shown->find("stream encryption method: AESv3"), std::string::npos) << *shown;
    EXPECT_NE(shown->find("string encryption method: AESv3"), std::string::npos) << *shown;
    EXPECT_NE(shown->find("P = -4"), std::string::npos) << *shown;
  }
  EXPECT_FALSE(test::runCommand("qpdf --password=wrong --check " + path));
  // Comes after the qpdf checks, so these have run even where pdfinfo is absent.
  if (std::system("pdfinfo -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "pdfinfo is absent";
  // pdfinfo takes the user and owner passwords through separate options, so each role is tested on
  // its own.
  EXPECT_TRUE(test::runCommand("pdfinfo -upw user " + path));
  EXPECT_TRUE(test::runCommand("pdfinfo -opw owner " + path));
  EXPECT_FALSE(test::runCommand("pdfinfo -upw wrong " + path));
}

}  // namespace
}  // namespace docseal
