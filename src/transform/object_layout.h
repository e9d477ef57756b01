#pragma once

#include <cstddef>
#include <optional>

#include "document/bytes.h"
#include "document/string_token.h"

namespace docseal {

// Where the parts of a stream object lie in its bytes.
struct StreamLayout {
  std::size_t keyword = 0;     // the "stream" keyword
  std::size_t dataStart = 0;   // first data byte, after the keyword's end of line
  std::size_t endKeyword = 0;  // the last "endstream"
  // End (exclusive) of the dictionary whose strings are ciphered in place.
  std::size_t dictionaryEnd = 0;
  // Whether the keyword was found after a dictionary delimited by its brackets; otherwise by
  // the plain rule, on bytes too malformed for that.
  bool delimited = false;
};

enum class ObjectShape {
  text,    // no stream: every string of the whole text is ciphered
  stream,  // a stream: data and dictionary strings are ciphered
  opaque,  // "endstream" without a stream keyword before it: left as it is
};

struct ObjectLayout {
  ObjectShape shape = ObjectShape::text;
  StreamLayout stream;
};

// Decides what an object's bytes hold. The stream keyword is the one that follows the object's
// dictionary (found by a balanced scan that skips strings and comments), so that stream data
// or a dictionary string holding the word "stream" does not mislead it; where the dictionary
// cannot be delimited, it is the last "stream" before the last "endstream", and the dictionary
// region ends at the first "stream".
ObjectLayout examineObject(ByteView bytes);

// Whether bytes, which end with the word "stream", are an object header, a dictionary delimited
// by its brackets and then that word: the stream keyword that examineObject takes, whatever
// follows, once an "endstream" does.
bool keywordFollowsDelimitedDictionary(ByteView bytes);

// For bytes that hold no "endstream": the layout of a stream whose dictionary, delimited by its
// brackets, is followed by the stream keyword, or none. Its end keyword is put at the end of
// bytes; where the data ends is for the stream's /Length to say.
std::optional<StreamLayout> streamWithoutEndKeyword(ByteView bytes);

}  // namespace docseal
