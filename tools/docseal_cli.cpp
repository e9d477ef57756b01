// Placeholder until the command-line tool lands.
#include <cstdio>

#include "docseal/docseal.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: docseal info FILE\n");
    return 2;
  }
  std::printf("valid: %s\nencrypted: %s\n", lumvexIsValidPDFFile(argv[2]) ? "yes" : "no",
              lumvexIsPDFEncrypted(argv[2]) ? "yes" : "no");
  return 0;
}
