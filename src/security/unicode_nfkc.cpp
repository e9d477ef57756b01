/*
 * Normalizes UTF-32 text to form KC and tests characters against two bidirectional range tables.
 * Normalization runs three passes over one string: decompose each character, sort the combining
 * marks, then compose pairs in place. The order matters, since composition judges blocked marks by
 * the class of the character kept before them. Lookups are binary searches, so the included tables
 * must stay sorted by their keys.
 */
#include "security/unicode_nfkc.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace docseal {

namespace {

// One row maps a character to count consecutive characters in a shared pool, so decompositions of
// different lengths need no storage of their own.
struct Decomposition {
  char32_t code;
  std::uint16_t offset;  // into kDecomposed
  std::uint8_t count;
};

// Both ends are inclusive, and characters outside the runs have class 0.
struct CombiningRun {
  char32_t first;
  char32_t last;
  std::uint8_t combiningClass;
};

struct Composition {
  char32_t first;
  char32_t second;
  char32_t composite;
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "security/unicode_tables.inc"

// Hangul syllables compose and decompose by arithmetic (The Unicode Standard 3.2, 3.12).
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
// kTCount includes the case of no trailing consonant, which is why kTBase lies one below the first
// real one.
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28;
// 588 syllables share a leading consonant, giving 11172 in all.
constexpr char32_t kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

// Appends the table row as it stands, without looking its characters up again, so a row must
// already hold the full decomposition. A character with no row is copied.
void decomposeInto(char32_t c, std::u32string& out) {
  if (c >= kSBase && c < kSBase + kSCount) {
    // For U+D55C the index is 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 gives vowel 0
    // (U+1161), and 10588 % 28 = 4 gives U+11AB.
    const char32_t index = c - kSBase;
    out += kLBase + index / kNCount;
    out += kVBase + (index % kNCount) / kTCount;
    if (index % kTCount != 0) out += kTBase + index % kTCount;
    return;
  }
  const auto* found =
      std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), c,
                       [](const Decomposition& row, char32_t code) { return row.code < code; });
  if (found != std::end(kDecompositions) && found->code == c) {
    out.append(kDecomposed + found->offset, found->count);
  } else {
    out += c;
  }
}

std::uint8_t combiningClass(char32_t c) {
  // The search finds the first run starting after c, so only the run before it can contain c; the
  // check on its last character rejects gaps.
  const auto* found =
      std::upper_bound(std::begin(kCombiningClasses), std::end(kCombiningClasses), c,
                       [](char32_t code, const CombiningRun& run) { return code < run.first; });
  if (found == std::begin(kCombiningClasses)) return 0;
  --found;
  return c <= found->last ? found->combiningClass : 0;
}

// Canonical ordering: each run of non-starters sorted stably by combining class.
void reorder(std::u32string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (combiningClass(text[i]) == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && combiningClass(text[end]) != 0) ++end;
    // Stability keeps marks of equal class in their written order, which is significant. Sorting
    // stops at the next starter, so no mark moves to another base.
    std::stable_sort(text.begin() + static_cast<std::ptrdiff_t>(i),
                     text.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
    i = end;
  }
}

// The primary composite of a pair, or 0.
char32_t compose(char32_t first, char32_t second) {
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase &&
      second < kVBase + kVCount) {
    // U+1112 and U+1161 give (18 * 21 + 0) * 28 = 10584, hence U+D558, a syllable without a
    // trailing consonant.
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  // Only a syllable without a trailing consonant can take one. The strict lower bound excludes
  // kTBase itself, which stands for none: U+D558 with U+11AB becomes U+D55C.
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 &&
      second > kTBase && second < kTBase + kTCount) {
    return first + (second - kTBase);
  }
  const Composition key{first, second, 0};
  const auto* found =
      std::lower_bound(std::begin(kCompositions), std::end(kCompositions), key,
                       [](const Composition& a, const Composition& b) {
                         return a.first != b.first ? a.first < b.first : a.second < b.second;
                       });
  if (found != std::end(kCompositions) && found->first == first && found->second == second) {
    return found->composite;
  }
  return 0;
}

// Canonical composition (UAX 15, 5): a character joins the last starter when nothing between
// them is a starter or has the same or a higher combining class. lastClass is the class of
// the character last kept after that starter: 0 when they are adjacent, 256 when there is no
// starter to join yet.
void recompose(std::u32string& text) {
  if (text.empty()) return;
  std::size_t starter = 0;
  std::size_t out = 1;
  // 256 exceeds any 8-bit class, so leading marks fail both tests below until a starter is kept.
  int lastClass = combiningClass(text[0]) == 0 ? 0 : 256;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char32_t c = text[i];
    const int cls = combiningClass(c);
    // After a kept mark of class 220, one of class 230 may still join the starter, but a second
    // 230 after a kept 230 is blocked, as is a following starter.
    if (lastClass < cls || lastClass == 0) {
      if (const char32_t composite = compose(text[starter], c); composite != 0) {
        text[starter] = composite;
        // The joined character is dropped and lastClass stays as it was, so the next one is
        // measured against what was really kept.
        continue;
      }
    }
    // The index is taken before the write below, so it names the starter's place in the compacted
    // text. out never passes i, so unread characters are not overwritten.
    if (cls == 0) starter = out;
    lastClass = cls;
    text[out++] = c;
  }
  text.resize(out);
}

// Ranges must be sorted and disjoint, with inclusive ends; an empty table gives false.
bool inRanges(std::span<const CodeRange> ranges, char32_t c) {
  const auto* found =
      std::upper_bound(ranges.data(), ranges.data() + ranges.size(), c,
                       [](char32_t code, const CodeRange& range) { return code < range.first; });
  if (found == ranges.data()) return false;
  return c <= (found - 1)->last;
}

}  // namespace

std::u32string nfkc(const std::u32string& text) {
  std::u32string decomposed;
  decomposed.reserve(text.size());
  for (const char32_t c : text) decomposeInto(c, decomposed);
  reorder(decomposed);
  recompose(decomposed);
  return decomposed;
}

bool isRandAlCat(char32_t c) { return inRanges(kRandAl, c); }
bool isLCat(char32_t c) { return inRanges(kLeftToRight, c); }

}  // namespace docseal
