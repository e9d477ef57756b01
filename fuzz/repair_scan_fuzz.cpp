// The repair scan on any bytes: every object it reports stands at a header of its own number
// and generation, the objects come in file order and never start inside the data of a stream
// before them, and every trailer it reports is the keyword "trailer". The scan is linear, so
// inputs of any size finish at once.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "document/bytes.h"
#include "document/repair.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using docseal::fuzz::check;
  // An exactly sized copy, so that a look past the end meets the sanitizer.
  const docseal::Bytes file(data, data + size);
  const docseal::ByteView bytes(file);
  const docseal::FileScan scan = docseal::scanFile(bytes);
  std::int64_t previousEnd = 0;
  for (const docseal::FoundObject& object : scan.objects) {
    check(object.offset >= previousEnd, "objects in file order, none inside earlier data");
    check(object.offset < object.dictionaryEnd || object.dictionaryEnd == std::int64_t(size),
          "a dictionary ends after its header");
    check(object.dictionaryEnd <= object.dataEnd && object.dataEnd <= std::int64_t(size),
          "data ends after the dictionary and within the file");
    const auto header = docseal::readObjectHeader(bytes.subspan(std::size_t(object.offset)));
    check(header && header->number == object.number && header->generation == object.generation,
          "each object stands at its own header");
    previousEnd = object.kind == docseal::FoundKind::plain ? object.offset + 1 : object.dataEnd;
  }
  for (const std::int64_t at : scan.trailers) {
    check(at >= 0 && std::size_t(at) + 7 <= size && std::memcmp(data + at, "trailer", 7) == 0,
          "a trailer is the keyword");
  }
  return 0;
}
