// Decodes a string token from every start position of the input. The decoders must stop
// inside the text, never produce more bytes than the text holds, and never change it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/string_token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // every start position: keep the quadratic walk small
  const std::vector<std::uint8_t> original(data, data + size);
  const docseal::ByteView text(data, size);
  for (std::size_t position = 0; position < size; ++position) {
    docseal::Bytes out;
    const std::size_t stop = docseal::decodeStringToken(out, position, text);
    if (stop > size) std::abort();
    if (out.size() > size) std::abort();
    docseal::Bytes hex;
    if (docseal::decodeHexString(hex, position, text) > size) std::abort();
    docseal::Bytes literal;
    if (docseal::decodeLiteralString(literal, position, text) > size) std::abort();
  }
  if (size > 0 && std::memcmp(original.data(), data, size) != 0) std::abort();
  return 0;
}
