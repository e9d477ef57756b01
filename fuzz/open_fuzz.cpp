// The open sequence on any bytes, through the document record and the exported questions:
// the answers must agree with each other, and an encrypted file that opens must go through
// the password check and, with a password that opens it, decrypt into a file that opens.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "docseal/docseal.h"
#include "document/open_document.h"
#include "document/pdf_document.h"
#include "fuzz_support.h"

namespace {

using docseal::fuzz::check;

// The passwords of the input files: the empty user password reaches the deciphering path of any
// file protected without one, the other two that of the inputs.
struct PasswordPair {
  const char* owner;
  const char* user;
};
constexpr PasswordPair kPasswords[] = {{"", ""}, {"owner", "user"}};

void checkDecryption(const std::string& input, bool encrypted) {
  const std::string output = docseal::fuzz::workFile("open-decrypted.pdf");
  for (const PasswordPair& pair : kPasswords) {
    std::filesystem::remove(output);
    const bool opens = lumvexTestEncryptedPDF(input.c_str(), pair.owner, pair.user) == 1;
    check(encrypted || !opens, "only an encrypted file opens with passwords");
    const bool decrypted =
        lumvexDecryptPDF(input.c_str(), output.c_str(), pair.owner, pair.user) == 1;
    check(decrypted == opens, "the test function answers as decryption does");
    check(decrypted == std::filesystem::exists(output), "a refused job writes nothing");
    if (!decrypted) continue;
    check(lumvexIsValidPDFFile(output.c_str()) == 1, "the decrypted output opens");
    check(lumvexIsPDFEncrypted(output.c_str()) == 0, "the decrypted output is not encrypted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = docseal::fuzz::workFile("open-input.pdf");
  docseal::fuzz::writeFile(input, data, size);

  bool opened = false;
  bool tablesRead = false;
  bool encrypted = false;
  {
    docseal::PdfDocument document;
    opened = docseal::openDocument(document, input.c_str()) == 1;
  }
  {
    docseal::PdfDocument document;
    tablesRead = docseal::openDocument(document, input.c_str(), docseal::OpenDepth::tables) == 1;
    encrypted = tablesRead && document.xref.encrypted;
  }
  check(!opened || tablesRead, "a file that opens whole has readable tables");
  check(lumvexIsValidPDFFile(input.c_str()) == (tablesRead ? 1 : 0),
        "the validity answer is whether the file's tables read");
  check(lumvexIsPDFEncrypted(input.c_str()) == (encrypted ? 1 : 0),
        "the encryption answer is whether the tables read and name an Encrypt dictionary");
  if (opened) checkDecryption(input, encrypted);
  return 0;
}
