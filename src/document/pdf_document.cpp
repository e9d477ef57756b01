#include "document/pdf_document.h"

namespace docseal {

PdfDocument::PdfDocument() { xref.document = this; }

PdfDocument::~PdfDocument() {
  closeInput(input);
  wipeSecurityContext(security);
}

}  // namespace docseal
