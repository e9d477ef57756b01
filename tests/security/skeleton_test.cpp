/*
 * Checks that both library functions answer 0 for a null path.
 */
#include <gtest/gtest.h>

#include "docseal/docseal.h"

TEST(Library, NullPathsAreRefused) {
  EXPECT_EQ(lumvexIsValidPDFFile(nullptr), 0);
  EXPECT_EQ(lumvexIsPDFEncrypted(nullptr), 0);
}
