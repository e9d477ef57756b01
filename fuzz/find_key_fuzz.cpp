// The byte searches against a plain model of their rules: findFirst and findLast against
// std::search and std::find_end, findKey against the find-check-resume loop over occurrences,
// isReference against the reading number, white space, generation 0 or 1, white space (or one
// byte), R or obj.
// Every range is an exactly sized copy, so a look past its end meets the sanitizer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/byte_search.h"
#include "document/bytes.h"
#include "document/object_loader.h"
#include "fuzz_support.h"

namespace {

using docseal::ByteView;
using docseal::fuzz::check;

constexpr std::size_t kMaxText = 4096;
constexpr std::string_view kKeys[] = {"/Length", "/Root",  "/ID", "obj", "endobj", "endstream",
                                      "%%EOF",   "stream", "R",   "<<",  "\n"};

std::optional<std::size_t> modelFirst(ByteView range, std::string_view key) {
  const auto keyBytes = docseal::asBytes(key);
  const auto hit = std::search(range.begin(), range.end(), keyBytes.begin(), keyBytes.end());
  if (key.empty() || hit == range.end()) return std::nullopt;
  return static_cast<std::size_t>(hit - range.begin());
}

std::optional<std::size_t> modelLast(ByteView range, std::string_view key) {
  const auto keyBytes = docseal::asBytes(key);
  const auto hit = std::find_end(range.begin(), range.end(), keyBytes.begin(), keyBytes.end());
  if (key.empty() || hit == range.end()) return std::nullopt;
  return static_cast<std::size_t>(hit - range.begin());
}

bool isKeyDelimiter(std::uint8_t byte) {
  return std::string_view("< ([/\r\n").find(static_cast<char>(byte)) != std::string_view::npos;
}

// An occurrence counts when a delimiter follows it; a rejected one is passed over whole.
std::optional<std::size_t> modelKey(ByteView bytes, std::string_view key) {
  std::size_t from = 0;
  while (const auto hit = modelFirst(bytes.subspan(from), key)) {
    const std::size_t after = from + *hit + key.size();
    if (after < bytes.size() && isKeyDelimiter(bytes[after])) return after + 1;
    from = after;
  }
  return std::nullopt;
}

bool modelReference(std::string_view text) {
  constexpr std::string_view kWhiteSpace("\0\t\n\f\r ", 6);
  const std::size_t number = text.find_first_not_of(kWhiteSpace);
  if (number == std::string_view::npos) return false;
  const std::size_t afterNumber = text.find_first_not_of("0123456789", number);
  if (afterNumber == std::string_view::npos) return false;
  const std::size_t generation = text.find_first_not_of(kWhiteSpace, afterNumber);
  if (generation == std::string_view::npos) return false;
  if (text[generation] != '0' && text[generation] != '1') return false;
  std::string_view word = text.substr(std::min(text.size(), generation + 2));
  if (generation + 1 < text.size() &&
      kWhiteSpace.find(text[generation + 1]) != std::string_view::npos) {
    word = text.substr(generation + 1);
    word.remove_prefix(std::min(word.size(), word.find_first_not_of(kWhiteSpace)));
  }
  return word.starts_with("R") || word.starts_with("obj");
}

void checkRange(const std::vector<std::uint8_t>& range, std::string_view key) {
  check(docseal::findFirst(range, key) == modelFirst(range, key), "findFirst finds the first");
  check(docseal::findLast(range, key) == modelLast(range, key), "findLast finds the last");
}

void checkKey(const std::vector<std::uint8_t>& bytes, std::string_view key) {
  const auto found = docseal::findKey(ByteView(bytes), key);
  check(found == modelKey(bytes, key), "findKey finds the first delimited occurrence");
  docseal::ObjectBuffer buffer;
  buffer.bytes = bytes;
  check(!docseal::findKey(buffer, key), "a buffer never loaded holds no key");
  buffer.notLoaded = false;
  check(docseal::findKey(buffer, key) == found, "a loaded buffer is searched like its bytes");
}

std::vector<std::uint8_t> copyOf(ByteView bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> text(data, data + std::min(size, kMaxText));
  const ByteView view(text);
  // One more key from the input itself: its last few bytes, so that any byte value is tried.
  const std::size_t ownLength = std::min(text.size(), 1 + text.size() % 6);
  const std::string ownKey(text.end() - static_cast<std::ptrdiff_t>(ownLength), text.end());
  // Ranges that cut the text in places of its own choosing, keys straddling the cuts included.
  const std::size_t cut1 = text.empty() ? 0 : text[0] % (text.size() + 1);
  const std::size_t cut2 = text.size() < 2 ? text.size() : text.size() - text[1] % 16 % text.size();
  const std::size_t from = std::min(cut1, cut2);
  const std::size_t to = std::max(cut1, cut2);
  const std::vector<std::vector<std::uint8_t>> ranges = {text, copyOf(view.first(from)),
                                                         copyOf(view.subspan(from, to - from)),
                                                         copyOf(view.subspan(to))};
  for (const auto& range : ranges) {
    for (const std::string_view key : kKeys) checkRange(range, key);
    if (ownKey.find('\0') == std::string::npos) checkRange(range, ownKey);
  }
  for (const std::string_view key : kKeys) checkKey(text, key);
  if (!ownKey.empty() && ownKey.find('\0') == std::string::npos) checkKey(text, ownKey);

  for (std::size_t position = 0; position < text.size(); ++position) {
    const auto rest =
        copyOf(view.subspan(position, std::min<std::size_t>(24, text.size() - position)));
    check(docseal::isReference(rest) == modelReference(docseal::asText(rest)),
          "isReference reads number, generation 0 or 1, and R or obj");
  }
  return 0;
}
