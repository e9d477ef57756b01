/*
 * Scans PDF object text byte by byte and answers with offsets into it, building no object tree.
 * The low-level skippers find where a token, string or container ends, and skipValue picks among
 * them by the first byte of a value. walkEntries alternates key and skipValue over one dictionary,
 * which is how nested keys stay hidden, and the lookup functions pass it a callback or start from
 * an offset it gave. No state is kept between calls, and running off the text yields an end
 * position or an empty result instead of an exception.
 */
#include "document/pdf_dictionary.h"

#include <array>
#include <string_view>

#include "document/number_text.h"

namespace docseal {
namespace {

bool isWhiteSpace(std::uint8_t byte) {
  return byte == 0 || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

// The delimiters by byte value, one look-up per byte of a token. 0 is in the set too: it is
// white space, and ends a token either way.
constexpr std::array<bool, 256> kDelimiters = [] {
  std::array<bool, 256> table{};
  for (const char delimiter : std::string_view("()<>[]{}/%")) table[std::uint8_t(delimiter)] = true;
  table[0] = true;
  return table;
}();

bool isDelimiter(std::uint8_t byte) { return kDelimiters[byte]; }

// What is left after white space and delimiters: letters, digits, signs, the point and bytes from
// 128 up.
bool isRegular(std::uint8_t byte) { return !isWhiteSpace(byte) && !isDelimiter(byte); }

std::size_t skipRegular(ByteView text, std::size_t at) {
  while (at < text.size() && isRegular(text[at])) ++at;
  return at;
}

// A run of digits with an optional sign, and nothing else of a number: what object numbers,
// generations and the "R" of a reference are made of.
std::optional<std::size_t> skipUnsignedInteger(ByteView text, std::size_t at) {
  const std::size_t start = at;
  while (at < text.size() && isDigit(text[at])) ++at;
  // A regular byte straight after the digits means another kind of token, so "12" passes but "12a"
  // and "1.5" do not.
  if (at == start || (at < text.size() && isRegular(text[at]))) return std::nullopt;
  return at;
}

// The position after the dictionary or array that opens at position, nesting counted.
std::size_t skipContainer(ByteView text, std::size_t at) {
  // A counter instead of recursion, so deep nesting costs no stack. Arrays and dictionaries share
  // it: "[<</A 1>>]" runs 1, 2, 1, 0.
  int depth = 0;
  while (at < text.size()) {
    const std::uint8_t byte = text[at];
    // Strings and comments are skipped whole, since brackets inside them must not change the
    // depth.
    if (byte == '(') {
      at = literalStringEnd(text, at);
      continue;
    }
    if (byte == '%') {
      at = skipWhiteSpace(text, at);
      continue;
    }
    // The double bracket is tested before the single one, or a nested dictionary would be taken
    // for a hex string.
    if (byte == '<' && at + 1 < text.size() && text[at + 1] == '<') {
      ++depth;
      at += 2;
    } else if (byte == '>' && at + 1 < text.size() && text[at + 1] == '>') {
      --depth;
      at += 2;
    } else if (byte == '<') {
      while (at < text.size() && text[at] != '>') ++at;
      // Taking a hex string up to its own '>' keeps the pairing right: in "<</A<AB>>>" the first
      // '>' closes the string and the other two close the dictionary.
      at = std::min(at + 1, text.size());
      continue;
    } else if (byte == '[') {
      ++depth;
      ++at;
    } else if (byte == ']') {
      --depth;
      ++at;
    } else {
      ++at;
      continue;
    }
    if (depth <= 0) return at;
  }
  // Reached when the container never closes; dictionaryEnd tells this case apart by looking for
  // the closing ">>".
  return at;
}

}  // namespace

std::size_t literalStringEnd(ByteView text, std::size_t at) {
  int depth = 0;
  while (at < text.size()) {
    const std::uint8_t byte = text[at++];
    // The byte after a backslash is passed over unread, so "(a\)b)" ends at its last parenthesis.
    if (byte == '\\') {
      ++at;
    } else if (byte == '(') {
      ++depth;
    } else if (byte == ')' && --depth == 0) {
      break;
    }
  }
  // A backslash as the last byte moves the position one past the end, hence the clamp.
  return std::min(at, text.size());
}

std::size_t skipWhiteSpace(ByteView text, std::size_t at) {
  while (at < text.size()) {
    if (isWhiteSpace(text[at])) {
      ++at;
    } else if (text[at] == '%') {
      while (at < text.size() && text[at] != '\r' && text[at] != '\n') ++at;
    } else {
      break;
    }
  }
  return at;
}

bool isReferenceAt(ByteView text, std::size_t at) {
  at = skipWhiteSpace(text, at);
  const auto number = skipUnsignedInteger(text, at);
  if (!number) return false;
  at = skipWhiteSpace(text, *number);
  const auto generation = skipUnsignedInteger(text, at);
  if (!generation) return false;
  at = skipWhiteSpace(text, *generation);
  // The R must stand alone: "12 0 R/Next" holds a reference, "12 0 RG" does not.
  return at < text.size() && text[at] == 'R' && (at + 1 == text.size() || !isRegular(text[at + 1]));
}

std::size_t skipValue(ByteView text, std::size_t at) {
  at = skipWhiteSpace(text, at);
  if (at >= text.size()) return at;
  const std::uint8_t byte = text[at];
  if (byte == '(') return literalStringEnd(text, at);
  if (byte == '[' || (byte == '<' && at + 1 < text.size() && text[at + 1] == '<')) {
    return skipContainer(text, at);
  }
  if (byte == '<') {
    while (at < text.size() && text[at] != '>') ++at;
    return std::min(at + 1, text.size());
  }
  if (byte == '/') return skipRegular(text, at + 1);
  // Has to come before the plain token case, which would end "12 0 R" after the 12 and leave "0 R"
  // behind as stray values.
  if (isReferenceAt(text, at)) {
    at = skipRegular(text, at);                        // number
    at = skipRegular(text, skipWhiteSpace(text, at));  // generation
    return skipWhiteSpace(text, at) + 1;               // R
  }
  // Stepping over the byte guarantees progress; skipRegular would return the same position and
  // walkEntries would loop forever.
  if (isDelimiter(byte)) return at + 1;  // a stray ')', ']', '>' or brace
  return skipRegular(text, at);
}

namespace {

// Walks the dictionary's own entries in order, giving visit each key and where its value starts
// and ends; visit says whether to go on.
template <typename Visit>
void walkEntries(ByteView text, Visit&& visit) {
  std::size_t at = skipWhiteSpace(text, 0);
  // The dictionary may follow "n g obj" or any other text.
  while (at + 1 < text.size() && !(text[at] == '<' && text[at + 1] == '<')) ++at;
  if (at + 1 >= text.size()) return;
  at += 2;
  for (;;) {
    at = skipWhiteSpace(text, at);
    // A '>' here belongs to this dictionary, because skipValue has already consumed those of
    // nested values.
    if (at >= text.size() || text[at] == '>') return;
    if (text[at] != '/') {
      at = skipValue(text, at);  // a stray value where a key belongs
      continue;
    }
    const std::size_t keyStart = at;
    const std::size_t end = skipRegular(text, at + 1);
    const std::size_t value = skipWhiteSpace(text, end);
    // A name used as a value is consumed here, so in "/Type /Page" the second name is never
    // offered as a key.
    at = skipValue(text, value);
    if (!visit(asText(text.subspan(keyStart, end - keyStart)), value, at)) return;
  }
}

}  // namespace

std::optional<std::size_t> dictionaryValue(ByteView text, std::string_view key) {
  std::optional<std::size_t> found;
  walkEntries(text, [&](std::string_view name, std::size_t value, std::size_t) {
    // The key is compared with its slash, so callers pass "/Length", not "Length".
    if (name == key) found = value;
    return !found;
  });
  return found;
}

std::vector<DictionaryEntry> dictionaryEntries(ByteView text) {
  std::vector<DictionaryEntry> entries;
  walkEntries(text, [&](std::string_view name, std::size_t value, std::size_t next) {
    // The stored names are views, so the bytes of text must outlive the returned entries.
    if (value < text.size()) entries.push_back({name, value, next});
    return true;
  });
  return entries;
}

std::optional<std::size_t> dictionaryEnd(ByteView text) {
  std::size_t at = 0;
  while (at + 1 < text.size() && !(text[at] == '<' && text[at + 1] == '<')) ++at;
  if (at + 1 >= text.size()) return std::nullopt;
  const std::size_t end = skipContainer(text, at);
  // An unclosed dictionary gives the end of text, so the last two bytes are checked; the length
  // test keeps both indexes in range.
  if (end < 2 || text[end - 1] != '>' || text[end - 2] != '>') return std::nullopt;
  return end;
}

std::optional<std::int64_t> dictionaryInteger(ByteView text, std::string_view key) {
  const auto value = dictionaryValue(text, key);
  if (!value || *value >= text.size()) return std::nullopt;
  std::size_t digits = 0;
  const std::int64_t number = readWideInteger(text, *value, &digits);
  // The digit count separates a real 0 from a value that is no number.
  if (digits == 0) return std::nullopt;
  return number;
}

std::vector<std::int64_t> integerArray(ByteView text, std::size_t at) {
  std::vector<std::int64_t> numbers;
  at = skipWhiteSpace(text, at);
  if (at >= text.size() || text[at] != '[') return numbers;
  ++at;
  for (;;) {
    at = skipWhiteSpace(text, at);
    if (at >= text.size() || text[at] == ']') return numbers;
    std::size_t digits = 0, stop = at;
    const std::int64_t number = readWideInteger(text, at, &digits, &stop);
    // Checked before the number is stored, so "[1 2.5 3]" gives just 1, while "[1 2 0 R]" gives 1,
    // 2 and 0 and stops at the R.
    if (digits == 0 || (stop < text.size() && isRegular(text[stop]))) return numbers;
    numbers.push_back(number);
    at = stop;
  }
}

std::vector<std::string_view> nameList(ByteView text, std::size_t at) {
  std::vector<std::string_view> names;
  at = skipWhiteSpace(text, at);
  const bool array = at < text.size() && text[at] == '[';
  if (array) ++at;
  for (;;) {
    at = skipWhiteSpace(text, at);
    if (at >= text.size() || text[at] != '/') return names;
    const std::size_t end = skipRegular(text, at + 1);
    names.push_back(asText(text.subspan(at + 1, end - at - 1)));
    // Outside an array one name is the whole value; going on would pick up the next key of the
    // dictionary.
    if (!array) return names;
    at = end;
  }
}

}  // namespace docseal
