#include "document/object_stream.h"

#include <algorithm>

#include "document/flate.h"
#include "document/number_text.h"
#include "document/object_loader.h"
#include "document/pdf_dictionary.h"
#include "document/xref_stream.h"

namespace docseal {
namespace {

// An object stream's data inflates to its objects' text; beyond this it is taken for hostile.
constexpr std::size_t kDecodedLimit = std::size_t(1) << 30;

}  // namespace

bool decodeObjectStream(ByteView object, DecodedObjectStream& cache) {
  cache = DecodedObjectStream{};
  const auto parts = splitStreamObject(object);
  if (!parts) return false;
  const auto count = dictionaryInteger(parts->dictionary, "/N");
  const auto first = dictionaryInteger(parts->dictionary, "/First");
  if (!count || !first || *count < 0 || *first < 0) return false;
  if (!decodeStreamData(parts->dictionary, parts->data, cache.data, kDecodedLimit)) return false;
  const ByteView data(cache.data);
  if (std::uint64_t(*first) > data.size()) return false;
  // The header: N pairs of object number and offset relative to /First.
  const ByteView header = data.first(std::size_t(*first));
  std::size_t at = 0;
  for (std::int64_t i = 0; i < *count; ++i) {
    std::size_t digits = 0;
    const std::int64_t number = readWideInteger(header, at, &digits, &at);
    if (digits == 0) break;
    const std::int64_t offset = readWideInteger(header, at, &digits, &at);
    if (digits == 0 || offset < 0 || std::uint64_t(offset) > data.size() - std::size_t(*first)) {
      break;
    }
    cache.objects.emplace_back(number, std::size_t(*first) + std::size_t(offset));
  }
  cache.number = std::int32_t(parts->number);
  return true;
}

std::optional<Bytes> loadCompressedObject(PdfDocument& document, std::int64_t number) {
  const XrefEntry* row = findEntry(document.xref, number);
  if (row == nullptr || row->type != 'c') return std::nullopt;
  DecodedObjectStream& cache = document.objectStreamCache;
  if (cache.number != row->objectStream) {
    XrefEntry* container = findEntry(document.xref, row->objectStream);
    if (container == nullptr || container->offset <= 0) return std::nullopt;
    // A text and data left in the input are read back: the stream's objects are parsed from
    // them. The reader's place is kept: a load in progress may ask for an object stream.
    const std::int64_t position = tellInput(document.input);
    const bool textHeld = holdText(document, *container);
    seekInput(document.input, position);
    if (!textHeld) return std::nullopt;
    if (container->streamPlace >= 0 && !holdStreamData(document, *container)) return std::nullopt;
    // While the open sequence loads the objects, a stream later in the file is not loaded yet:
    // it is read here, the reader's place kept. A stream whose own /Length is kept inside
    // itself cannot be read that way.
    ObjectBuffer loaded;
    const bool held = !container->bytes.empty();
    if (!held) {
      if (cache.loading) return std::nullopt;
      cache.loading = true;
      const std::int64_t place = tellInput(document.input);
      loadObject(document, loaded, container->offset);
      seekInput(document.input, place);
      cache.loading = false;
    }
    const ByteView bytes = held ? ByteView(container->bytes) : ByteView(loaded.bytes);
    if (!decodeObjectStream(bytes, cache)) {
      cache = DecodedObjectStream{};
      return std::nullopt;
    }
  }
  const std::size_t index = std::size_t(row->streamIndex);
  if (index >= cache.objects.size() || cache.objects[index].first != number) return std::nullopt;
  // An object runs to the start of the next one in the data, or to the data's end.
  const std::size_t start = cache.objects[index].second;
  std::size_t end = cache.data.size();
  for (const auto& [other, begin] : cache.objects) {
    if (begin > start) end = std::min(end, begin);
  }
  return Bytes(cache.data.begin() + std::ptrdiff_t(start),
               cache.data.begin() + std::ptrdiff_t(end));
}

}  // namespace docseal
