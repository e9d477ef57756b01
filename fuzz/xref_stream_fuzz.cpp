// The cross-reference stream decoder, the stream-data decoders under it and the object stream
// decoder on any bytes: a cross-reference stream never yields more rows than it is allowed,
// a stream's parts lie within its object, decoded data never exceeds its limit, and an object
// stream's objects start within its decoded data.
#include <cstddef>
#include <cstdint>

#include "document/bytes.h"
#include "document/flate.h"
#include "document/input_stream.h"
#include "document/object_stream.h"
#include "document/pdf_document.h"
#include "document/xref_stream.h"
#include "fuzz_support.h"

namespace {

using docseal::ByteView;
using docseal::fuzz::check;

constexpr std::size_t kRowLimit = std::size_t{1} << 12;
constexpr std::size_t kDataLimit = std::size_t{1} << 16;

bool within(ByteView part, ByteView whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void checkStreamParts(ByteView object) {
  const auto parts = docseal::splitStreamObject(object);
  if (!parts) return;
  check(within(parts->dictionary, object) && within(parts->data, object),
        "a stream's dictionary and data lie within its object");
  docseal::Bytes decoded;
  if (docseal::decodeStreamData(parts->dictionary, parts->data, decoded, kDataLimit)) {
    check(decoded.size() <= kDataLimit, "decoded data stays within its limit");
  }
}

void checkObjectStream(ByteView object) {
  docseal::DecodedObjectStream cache;
  if (!docseal::decodeObjectStream(object, cache)) return;
  for (const auto& [number, start] : cache.objects) {
    check(start <= cache.data.size(), "an object of an object stream starts within its data");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that a look past the end meets the sanitizer.
  const docseal::Bytes object(data, data + size);
  docseal::PdfDocument document;
  if (docseal::openInput(document.input, ByteView(object))) {
    if (const auto section = docseal::readXrefStream(document, 0, kRowLimit)) {
      check(section->rows.size() <= kRowLimit,
            "a cross-reference stream yields rows within its limit");
    }
  }
  checkStreamParts(object);
  checkObjectStream(object);
  return 0;
}
