/*
 * Checks the key derivation of PDF password security, first against qpdf and then on its own. One
 * test derives O, U and keys for files that qpdf encrypted; another has qpdf open files keyed
 * here; both are skipped when qpdf is not on PATH. The remaining tests pin down permissions,
 * revisions, password padding, object keys and wiping. A SecurityContext carries the state between
 * calls, and order matters: O goes in before the file key and U are computed, because the file key
 * hashes O, and the object key is set up before data is ciphered.
 */
#include "security/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "document/bytes.h"
#include "oracle_support.h"
#include "security/md5.h"

namespace docseal {
namespace {

// Holds escaped parentheses and bytes outside ASCII, so the content must survive as raw bytes. Its
// size is also used to pick out the stream again, which works because RC4 does not change the
// length.
constexpr std::string_view kContent =
    "BT /F1 12 Tf 72 712 Td (upstream \\(text\\) and stream) Tj ET\n% binary \x01\xff\x80 end";

// A context whose passwords, identifier, permissions, key length and revision are those of a
// file, with O set to the file's value.
SecurityContext contextFor(const test::EncryptValues& values, std::int32_t keyLength,
                           ByteView owner, ByteView user) {
  SecurityContext context{};
  // The context starts zeroed, so an identifier or O shorter than its field is followed by zeros,
  // and a longer one is cut to the field.
  std::copy_n(values.id.begin(), std::min<std::size_t>(values.id.size(), 16), context.fileId);
  std::copy_n(values.o.begin(), std::min<std::size_t>(values.o.size(), 32), context.ownerEntry);
  // Has to come after the two copies, because the file key behind U hashes both the identifier and
  // O.
  setupUserCheck(context, static_cast<std::int32_t>(values.p), keyLength,
                 static_cast<std::int32_t>(values.r), owner, user);
  return context;
}

// RC4 is its own inverse, so the call that ciphers data also deciphers it. The number and
// generation must be set before setupObjectKey, which mixes them into the key.
Bytes decipher(SecurityContext& context, const test::StreamData& stream) {
  context.objectNumber = stream.number;
  context.generation = stream.generation;
  setupObjectKey(context);
  Bytes plain(stream.data.size());
  cipherObjectData(context, stream.data, plain);
  return plain;
}

// Passwords are hex so that bytes outside ASCII reach qpdf unchanged through its hex-bytes mode.
// With 40 bits the file is revision 2, with 128 bits revision 3.
struct QpdfCase {
  const char* name;
  std::string_view userHex;
  std::string_view ownerHex;
  int bits;
  const char* options;  // qpdf permission options inside --encrypt ... --
};

// Covers, for both revisions, empty passwords on either side, long ones and non-ASCII ones. The
// permission options vary as well, because P is hashed into the file key and a misread value would
// show up in U.
const QpdfCase kQpdfCases[] = {
    {"r2-plain", "75736572", "6f776e6572", 40, ""},
    {"r2-empty-user", "", "6f776e6572", 40, "--print=n --modify=n"},
    {"r2-empty-owner", "75736572", "", 40, "--extract=n"},
    {"r2-32-bytes", "3031323334353637383961626364656630313233343536373839414243444546",
     "6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f6f", 40,
     "--annotate=n"},
    {"r2-non-ascii", "c3a4c3b6c3bc2d75736572", "c3a974c3a92d6f776e657220e282ac", 40, ""},
    {"r3-plain", "75736572", "6f776e6572", 128, ""},
    {"r3-empty-user", "", "6f776e6572", 128, "--print=low --modify=form"},
    {"r3-empty-owner", "75736572", "", 128, "--assemble=n"},
    {"r3-40-bytes",
     "75757575757575757575757575757575757575757575757575757575757575757575757575757575",
     "6f776e65722d33322d62797465732d7878787878787878787878787878787878", 128, "--extract=n"},
    {"r3-non-ascii", "017f2073706163657320616e6420ff", "e974e92d6f776e657220a0", 128,
     "--print=none"},
};

// The quotes keep an empty password as an argument of its own on the command line. Hex digits need
// no escaping.
std::string quoted(std::string_view hex) {
  std::string text = "'";
  text.append(hex);
  text += '\'';
  return text;
}

TEST(KeysAgainstQpdf, EntriesKeysAndRecoveryMatchFilesQpdfWrote) {
  if (!test::haveQpdf()) GTEST_SKIP() << "qpdf is not on PATH";
  const std::string plainPath = test::scratchPath("plain.pdf");
  test::writeFileBytes(plainPath, test::fixturePdf(test::pageObjects(kContent)));
  for (const auto& c : kQpdfCases) {
    SCOPED_TRACE(c.name);
    const std::string encrypted = test::scratchPath(std::string(c.name) + ".pdf");
    const std::string decrypted = test::scratchPath(std::string(c.name) + "-decrypted.pdf");
    // Without --use-aes=n a 128-bit file could use AES; RC4 is what gives the revision 3 expected
    // below.
    const std::string lengthArgs = c.bits == 40 ? "40" : "128 --use-aes=n";
    // Object streams and compression are turned off so that the page content stays a plain stream
    // of its original length, which firstStream is given to find it.
    ASSERT_TRUE(test::runCommand(
        "qpdf --allow-weak-crypto --password-mode=hex-bytes --object-streams=disable "
        "--compress-streams=n --encrypt " +
        quoted(c.userHex) + " " + quoted(c.ownerHex) + " " + lengthArgs + " " + c.options + " -- " +
        plainPath + " " + encrypted));
    const Bytes file = test::readFileBytes(encrypted);
    const auto values = test::readEncryptValues(file);
    ASSERT_TRUE(values);
    // The sizes are settled before use: the U comparison below takes a view of up to 32 bytes, and
    // the recovery needs a full O.
    ASSERT_EQ(values->o.size(), 32u);
    ASSERT_EQ(values->u.size(), 32u);
    ASSERT_EQ(values->id.size(), 16u);
    const std::int32_t keyLength = c.bits / 8;
    EXPECT_EQ(values->r, c.bits == 40 ? 2 : 3);

    const Bytes user = test::fromHex(c.userHex);
    const Bytes owner = test::fromHex(c.ownerHex);
    // U is checked with the file's own O in the context, so a fault in deriving O cannot show up
    // here as a wrong U.
    SecurityContext context = contextFor(*values, keyLength, owner, user);
    // U: all 32 bytes under revision 2; the first 16 under revision 3, the rest being padding.
    const std::size_t uBytes = c.bits == 40 ? 32 : 16;
    EXPECT_EQ(test::toHex({context.userEntry, uBytes}),
              test::toHex(ByteView(values->u).first(uBytes)));
    // Overwrites the O copied from the file, so the next comparison tests the derivation and not
    // the copy.
    computeOwnerEntry(context);
    EXPECT_EQ(test::toHex(context.ownerEntry), test::toHex(values->o));

    // An empty owner password is skipped because recoverUserPassword returns 0 for it, as a later
    // test checks.
    if (!owner.empty()) {
      std::uint8_t recovered[32];
      ASSERT_EQ(recoverUserPassword(keyLength, static_cast<std::int32_t>(values->r), owner,
                                    values->o, recovered),
                1);
      // Passwords count for 32 bytes at most, so no more than that can come back out of O.
      const ByteView expected = ByteView(user).first(std::min<std::size_t>(user.size(), 32));
      EXPECT_EQ(test::toHex(passwordFromField(recovered)), test::toHex(expected));
    }

    // The per-object key: qpdf's ciphered page content, deciphered with our key for its
    // object number and generation, equals what qpdf's own decryption gives.
    const auto stream = test::firstStream(file, kContent.size());
    ASSERT_TRUE(stream);
    ASSERT_TRUE(test::runCommand("qpdf --password-mode=hex-bytes --password=" + quoted(c.userHex) +
                                 " --decrypt --stream-data=preserve " +
                                 "--object-streams=disable " + encrypted + " " + decrypted));
    const auto qpdfPlain = test::firstStream(test::readFileBytes(decrypted), kContent.size());
    ASSERT_TRUE(qpdfPlain);
    // Ties qpdf's output to the known content first, so the comparison below is not just two
    // results agreeing with each other.
    EXPECT_EQ(asText(qpdfPlain->data), kContent);
    EXPECT_EQ(asText(decipher(context, *stream)), asText(qpdfPlain->data));
    std::remove(encrypted.c_str());
    std::remove(decrypted.c_str());
  }
  std::remove(plainPath.c_str());
}

// Writes bytes as a PDF hex string, the form in which O, U and the identifier go into the file.
std::string hexString(ByteView bytes) {
  std::string text = "<";
  text += test::toHex(bytes);
  text += '>';
  return text;
}

// qpdf writes revision 3 only with 128-bit keys, but reads any key of 40 to 128 bits. A file keyed
// by us with a shorter revision-3 key must open in qpdf with each password and decrypt to the
// plaintext: proof of the file key, O, U and object key with n-byte keys.
TEST(KeysAgainstQpdf, RevisionThreeWithShorterKeysOpensInQpdf) {
  if (!test::haveQpdf()) GTEST_SKIP() << "qpdf is not on PATH";
  // In the PDF standard an object key has n + 5 bytes, at most 16. Lengths 5, 7 and 10 give 10, 12
  // and 15, while 15 and 16 both reach the limit.
  for (std::int32_t keyLength : {5, 7, 10, 15, 16}) {
    SCOPED_TRACE(keyLength);
    // The fields are filled by hand because setupEncryptionKeys makes just 5-byte revision 2 and
    // 16-byte revision 3 keys. The value in permissions must match the /P written below, since the
    // file key hashes it.
    SecurityContext context{};
    context.keyLength = keyLength;
    context.revision = 3;
    context.permissions = -44;
    // Copies no terminator: the rest of each field is already zero, and that marks the end of the
    // password.
    std::memcpy(context.ownerPassword, "owner", 5);
    std::memcpy(context.userPassword, "user", 4);
    // Gives 0xA0, 0xA3 and so on up to 0xCD. An identifier of zeros would be left out of the hash,
    // and the test would then miss how it is used.
    for (int i = 0; i < 16; ++i) context.fileId[i] = static_cast<std::uint8_t>(0xA0 + i * 3);
    // O comes first because U depends on the file key, which hashes O. In the other order U would
    // be built over a zeroed O and would not fit the file.
    computeOwnerEntry(context);
    computeUserEntryR3(context);

    // Must be the number that the content stream has in the file, or qpdf would derive another
    // object key. The dictionary pushed after the page objects becomes object 5, the one /Encrypt
    // refers to.
    context.objectNumber = 4;
    context.generation = 0;
    setupObjectKey(context);
    std::string ciphered(kContent);
    std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(ciphered.data()),
                                  ciphered.size());
    // Source and target are the same span, so the text is ciphered in place.
    cipherObjectData(context, bytes, bytes);

    auto objects = test::pageObjects(ciphered);
    // /Length is in bits, so a 7-byte key is written as 56.
    objects.push_back("<< /Filter /Standard /V 2 /R 3 /Length " + std::to_string(keyLength * 8) +
                      " /P -44 /O " + hexString(context.ownerEntry) + " /U " +
                      hexString(context.userEntry) + " >>");
    const std::string id = hexString(context.fileId);
    const std::string path = test::scratchPath(std::to_string(keyLength) + ".pdf");
    const std::string decrypted = test::scratchPath(std::to_string(keyLength) + "-plain.pdf");
    test::writeFileBytes(path, test::fixturePdf(objects, "/Encrypt 5 0 R /ID [" + id + id + "]"));

    const auto asUser = test::runCommand("qpdf --show-encryption --password=user " + path);
    ASSERT_TRUE(asUser);
    EXPECT_NE(asUser->find("Supplied password is user password"), std::string::npos) << *asUser;
    const auto asOwner = test::runCommand("qpdf --show-encryption --password=owner " + path);
    ASSERT_TRUE(asOwner);
    EXPECT_NE(asOwner->find("Supplied password is owner password"), std::string::npos) << *asOwner;
    // qpdf deciphers the user password out of O with the owner password, which shows that O holds
    // it in the standard form.
    EXPECT_NE(asOwner->find("User password = user"), std::string::npos) << *asOwner;

    ASSERT_TRUE(test::runCommand("qpdf --password=owner --decrypt --stream-data=preserve " + path +
                                 " " + decrypted));
    const auto plain = test::firstStream(test::readFileBytes(decrypted), kContent.size());
    ASSERT_TRUE(plain);
    EXPECT_EQ(asText(plain->data), kContent);

    // The same recovery with our own code, where the password comes back without its padding.
    std::uint8_t recovered[32];
    ASSERT_EQ(recoverUserPassword(keyLength, 3, asBytes("owner"), context.ownerEntry, recovered),
              1);
    EXPECT_EQ(asText(passwordFromField(recovered)), "user");
    std::remove(path.c_str());
    std::remove(decrypted.c_str());
  }
}

TEST(Keys, PermissionsKeepOnlyTheCallersBitsThreeToSixAndNineToTwelve) {
  // Each stored value equals (given & 0xF3C) | 0xFFFFF0C0: the caller's eight bits are kept, bits
  // 7, 8 and 13 to 32 are set, and bits 1 and 2 are clear. For 0xA24 all the bits given are kept,
  // and adding the fixed ones gives 0xFFFFFAE4, or -1308.
  struct Case {
    std::uint32_t given;
    std::int32_t stored;
  };
  const Case cases[] = {{0, -3904},               // 0xFFFFF0C0
                        {0xFFFFFFC0u, -64},       // the exported function's value for 0
                        {60u | 0xFFFFFFC0u, -4},  // all four caller bits
                        {0xFFFFFFFFu, -4},        // bits 1 and 2 are cleared
                        {0x00000A24u, -1308}};    // bits 3-6 and 9-12 kept: 0xFFFFFAE4
  for (const auto& c : cases) {
    SecurityContext context{};
    setupEncryptionKeys(context, static_cast<std::int32_t>(c.given), 5, {}, {});
    EXPECT_EQ(context.permissions, c.stored) << c.given;
  }
}

TEST(Keys, WhatWeWriteIsRevisionTwoFortyOrRevisionThreeOneTwentyEight) {
  // The first number is a key length in bytes. Just 16 leads to revision 3; 7, 0 and 40 all end up
  // as revision 2 with a 5-byte key, so 40 is not read as a count of bits.
  const std::pair<std::int32_t, std::int32_t> cases[] = {{16, 3}, {5, 2}, {7, 2}, {0, 2}, {40, 2}};
  for (const auto& [given, revision] : cases) {
    SecurityContext context{};
    setupEncryptionKeys(context, 0, given, asBytes("o"), asBytes("u"));
    EXPECT_EQ(context.revision, revision) << given;
    EXPECT_EQ(context.keyLength, revision == 3 ? 16 : 5) << given;
    // Under revision 3 the second half of U is zero padding, while revision 2 fills all 32 bytes
    // with cipher output.
    if (revision == 3) {
      EXPECT_FALSE(anyNonZero({context.userEntry + 16, 16}));
    } else {
      EXPECT_TRUE(anyNonZero({context.userEntry + 16, 16}));
    }
  }
}

TEST(Keys, PasswordsCountUpToThirtyTwoBytesAndAnEmptyOwnerIsTheUser) {
  const std::string long32(32, 'p');
  // The eight extra bytes lie past the 32 that count, so both passwords must lead to the same
  // entries and key.
  const std::string long40 = long32 + "ignored!";
  for (std::int32_t keyLength : {5, 16}) {
    SecurityContext a{}, b{}, c{}, d{};
    // One identifier for both: the keys hash it, and each protection draws its own.
    ASSERT_EQ(setupEncryptionKeys(a, 0, keyLength, asBytes(long32), asBytes(long32)), 1);
    // Passing a's identifier replaces the one this call would draw. Otherwise U and the file key
    // could differ for a reason that has nothing to do with the passwords.
    setupEncryptionKeys(b, 0, keyLength, asBytes(long40), asBytes(long40), std::to_array(a.fileId));
    EXPECT_EQ(0, std::memcmp(a.ownerEntry, b.ownerEntry, 32));
    EXPECT_EQ(0, std::memcmp(a.userEntry, b.userEntry, 32));
    EXPECT_EQ(0, std::memcmp(a.fileKey, b.fileKey, 16));
    // Just O is compared for this pair: it does not depend on the identifier, whereas U does, and
    // each of these calls draws its own.
    setupEncryptionKeys(c, 0, keyLength, {}, asBytes("same"));
    setupEncryptionKeys(d, 0, keyLength, asBytes("same"), asBytes("same"));
    EXPECT_EQ(0, std::memcmp(c.ownerEntry, d.ownerEntry, 32));
  }
  EXPECT_EQ(passwordFromText(nullptr).size(), 0u);
  // passwordFromText does not shorten the text: all 40 bytes are returned, and the limit of 32 is
  // applied later, when the keys are made.
  EXPECT_EQ(passwordFromText(long40.c_str()).size(), 40u);
  // The field ends at its first zero byte, so the c behind it is not part of the password.
  std::uint8_t field[32] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(asText(passwordFromField(field)), "ab");
}

TEST(Keys, RecoveredUserPasswordLosesOnlyItsPadding) {
  struct Case {
    std::string user;
    std::string expected;
  };
  const std::string thirtyTwo = "0123456789abcdef0123456789abcdef";
  // '(' is the padding's first byte: a 32-byte password ending in it cannot be told from a
  // 31-byte one.
  const std::string endsInPadding = thirtyTwo.substr(0, 31) + "(";
  // O holds the user password filled up to 32 bytes with the fixed padding, and recovery strips
  // the tail that matches the start of that padding. An empty password is therefore all padding,
  // and a 32-byte one normally has none to strip.
  const Case cases[] = {{"", ""},
                        {"abc", "abc"},
                        {thirtyTwo, thirtyTwo},
                        {endsInPadding, endsInPadding.substr(0, 31)}};
  for (std::int32_t keyLength : {5, 16}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.user);
      SecurityContext context{};
      setupEncryptionKeys(context, 0, keyLength, asBytes("owner"), asBytes(c.user));
      std::uint8_t recovered[32];
      // Fills the buffer with a non-zero value first, so the check below proves that the function
      // itself clears the bytes after the password.
      std::memset(recovered, 0xEE, sizeof recovered);
      ASSERT_EQ(recoverUserPassword(keyLength, context.revision, asBytes("owner"),
                                    context.ownerEntry, recovered),
                1);
      const ByteView found = passwordFromField(recovered);
      EXPECT_EQ(asText(found), c.expected);
      // For a 32-byte password this view is empty, and anyNonZero has to give false for it.
      EXPECT_FALSE(anyNonZero(ByteView(recovered).subspan(found.size())));
    }
  }
  // No owner password or no O: nothing to recover, the output stays as it was.
  std::uint8_t output[32] = {7};
  const std::uint8_t o[32] = {};
  EXPECT_EQ(recoverUserPassword(16, 3, {}, o, output), 0);
  EXPECT_EQ(recoverUserPassword(16, 3, asBytes("owner"), {}, output), 0);
  // An O of 31 bytes is refused like a missing one, so callers need not check its size before the
  // call.
  EXPECT_EQ(recoverUserPassword(16, 3, asBytes("owner"), ByteView(o).first(31), output), 0);
  EXPECT_EQ(output[0], 7);
}

TEST(Keys, ObjectKeyTakesTheLowBytesOfNumberAndGenerationAndRestartsEachTime) {
  SecurityContext context{};
  setupEncryptionKeys(context, 0, 16, asBytes("o"), asBytes("u"));
  // Ciphering zeros returns the bare RC4 key stream, so two outputs match when their object keys
  // do. The 40 bytes are enough to split across calls later.
  const auto cipherWith = [&](std::int32_t number, std::int32_t generation) {
    context.objectNumber = number;
    context.generation = generation;
    setupObjectKey(context);
    Bytes out(40, 0);
    cipherObjectData(context, out, out);
    return out;
  };
  // Three bytes of the number and two of the generation count: 0x01000005 shortens to 5 and
  // 0x10002 to 2.
  EXPECT_EQ(cipherWith(0x01000005, 0x10002), cipherWith(5, 2));
  EXPECT_NE(cipherWith(6, 2), cipherWith(5, 2));

  const Bytes whole = cipherWith(9, 0);
  // Starts the key stream again for object 9, whose number is still in the context. Without this
  // call the pieces would continue behind the 40 bytes already used.
  setupObjectKey(context);
  Bytes pieces(40, 0);
  cipherObjectData(context, ByteView(pieces).first(10), std::span(pieces).first(10));
  // Continues at byte 10 of the key stream, so data ciphered as 10 and then 30 bytes matches one
  // call over 40. That holds as long as setupObjectKey is not called in between.
  cipherObjectData(context, ByteView(pieces).subspan(10), std::span(pieces).subspan(10));
  EXPECT_EQ(pieces, whole);
}

TEST(Keys, ObjectDigestsMadeAheadAreThoseOfEachObjectAlone) {
  // Requests as passes make them: rising one by one, with gaps, back again, another
  // generation, with and without "sAlT", another key, and numbers near the largest.
  SecurityContext context{};
  setupEncryptionKeys(context, 0, 16, asBytes("o"), asBytes("u"));
  // Works out the expected digest independently of objectKeyDigest: MD5 over the file key, three
  // bytes of the number and two of the generation, low byte first, then the salt if wanted. Object
  // 22 adds 16 00 00 and 00 00 in hex. The context is captured by reference, so each call sees the
  // current key and object.
  const auto alone = [&](bool salted) {
    Bytes material(context.fileKey, context.fileKey + context.keyLength);
    for (int i = 0; i < 3; ++i) material.push_back(std::uint8_t(context.objectNumber >> (8 * i)));
    for (int i = 0; i < 2; ++i) material.push_back(std::uint8_t(context.generation >> (8 * i)));
    if (salted) material.insert(material.end(), {'s', 'A', 'l', 'T'});
    std::uint8_t digest[16];
    md5Digest(material, digest);
    return test::toHex(digest);
  };
  struct Request {
    std::int32_t number;
    std::int32_t generation;
    bool salted;
  };
  std::vector<Request> requests;
  for (std::int32_t number = 1; number <= 20; ++number) requests.push_back({number, 0, false});
  for (std::int32_t number : {22, 23, 40, 41, 42, 12, 13, 2})
    requests.push_back({number, 0, false});
  requests.push_back({14, 1, false});
  requests.push_back({15, 1, false});
  // Switches the salt on and off between neighbouring numbers, so a digest prepared for one form
  // must not be handed out for the other.
  requests.push_back({16, 0, true});
  requests.push_back({17, 0, false});
  requests.push_back({18, 0, true});
  // The counter is 64 bits wide because a 32-bit one would overflow when stepping past INT32_MAX,
  // and the loop condition could never turn false.
  for (std::int64_t number = INT32_MAX - 3; number <= INT32_MAX; ++number) {
    requests.push_back({std::int32_t(number), 0, false});
  }
  // The same requests again under another key of the same length, then under a 5-byte key.
  for (const std::int32_t length : {16, 16, 5}) {
    // Flipping one bit gives each pass another key than the pass before, and the first two passes
    // also share a length. The key changes in place with no call to announce it, so digests left
    // from the last pass must not be returned.
    context.fileKey[0] ^= 1;
    context.keyLength = length;
    for (const Request& request : requests) {
      context.objectNumber = request.number;
      context.generation = request.generation;
      std::uint8_t digest[16];
      objectKeyDigest(context, request.salted, digest);
      EXPECT_EQ(test::toHex(digest), alone(request.salted))
          << "key " << length << ", object " << request.number << " " << request.generation;
    }
  }
}

TEST(Keys, AnAllZeroIdentifierIsLeftOutOfTheKey) {
  // With the identifier left out, the file key is MD5(padded user, O, P) alone.
  SecurityContext context{};
  // The key length and revision matter here: a 5-byte revision 2 key is the start of a single MD5,
  // without the repeated hashing that revision 3 adds.
  context.keyLength = 5;
  context.revision = 2;
  context.permissions = -4;
  computeFileKey(context, asBytes("u"));
  // The layout is 32 bytes of padded password, 32 of O and 4 of P, 68 in all. O is never set in
  // this context, so its part stays zero.
  std::uint8_t material[68] = {};
  material[0] = 'u';
  std::memcpy(material + 1, kPasswordPadding, 31);
  // This is -4 with the low byte first, the order in which P is hashed.
  const std::uint8_t p[4] = {0xFC, 0xFF, 0xFF, 0xFF};
  std::memcpy(material + 64, p, 4);
  std::uint8_t digest[16];
  md5Digest(material, digest);
  EXPECT_EQ(test::toHex({context.fileKey, 5}), test::toHex({digest, 5}));

  context.fileId[15] = 1;  // one non-zero byte: all 16 are hashed
  computeFileKey(context, asBytes("u"));
  EXPECT_NE(test::toHex({context.fileKey, 5}), test::toHex({digest, 5}));
}

TEST(Keys, WipeClearsEveryField) {
  SecurityContext context{};
  setupEncryptionKeys(context, 0, 16, asBytes("owner"), asBytes("user"));
  // Fills the object key state as well, so the wipe has more to clear than the passwords, entries
  // and file key.
  setupObjectKey(context);
  wipeSecurityContext(context);
  // Views the whole object as bytes, so a field added later is covered without changing this test,
  // and so is padding between fields.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&context);
  EXPECT_FALSE(anyNonZero({bytes, sizeof context}));
}

}  // namespace
}  // namespace docseal
