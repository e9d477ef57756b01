#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "document/bytes.h"

namespace docseal {

// Reading a dictionary's own entries (ISO 32000-1, 7.3.7) in object text: the first "<<" of
// text opens the dictionary; keys of nested dictionaries and arrays, and names used as
// values, do not count. Any white space or comment may separate the tokens.

// Where the value of key starts (its first byte), or none when the dictionary lacks the key.
std::optional<std::size_t> dictionaryValue(ByteView text, std::string_view key);

// One of a dictionary's own entries: its key (with the slash) and where its value starts and
// ends (skipValue's end).
struct DictionaryEntry {
  std::string_view key;
  std::size_t valueStart = 0;
  std::size_t valueEnd = 0;
};

// The dictionary's own entries in text order, read in one pass the way dictionaryValue reads
// them: where a key stands twice, dictionaryValue finds the first. An entry whose value would
// start at the end of text is left out.
std::vector<DictionaryEntry> dictionaryEntries(ByteView text);

// Where the dictionary that the first "<<" of text opens ends (just past its ">>").
std::optional<std::size_t> dictionaryEnd(ByteView text);

// The integer value of key; none when absent or not a number. An indirect reference gives its
// object number, and isReferenceAt tells the two apart.
std::optional<std::int64_t> dictionaryInteger(ByteView text, std::string_view key);

// Whether an indirect reference "n g R" starts at position.
bool isReferenceAt(ByteView text, std::size_t position);

// The integers of an array that starts at position ("[1 2 3]"); empty when there is none.
// Stops at the first element that is not an integer.
std::vector<std::int64_t> integerArray(ByteView text, std::size_t position);

// The names of a value that is a name or an array of names, without their slashes.
std::vector<std::string_view> nameList(ByteView text, std::size_t position);

// The position after the value that starts at position (a number, a name, a string, an array,
// a dictionary, a reference or a keyword), white space before it skipped.
std::size_t skipValue(ByteView text, std::size_t position);

// The position after the literal string that opens at position, nested parentheses and
// escapes counted; the end of text when it never closes.
std::size_t literalStringEnd(ByteView text, std::size_t position);

// The position of the first byte that is neither white space nor inside a comment.
std::size_t skipWhiteSpace(ByteView text, std::size_t position);

}  // namespace docseal
