/* A host program built against an installed docseal: protects the given PDF, checks the
 * result with the query functions and decrypts it again.
 *
 *   consumer INPUT.pdf WORK_DIR
 */
#include <stdio.h>
#include <string.h>

#include <docseal/docseal.h>

static int failures = 0;

/* A mismatch is printed and counted but does not end the run, so one run shows the outcome of all
   checks. */
static void expect(int32_t got, int32_t wanted, const char* what) {
  printf("%-44s %d%s\n", what, (int)got, got == wanted ? "" : "  <- FAILED");
  if (got != wanted) ++failures;
}

int main(int argc, char** argv) {
  char locked[4096];
  char opened[4096];
  /* argc is tested first, so argv[2] exists when strlen reads it. The 16 spare bytes cover
     "/locked.pdf" and its terminator, 12 bytes, so neither path is cut short. */
  if (argc != 3 || strlen(argv[2]) > sizeof locked - 16) {
    fprintf(stderr, "usage: consumer INPUT.pdf WORK_DIR\n");
    return 2;
  }
  snprintf(locked, sizeof locked, "%s/locked.pdf", argv[2]);
  snprintf(opened, sizeof opened, "%s/opened.pdf", argv[2]);

  expect(lumvexIsValidPDFFile(argv[1]), 1, "input is a PDF docseal reads");
  expect(lumvexIsPDFEncrypted(argv[1]), 0, "input is encrypted");
  /* Writes the locked file that the following checks read, so it has to come first. */
  expect(lumvexProtectPDF(argv[1], locked, 128, 4, "owner", "user"), 1, "protect (128 bits, print)");
  expect(lumvexIsPDFEncrypted(locked), 1, "protected file is encrypted");
  expect(lumvexTestEncryptedPDF(locked, "", "user"), 1, "user password opens it");
  expect(lumvexTestEncryptedPDF(locked, "owner", ""), 1, "owner password opens it");
  expect(lumvexTestEncryptedPDF(locked, "wrong", "wrong"), 0, "wrong passwords open it");
  /* Opens with the user password alone; the owner password is left empty. */
  expect(lumvexDecryptPDF(locked, opened, "", "user"), 1, "decrypt with the user password");
  expect(lumvexIsValidPDFFile(opened), 1, "decrypted file is a PDF docseal reads");
  expect(lumvexIsPDFEncrypted(opened), 0, "decrypted file is encrypted");
  printf("%s\n", failures == 0 ? "consumer: all checks passed" : "consumer: FAILED");
  /* Exit status 0 means all checks passed, 1 that some failed, and 2 above a wrong call. */
  return failures == 0 ? 0 : 1;
}
