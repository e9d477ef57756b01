// The inspection of any bytes, in memory, as the exported questions make it: one open of the
// head, the tail, the cross-reference chain and the Encrypt dictionary answers both whether the
// file is a readable PDF and whether it is encrypted. The open never loads an object's bytes (so
// its time and memory follow the tables, not the file) and leaves no failure behind when it
// succeeds. Jobs on the files that open are the round trip's.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "document/open_document.h"
#include "document/pdf_document.h"
#include "fuzz_support.h"
#include "security/setup.h"

using docseal::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  docseal::PdfDocument document;
  const bool valid = docseal::openDocument(document, docseal::ByteView(data, size),
                                           docseal::OpenDepth::tables) == 1;
  if (!valid) return 0;
  check(document.openFailure == docseal::OpenFailure::none,
        "an open that succeeds tells no failure");
  check(std::ranges::all_of(document.xref.entries,
                            [](const docseal::XrefEntry& row) { return row.bytes.empty(); }),
        "an inspection loads no object");
  // What a job would then ask of an encrypted file before any password.
  if (document.xref.encrypted) static_cast<void>(docseal::canHonourEncryption(document.xref));
  return 0;
}
