#pragma once

// The Unicode 3.2 pieces that stringprep (RFC 3454) builds on: normalization form KC and the
// bidirectional categories of its tables D.1 and D.2.

#include <string>

namespace docseal {

// Normalization form KC (Unicode Standard Annex 15) with the Unicode 3.2 data.
std::u32string nfkc(const std::u32string& text);

// stringprep table D.1: characters of bidirectional category R or AL.
bool isRandAlCat(char32_t c);
// stringprep table D.2: characters of bidirectional category L.
bool isLCat(char32_t c);

}  // namespace docseal
