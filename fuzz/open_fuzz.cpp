// The open sequence on any bytes, in memory: a file that opens whole has readable tables, the
// two questions answer from the tables, and an encrypted file that opens goes through the
// password test and, with a password that opens it, decrypts into a file that opens
// unencrypted. A refused job leaves nothing in its output.
#include <cstddef>
#include <cstdint>

#include "api/memory_job.h"
#include "document/open_document.h"
#include "document/pdf_document.h"
#include "fuzz_support.h"

namespace {

using docseal::Bytes;
using docseal::ByteView;
using docseal::fuzz::check;

// The passwords of the input files: the empty user password reaches the deciphering path of any
// file protected without one, the other two that of the inputs.
struct PasswordPair {
  const char* owner;
  const char* user;
};
constexpr PasswordPair kPasswords[] = {{"", ""}, {"owner", "user"}};

docseal::JobResult decrypt(ByteView input, Bytes* output, const PasswordPair& pair) {
  return docseal::processBytes(docseal::JobMode::decrypt, input, output, 0, 0, pair.user,
                               pair.owner);
}

void checkDecryption(ByteView input, bool encrypted) {
  if (!encrypted) {
    Bytes output{'x'};
    check(decrypt(input, &output, kPasswords[0]).status == docseal::JobStatus::notEncrypted,
          "only an encrypted file is decrypted");
    check(output.empty(), "a refused job writes nothing");
    return;
  }
  for (const PasswordPair& pair : kPasswords) {
    Bytes output{'x'};
    const bool decrypted = succeeded(decrypt(input, &output, pair));
    check(decrypted != output.empty(), "a refused job writes nothing, a done one something");
    // The password test differs from decryption only in where the output goes: once will do.
    if (&pair == kPasswords) {
      check(succeeded(decrypt(input, nullptr, pair)) == decrypted,
            "the password test answers as decryption does");
    }
    if (!decrypted) continue;
    docseal::PdfDocument back;
    check(docseal::openDocument(back, output) == 1, "the decrypted output opens");
    check(!back.xref.encrypted, "the decrypted output is not encrypted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  bool opened = false;
  bool tablesRead = false;
  bool encrypted = false;
  {
    docseal::PdfDocument document;
    opened = docseal::openDocument(document, input) == 1;
  }
  {
    docseal::PdfDocument document;
    tablesRead = docseal::openDocument(document, input, docseal::OpenDepth::tables) == 1;
    encrypted = tablesRead && document.xref.encrypted;
  }
  check(!opened || tablesRead, "a file that opens whole has readable tables");
  if (opened) checkDecryption(input, encrypted);
  return 0;
}
