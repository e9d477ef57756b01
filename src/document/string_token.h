#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "document/bytes.h"

namespace docseal {

// White space of ISO 32000-1, 7.2.2: NUL, tab, LF, FF, CR and space.
inline bool isPdfWhiteSpace(std::uint8_t byte) {
  return byte == 0x20 || byte == 0x0A || byte == 0x0D || byte == 0x09 || byte == 0x0C ||
         byte == 0x00;
}

// Where strings and comments of object text begin and end (ISO 32000-1, 7.2.3, 7.3.4). Every
// scan of object text moves by these rules — the object loader, the layout of stream objects,
// the /Length search and the string cipher — so that all of them agree where a string ends,
// both on the input and on the text that the cipher has rewritten:
//  - "(" opens a literal string; a backslash escapes the byte after it, and parentheses nest;
//  - "<" opens a hexadecimal string, which ends at the first ">", unless another "<" follows
//    it: "<<" opens a dictionary and opens no string;
//  - "%" outside strings opens a comment, which ends before the next CR or LF.

// Position just past the literal string that opens at open (its closing parenthesis
// included), or none when it is not closed before the end of bytes.
std::optional<std::size_t> skipLiteralString(ByteView bytes, std::size_t open);
// The same for a hexadecimal string opening at open.
std::optional<std::size_t> skipHexString(ByteView bytes, std::size_t open);
// Position of the end of line (or the end of bytes) that ends the comment opening at percent.
std::size_t skipComment(ByteView bytes, std::size_t percent);

// Where a scan of object text goes on when it stands at position: just past the literal
// string, hexadecimal string or comment that opens there, or position itself when none does
// (a "<<" opens no string). None for a string that does not close before the end of bytes.
std::optional<std::size_t> skipStringOrComment(ByteView bytes, std::size_t position);

// The first position at or after from, outside strings and comments that open before from, where
// a literal string, a hexadecimal string or a comment opens ("<<" is passed over), or
// bytes.size() when none does.
std::size_t findStringOrCommentStart(ByteView bytes, std::size_t from);

// The first position at or after from whose byte is "(", "<", ">" or "%": what a scan for the
// end of a dictionary must stop at; every other byte it passes over. bytes.size() when none.
std::size_t findDictionaryMark(ByteView bytes, std::size_t from);
// The same for "(", "<", "%" and "/": where a scan for a key must stop.
std::size_t findKeyMark(ByteView bytes, std::size_t from);
// The same for "(", "<", ">", "%" and "/": where a scan for both a dictionary's keys and its end
// must stop.
std::size_t findDictionaryOrKeyMark(ByteView bytes, std::size_t from);

// One string or comment of object text.
enum class TextSpanKind : std::uint8_t { literal, hex, comment };
struct TextSpan {
  TextSpanKind kind = TextSpanKind::literal;
  std::size_t begin = 0;  // its opening byte
  std::size_t end = 0;    // just past its closing byte (a comment: its end of line, excluded)
  bool closed = false;    // false for a string that the end of bytes cuts (end is then size)
};

// The first string or comment that opens at or after from, or none. Going on from each span's
// end, a scan of the whole text visits every byte once: linear in the text's size.
std::optional<TextSpan> nextTextSpan(ByteView bytes, std::size_t from);

// Decoders of one PDF string token (ISO 32000-1, 7.3.4). text is the whole range [begin, end);
// positions are indices into it. They append the decoded bytes to output and return where
// decoding stopped: the closing bracket, or text.size() when the token is not closed.

// Finds the opening bracket at or just before position and runs the matching decoder.
std::size_t decodeStringToken(Bytes& output, std::size_t position, ByteView text);
std::size_t decodeHexString(Bytes& output, std::size_t position, ByteView text);
std::size_t decodeLiteralString(Bytes& output, std::size_t position, ByteView text);

}  // namespace docseal
