// Placeholders until the reader lands.
#include "document/byte_search.h"
#include "document/object_loader.h"
#include "document/open_document.h"
#include "document/string_token.h"
#include "document/xref_parser.h"

namespace docseal {

// Input never opens or yields a byte here, searches find nothing, and the parsing and opening
// calls return 0, so callers take their failure or empty paths. Only closing a stream and clearing
// an object buffer change any state.
bool openInput(InputStream&, const char*) { return false; }
void closeInput(InputStream& stream) {
  // The null test lets a stream that was never opened be closed; resetting the pointer afterwards
  // makes a second close do nothing and isOpen report false.
  if (stream.file) std::fclose(stream.file);
  stream.file = nullptr;
}
bool isOpen(const InputStream& stream) { return stream.file != nullptr; }
bool seekInput(InputStream&, std::int64_t) { return false; }
std::int64_t tellInput(const InputStream&) { return 0; }
bool refillInput(InputStream&) { return false; }
void ungetByte(InputStream&) {}
std::size_t readInput(InputStream&, std::uint8_t*, std::size_t) { return 0; }

ObjectBuffer& loadObject(PdfDocument&, ObjectBuffer& buffer, std::int64_t) {
  // A reused buffer would otherwise still show the previous object's text.
  buffer.bytes.clear();
  buffer.notLoaded = false;
  return buffer;
}
ObjectBuffer& loadObjectByIndex(PdfDocument& document, ObjectBuffer& buffer, std::int32_t) {
  // The -1 reaches no read, since loadObject ignores its offset.
  return loadObject(document, buffer, -1);
}
std::optional<std::size_t> findFirst(ByteView, std::string_view) { return std::nullopt; }
std::optional<std::size_t> findLast(ByteView, std::string_view) { return std::nullopt; }
std::optional<std::size_t> findKey(const ObjectBuffer&, std::string_view) { return std::nullopt; }
std::optional<std::size_t> findKey(ByteView, std::string_view) { return std::nullopt; }
bool isReference(ByteView) { return false; }
// Nothing is appended and the position comes back unchanged, so a loop advancing only by this
// result would not move.
std::size_t decodeStringToken(Bytes&, std::size_t position, ByteView) { return position; }
std::size_t decodeHexString(Bytes&, std::size_t position, ByteView) { return position; }
std::size_t decodeLiteralString(Bytes&, std::size_t position, ByteView) { return position; }
std::int32_t parseXref(PdfDocument&) { return 0; }
// The span is not zero-filled; only the count of 0 says it holds no line.
std::int32_t readLine(std::span<std::uint8_t>, InputStream&) { return 0; }
std::int32_t openDocument(PdfDocument&, const char*) { return 0; }
std::int32_t checkHeaderAndTail(PdfDocument&) { return 0; }
void readEncryptDictionary(XrefTable&) {}

}  // namespace docseal
