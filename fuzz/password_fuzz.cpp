// Decryption with guessed passwords, in memory, on files protected with known ones: a guess
// opens a file exactly when its first 32 bytes, padded, are those of the user password, or are
// those of the owner password (which recovers the user's); an opened file decrypts to the same
// bytes whichever password opened it, and a refused one leaves no output. The password test
// (a decryption whose output is only counted) answers as decryption does.
//
// Input: one byte that picks the protected file (and, with its top bit, the password test in
// place of decryption), then the owner password's bytes, a 0 byte, and the user password's
// bytes (up to the next 0).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "api/memory_job.h"
#include "fuzz_support.h"
#include "security/keys.h"

namespace {

using docseal::Bytes;
using docseal::ByteView;
using docseal::fuzz::check;

// A page with strings in plain objects and in a stream dictionary, and a content stream long
// enough that a job leaves its data in the input and copies it through the cipher.
std::string plainDocument() {
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots [(note) <414243>] >>",
      "<< /Length 85 /Note (in the dictionary) >>\nstream\n"
      "BT /F1 12 Tf 72 712 Td (Hello world) Tj ET\nBT /F1 12 Tf 72 700 Td (Second line) Tj ET"
      "\nendstream",
      "<< /Title (Secret \\(title\\)) /Keywords <41424344> >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::string table = "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", pdf.size());
    table += line;
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += table;
  pdf +=
      "trailer\n<< /Size 6 /Root 1 0 R /Info 5 0 R "
      "/ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>] >>\n";
  pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

struct Protected {
  const char* owner;
  const char* user;
  Bytes sealed;
  Bytes opened;  // what it decrypts to
};

Protected makeProtected(std::int32_t keyLength, const char* owner, const char* user) {
  const std::string plain = plainDocument();
  Protected file{owner, user, {}, {}};
  check(succeeded(docseal::processBytes(docseal::JobMode::encrypt, docseal::asBytes(plain),
                                        &file.sealed, -4, keyLength, user, owner)),
        "the fixed document is protected");
  check(succeeded(docseal::processBytes(docseal::JobMode::decrypt, file.sealed, &file.opened, 0, 0,
                                        user, "")),
        "the fixed document opens with its user password");
  return file;
}

std::array<Protected, 3>& protectedFiles() {
  static std::array<Protected, 3> files{makeProtected(5, "owner", "user"),
                                        makeProtected(16, "owner", "user"),
                                        makeProtected(16, "owner", "")};
  return files;
}

// A password as the handler takes it: its first 32 bytes, then the padding string.
std::array<std::uint8_t, 32> padded(std::string_view password) {
  std::array<std::uint8_t, 32> out{};
  const std::size_t kept = std::min<std::size_t>(password.size(), 32);
  std::memcpy(out.data(), password.data(), kept);
  std::memcpy(out.data() + kept, docseal::kPasswordPadding, 32 - kept);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Protected& file = protectedFiles()[data[0] % protectedFiles().size()];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = std::min(rest.find('\0'), rest.size());
  const std::string owner(rest.substr(0, split));
  std::string user(rest.substr(std::min(split + 1, rest.size())));
  user.resize(std::min(user.find('\0'), user.size()));

  const bool expected = padded(user) == padded(file.user) || padded(owner) == padded(file.owner);
  const bool testOnly = (data[0] & 0x80) != 0;
  Bytes output{'x'};
  const docseal::JobResult result =
      docseal::processBytes(docseal::JobMode::decrypt, file.sealed, testOnly ? nullptr : &output, 0,
                            0, user.c_str(), owner.c_str());
  check(succeeded(result) == expected,
        "a guess opens the file exactly when it is one of its passwords");
  if (!expected) {
    check(result.status == docseal::JobStatus::wrongPasswords, "a wrong guess is told as such");
    check(testOnly || output.empty(), "a refused decryption leaves no output");
    return 0;
  }
  if (testOnly) return 0;
  check(output == file.opened, "whichever password opens it, the file decrypts the same");
  return 0;
}
