/*
 * Tests the step between passwords and the file key: writing an Encrypt dictionary, and checking
 * passwords against the values of one. In the round trip, prepareEncryption appends a dictionary
 * to an empty document, the test support's reader parses it, and the values are copied into the
 * table of a new document for prepareDecryption to judge. Corpus files of other makers join the
 * same path at the parsing step. A result of 1 means accepted, which also clears the table's
 * encrypted flag; 0 means refused, which leaves the flag as it was.
 */
#include "security/setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "docseal/docseal.h"
#include "document/bytes.h"
#include "oracle_support.h"

namespace docseal {
namespace {

// The dictionary writer uses upper-case hex digits and test::toHex lower-case ones, so expected
// entries go through here before they are compared as text. The inner cast is there because
// std::toupper is defined only for unsigned char values and EOF.
std::string upperHex(ByteView bytes) {
  std::string hex = test::toHex(bytes);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// The Encrypt-dictionary fields of a table as the reader fills them for a file.
void fillEncryptFields(XrefTable& table, const test::EncryptValues& values) {
  table.encrypted = true;
  table.encryptFilter = "Standard";
  table.encryptVersion = static_cast<std::int32_t>(values.v);
  table.encryptRevision = static_cast<std::int32_t>(values.r);
  table.encryptLengthBits = static_cast<std::int32_t>(values.lengthBits);
  // Only revision 3 takes its key length from the file, and only when it is a whole number of
  // bytes from 5 to 16. So 128 bits give 16 bytes, while 44 bits, not a multiple of 8, or 136,
  // above the range, fall back to 5. Revision 2 gets 5 bytes whatever its length field says.
  const bool revision3Length = values.r == 3 && values.lengthBits >= 40 &&
                               values.lengthBits <= 128 && values.lengthBits % 8 == 0;
  table.encryptKeyLength = revision3Length ? static_cast<std::int32_t>(values.lengthBits / 8) : 5;
  table.encryptPermissions = static_cast<std::int32_t>(values.p);
  table.encryptO = values.o;
  table.encryptU = values.u;
  table.trailerId = values.id;
}

// The values of the Encrypt dictionary that prepareEncryption appended.
test::EncryptValues valuesOfOurDictionary(const PdfDocument& document) {
  // The dictionary is taken to be the last row, so this has to run before anything else is
  // appended to the table.
  const auto& row = document.xref.entries.back();
  std::string file(asText(row.bytes));
  // The row holds a bare object. The reader also needs a trailer that points to it by number and
  // carries the file identifier, which goes into the key: without the same identifier the right
  // password would be refused.
  file += "trailer << /Encrypt " + std::to_string(row.number) + " 0 R /ID [<" +
          test::toHex(document.security.fileId) + ">] >>";
  // If the dictionary cannot be parsed, value() throws and the test fails here instead of going on
  // with empty fields.
  return test::readEncryptValues(asBytes(file)).value();
}

// Compares the appended object byte for byte, including the space after "obj" and the line ends,
// so a change of the writer's layout shows up here even if readers would still accept it.
TEST(EncryptDictionary, IsWrittenAsTheNextObjectWithTheExactLayout) {
  // Key lengths in bytes. 5 must give /Length 40 with /R 2, and 16 must give /Length 128 with /R
  // 3; /V is 2 for both.
  for (std::int32_t keyLength : {5, 16}) {
    SCOPED_TRACE(keyLength);
    SecurityContext context{};
    setupEncryptionKeys(context, -4, keyLength, asBytes("owner"), asBytes("user"));
    XrefTable table;
    // Rows 0 to 24 exist already, so the new object must become number 25, the index of its own
    // row.
    table.entries.resize(25);
    // A number left from an earlier dictionary, which appending has to replace with 25.
    table.encryptObject = 7;
    appendEncryptDictionary(context, table);

    ASSERT_EQ(table.entries.size(), 26u);
    const XrefEntry& row = table.entries.back();
    EXPECT_EQ(table.encryptObject, 25);
    EXPECT_EQ(row.number, 25);
    EXPECT_EQ(row.offset, 1);
    EXPECT_EQ(row.generation, 0);
    EXPECT_EQ(row.type, 'n');
    EXPECT_EQ(row.newOffset, 0);
    const std::string expected = std::string("25 0 obj \n<</Filter /Standard\n/V 2\n") +
                                 (keyLength == 16 ? "/Length 128\n/R 3\n" : "/Length 40\n/R 2\n") +
                                 "/P -4\n/O<" + upperHex(context.ownerEntry) + ">\n/U<" +
                                 upperHex(context.userEntry) + ">\n>>\nendobj\n";
    EXPECT_EQ(asText(row.bytes), expected);
  }
}

TEST(Setup, EncryptionThenDecryptionAcceptsTheRightPasswordsOnly) {
  // One pair of passwords and the result expected for it; nullptr stands for a password that is
  // not given.
  struct Attempt {
    const char* owner;
    const char* user;
    std::int32_t result;
  };
  // One right password in its own place is enough, whatever the other place holds: "owner" with
  // "wrong" opens the file, and so does "wrong" with "user". The result is 0 only when neither
  // place holds the right one, which includes giving none at all, as this file's user password is
  // not blank.
  const Attempt attempts[] = {{nullptr, "user", 1},  {"owner", "wrong", 1}, {"owner", nullptr, 1},
                              {"owner", "user", 1},  {"wrong", "user", 1},  {nullptr, "wrong", 0},
                              {"wrong", "wrong", 0}, {nullptr, nullptr, 0}};
  for (std::int32_t keyLength : {5, 16}) {
    PdfDocument plain;
    // The document starts without rows, so the dictionary becomes row 0. That is why encryptObject
    // is expected to be 0 below and the table to hold one entry.
    ASSERT_EQ(prepareEncryption(plain, -64, keyLength, passwordFromText("owner"),
                                passwordFromText("user")),
              1);
    EXPECT_TRUE(plain.xref.encrypted);
    EXPECT_EQ(plain.xref.encryptObject, 0);
    // Encrypting twice is refused and changes nothing.
    EXPECT_EQ(prepareEncryption(plain, -64, keyLength, {}, {}), 0);
    // Still the single row of the first call: the refused call must not append a second
    // dictionary.
    EXPECT_EQ(plain.xref.entries.size(), 1u);

    const auto values = valuesOfOurDictionary(plain);
    EXPECT_EQ(values.r, keyLength == 16 ? 3 : 2);
    for (const auto& a : attempts) {
      SCOPED_TRACE(testing::Message() << keyLength << " " << (a.owner ? a.owner : "-") << "/"
                                      << (a.user ? a.user : "-"));
      // Each attempt gets a new document, because an accepted one clears the encrypted flag and
      // stores a key, which would spoil the next attempt.
      PdfDocument document;
      fillEncryptFields(document.xref, values);
      EXPECT_EQ(prepareDecryption(document, passwordFromText(a.owner), passwordFromText(a.user)),
                a.result);
      // The flag falls only on success, so a caller can still see that a refused document is
      // encrypted.
      EXPECT_EQ(document.xref.encrypted, a.result == 0);
      if (a.result == 1) {
        // All 16 bytes are compared even for a key of 5, so the bytes behind a short key must also
        // agree between the two directions.
        EXPECT_EQ(0, std::memcmp(document.security.fileKey, plain.security.fileKey, 16));
      }
    }
  }
}

// Covers two kinds of refusal. The first list holds fields that must be rejected before the
// security context is touched. The second holds entries of unusual size, where only the result and
// the encrypted flag are checked, since set-up may already have begun.
TEST(Setup, DecryptionRefusesWhatTheHandlerCannotHonourAndChangesNothing) {
  PdfDocument source;
  ASSERT_EQ(prepareEncryption(source, -4, 16, passwordFromText("o"), {}), 1);
  const auto values = valuesOfOurDictionary(source);

  struct Case {
    const char* name;
    // Alters a table that was filled from a good dictionary. The lambdas below capture nothing, so
    // they convert to this plain function pointer.
    void (*spoil)(XrefTable&);
  };
  const Case cases[] = {
      {"not encrypted", [](XrefTable& t) { t.encrypted = false; }},
      {"no filter", [](XrefTable& t) { t.encryptFilter.clear(); }},
      {"other handler", [](XrefTable& t) { t.encryptFilter = "FooSecurity"; }},
      {"V absent", [](XrefTable& t) { t.encryptVersion = 0; }},
      {"V 3", [](XrefTable& t) { t.encryptVersion = 3; }},
      {"V 4 crypt filters", [](XrefTable& t) { t.encryptVersion = 4; }},
      {"R 1", [](XrefTable& t) { t.encryptRevision = 1; }},
      {"R 4", [](XrefTable& t) { t.encryptRevision = 4; }},
      {"R 6", [](XrefTable& t) { t.encryptRevision = 6; }},
      {"key of 4 bytes", [](XrefTable& t) { t.encryptKeyLength = 4; }},
      {"key of 17 bytes", [](XrefTable& t) { t.encryptKeyLength = 17; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfDocument document;
    fillEncryptFields(document.xref, values);
    // Emptied so that the last check of the loop can tell whether the refused call filled in an
    // identifier.
    document.xref.trailerId.clear();
    document.security.permissions = 12345;  // a sentinel: the context must stay as it was
    c.spoil(document.xref);
    // Read after spoil has run, because the first case clears the flag itself: there it must stay
    // false, and in the other cases true.
    const bool wasEncrypted = document.xref.encrypted;
    EXPECT_EQ(prepareDecryption(document, {}, {}), 0);
    EXPECT_EQ(document.xref.encrypted, wasEncrypted);
    EXPECT_EQ(document.security.permissions, 12345);
    EXPECT_TRUE(document.xref.trailerId.empty());
  }

  // Entries too short are refused after the set-up has started; an identifier of another
  // length is hashed as it stands, so one cut to 8 bytes gives another key; bytes after the
  // 32 of U are passed over, as readers pass over them.
  const std::tuple<const char*, void (*)(XrefTable&), std::int32_t> sizes[] = {
      {"identifier of 8 bytes", [](XrefTable& t) { t.trailerId.resize(8); }, 0},
      {"O of 31 bytes", [](XrefTable& t) { t.encryptO.resize(31); }, 0},
      {"U of 33 bytes", [](XrefTable& t) { t.encryptU.resize(33); }, 1},
      {"U absent", [](XrefTable& t) { t.encryptU.clear(); }, 0},
  };
  for (const auto& [name, spoil, result] : sizes) {
    SCOPED_TRACE(name);
    PdfDocument document;
    fillEncryptFields(document.xref, values);
    spoil(document.xref);
    // Both passwords are right for the source file, so the altered size alone decides the result.
    EXPECT_EQ(prepareDecryption(document, passwordFromText("o"), {}), result);
    EXPECT_EQ(document.xref.encrypted, result == 0);
  }
}

// A file with the passwords to try on it. They are written in hex because some hold bytes outside
// ASCII, which must reach the key derivation unchanged. With nullptr the check of that password is
// left out; it is not tried as a blank one.
struct CorpusFile {
  const char* path;
  const char* userHex;   // nullptr: not known
  const char* ownerHex;  // nullptr: not known
  // Rows name this only to set it to false, for files whose kind of encryption prepareDecryption
  // does not take. Even their right passwords must then give 0.
  bool honoured = true;  // false: refused whatever the password
};

// The RC4 files of the shared corpus with the passwords of its manifest.
const CorpusFile kCorpus[] = {
    {"encrypted/qpdf--qpdf__qtest__qpdf__pages-copy-encryption.pdf", "75736572", "6f776e6572"},
    // Keyed with 128 bits, but its /Length is misspelt: 40 bits fails, 128 bits opens it.
    {"outside/qpdf--qpdf__qtest__qpdf__bad-encryption-length.pdf", "", nullptr},
    {"encrypted/qpdf--qpdf__qtest__qpdf__20-pages.pdf", "75736572", "6f776e6572"},
    {"encrypted/qpdf--qpdf__qtest__qpdf__enc-R2_V1.pdf", "", nullptr},
    {"encrypted/qpdf--qpdf__qtest__qpdf__enc-R3_V2.pdf", "", nullptr},
    {"encrypted/qpdf--qpdf__qtest__qpdf__enc-R2_V1_U_view_O_master.pdf", "76696577",
     "6d6173746572"},
    {"encrypted/qpdf--qpdf__qtest__qpdf__enc-R2_V1_O_master.pdf", "", "6d6173746572"},
    {"encrypted/qpdf--qpdf__qtest__qpdf__enc-R3_V2_U_view_O_master.pdf", "76696577",
     "6d6173746572"},
    {"encrypted/qpdf--qpdf__qtest__qpdf__enc-R2_V1_U_view_O_view.pdf", "76696577", "76696577"},
    {"encrypted/"
     "sample-files--005-libreoffice-writer-password__libreoffice-writer-password.pdf",
     "6f70656e70617373776f7264", nullptr},
    {"encrypted/enc-qpdf-r2-pdf.js--test__pdfs__issue6769.pdf", "", nullptr},
    {"encrypted/enc-qpdf-r3-pdf.js--test__pdfs__issue6769.pdf", "c3a4c3b6c3bc2d75736572",
     "c3a974c3a92d6f776e657220e282ac"},
    {"encrypted/enc-pikepdf-r2-pdf.js--test__pdfs__issue6769.pdf",
     "3031323334353637383961626364656630313233343536373839414243444546",
     "6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f"},
    {"encrypted/enc-pikepdf-r3-pdf.js--test__pdfs__issue6769.pdf",
     "75757575757575757575757575757575757575757575757575757575757575757575757575757575",
     "6f776e65722d33322d62797465732d7878787878787878787878787878787878"},
    {"outside/enc-mutool-rc4-128-pdf.js--test__pdfs__issue6769.pdf", "75736572", "6f776e6572"},
    {"encrypted/enc-mutool-rc4-128-indirect-pdf.js--test__pdfs__issue6769.pdf", "75736572",
     "6f776e6572"},
    {"encrypted/enc-craft-v2r2l40-pdf.js--test__pdfs__issue6769.pdf", "", "6f776e65722d6f6e6c79"},
    {"encrypted/enc-qpdf-r2-pdf.js--test__pdfs__rotation.pdf",
     "75757575757575757575757575757575757575757575757575757575757575757575757575757575",
     "6f776e65722d33322d62797465732d7878787878787878787878787878787878"},
    {"encrypted/enc-qpdf-r3-pdf.js--test__pdfs__rotation.pdf", "017f2073706163657320616e6420ff",
     "6f776e6572"},
    {"encrypted/enc-pikepdf-r2-pdf.js--test__pdfs__rotation.pdf", "75736572", "6f776e6572"},
    {"outside/enc-mutool-rc4-40-pdf.js--test__pdfs__rotation.pdf", "73616d65", "73616d65"},
    {"encrypted/enc-mutool-rc4-40-indirect-pdf.js--test__pdfs__rotation.pdf", "73616d65",
     "73616d65"},
    {"outside/enc-mutool-rc4-128-pdf.js--test__pdfs__rotation.pdf", "", nullptr},
    {"encrypted/enc-mutool-rc4-128-indirect-pdf.js--test__pdfs__rotation.pdf", "", nullptr},
    {"encrypted/enc-qpdf-r2-sample-files--011-google-doc-document__g.pdf", "",
     "6f776e65722d6f6e6c79"},
    {"encrypted/enc-qpdf-r3-sample-files--011-google-doc-document__g.pdf", "73616d65", "73616d65"},
    {"encrypted/enc-pikepdf-r3-sample-files--011-google-doc-document__g.pdf", "e4f6fc2d75736572",
     "e974e92d6f776e657220a0"},
    {"outside/enc-mutool-rc4-40-sample-files--011-google-doc-document__g.pdf",
     "3031323334353637383961626364656630313233343536373839414243444546",
     "6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f"},
    {"encrypted/enc-craft-v2r2l40-sample-files--011-google-doc-document__g.pdf",
     "017f2073706163657320616e6420ff", "6f776e6572"},
    {"encrypted/enc-qpdf-r2-pdf.js--test__pdfs__issue3584.pdf", "017f2073706163657320616e6420ff",
     "6f776e6572"},
    {"encrypted/enc-qpdf-r3-pdf.js--test__pdfs__issue3584.pdf", "75736572", "6f776e6572"},
    {"encrypted/enc-pikepdf-r2-pdf.js--test__pdfs__issue3584.pdf", "", "6f776e65722d6f6e6c79"},
    {"outside/enc-mutool-rc4-128-pdf.js--test__pdfs__issue3584.pdf", "e4f6fc2d75736572",
     "e974e92d6f776e657220a0"},
    {"encrypted/enc-qpdf-r2-qpdf--qpdf__qtest__qpdf__fax-decode-parm.pdf",
     "3031323334353637383961626364656630313233343536373839414243444546",
     "6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f"},
    {"encrypted/enc-pikepdf-r3-qpdf--qpdf__qtest__qpdf__fax-decode-parm.pdf", "75736572",
     "6f776e6572"},
    {"encrypted/enc-mutool-rc4-128-indirect-qpdf--qpdf__qtest__qpdf__fax-decode-parm.pdf",
     "73616d65", "73616d65"},
    {"encrypted/enc-craft-v2r2l40-qpdf--qpdf__qtest__qpdf__fax-decode-parm.pdf", "", nullptr},
    {"encrypted/enc-craft-empty-id.pdf", "75736572", "6f776e6572"},
    // The identifier of 8 bytes is hashed as it stands, as other readers hash it.
    {"outside/enc-craft-id8.pdf", "75736572", "6f776e6572"},
    {"outside/qpdf--qpdf__qtest__qpdf__V4-clearmeta.pdf", "", nullptr, false},
    {"outside/aes128-r4-header-1.5.pdf", "75736572", "6f776e6572", false},
};

TEST(SetupOnCorpus, FilesOfOtherMakersOpenWithEachPasswordAndNoOther) {
  const std::string corpus = test::sharedDir() + "/corpus/";
  // The corpus lies outside the test sources, so a machine without it skips the test. Once the
  // folder exists, a listed file that reads as empty is a failure.
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  for (const auto& file : kCorpus) {
    SCOPED_TRACE(file.path);
    const Bytes bytes = test::readFileBytes(corpus + file.path);
    ASSERT_FALSE(bytes.empty());
    const auto values = test::readEncryptValues(bytes);
    ASSERT_TRUE(values);
    // Builds a new document for each call, so no attempt sees the key or the cleared flag of the
    // one before. A nullptr becomes an empty password.
    const auto decrypt = [&](const char* ownerHex, const char* userHex) {
      PdfDocument document;
      fillEncryptFields(document.xref, *values);
      const Bytes owner = ownerHex ? test::fromHex(ownerHex) : Bytes{};
      const Bytes user = userHex ? test::fromHex(userHex) : Bytes{};
      return prepareDecryption(document, owner, user);
    };
    const std::int32_t open = file.honoured ? 1 : 0;
    if (file.userHex) {
      EXPECT_EQ(decrypt(nullptr, file.userHex), open) << "user password";
    }
    if (file.ownerHex) {
      // A wrong user password is given on purpose. Leaving it out would pass empty bytes, and a
      // file with a blank user password would then open through that, hiding a fault in the
      // owner's path.
      EXPECT_EQ(decrypt(file.ownerHex, "626164" /* "bad" */), open) << "owner password";
    }
    // Two wrong passwords must fail for every file, honoured or not. This guards against a check
    // that accepts anything.
    EXPECT_EQ(decrypt("77726f6e67", "77726f6e67" /* "wrong" */), 0);
  }
}

TEST(Library, NullPathsAreRefused) {
  EXPECT_EQ(lumvexIsValidPDFFile(nullptr), 0);
  EXPECT_EQ(lumvexIsPDFEncrypted(nullptr), 0);
}

}  // namespace
}  // namespace docseal
