// Placeholders until the object transformation lands.
#include "transform/object_walker.h"
#include "transform/string_cipher.h"

namespace docseal {

void cipherAllObjects(PdfDocument&) {}
// The same 0 that stands for text without a number, whatever the text holds.
std::int32_t readLengthNumber(ByteView) { return 0; }
std::size_t skipBlanks(ByteView, std::size_t position) { return position; }
void cipherTextObject(PdfDocument&, XrefEntry&) {}
void cipherDictionaryStrings(PdfDocument&, XrefEntry&) {}
// Leaves output as it was, without even the angle brackets of a hex string.
void appendCipheredString(PdfDocument&, ByteView, Bytes&, const XrefEntry&) {}

}  // namespace docseal
