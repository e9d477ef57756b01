// Placeholders until the writer lands.
#include "writer/writer.h"

namespace docseal {

std::int32_t writeDocument(PdfDocument&, const char*) { return 0; }
std::int32_t writeDocumentToNowhere(PdfDocument&) { return 0; }

}  // namespace docseal
