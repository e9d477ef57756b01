/* Compiled as C: the public header must need nothing from C++. */
#include <stdio.h>

#include "docseal/docseal.h"

int main(void) {
  const void* exports[] = {(const void*)&lumvexDecryptPDF, (const void*)&lumvexIsPDFEncrypted,
                           (const void*)&lumvexProtectPDF, (const void*)&lumvexTestEncryptedPDF,
                           (const void*)&lumvexIsValidPDFFile};
  for (unsigned i = 0; i < sizeof exports / sizeof exports[0]; ++i) {
    if (exports[i] == NULL) return 1;
  }
  /* A null path is a file that cannot be opened: every function answers 0. */
  if (lumvexIsValidPDFFile(NULL) != 0 || lumvexIsPDFEncrypted(NULL) != 0) return 1;
  if (lumvexProtectPDF(NULL, NULL, 128, 0, NULL, NULL) != 0) return 1;
  if (lumvexDecryptPDF(NULL, NULL, NULL, NULL) != 0) return 1;
  if (lumvexTestEncryptedPDF(NULL, NULL, NULL) != 0) return 1;
  puts("1 passed, 0 failed");
  return 0;
}
