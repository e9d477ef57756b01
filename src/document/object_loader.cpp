#include "document/object_loader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

#include "document/byte_search.h"
#include "document/number_text.h"

namespace docseal {
namespace {

bool endsMark(int byte) { return byte == ' ' || byte == '\r' || byte == '\n' || byte == 0; }

bool isPdfWhiteSpace(std::uint8_t byte) {
  return byte == 0 || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

void append(Bytes& bytes, const std::uint8_t* from, std::size_t count) {
  // Grow by half, not by doubling, so that an object a little larger than its reserve does not
  // hold twice its size.
  if (bytes.size() + count > bytes.capacity()) {
    bytes.reserve(std::max(bytes.size() + count, bytes.capacity() + bytes.capacity() / 2));
  }
  bytes.insert(bytes.end(), from, from + count);
}

// The integer that an indirect /Length names: the object "n g obj <integer>" at the offset of
// row n of the table, read without loading it. None when the table has no such object.
std::optional<std::int64_t> readIndirectLength(PdfDocument& document, std::int64_t number) {
  const auto& entries = document.xref.entries;
  if (number < 0 || std::uint64_t(number) >= entries.size()) return std::nullopt;
  const std::int64_t offset = entries[std::size_t(number)].offset;
  if (offset <= 0) return std::nullopt;
  std::uint8_t window[64];
  const std::size_t got = peekInput(document.input, offset, window, sizeof window);
  const ByteView text(window, got);
  std::size_t at = 0, digits = 0;
  if (readWideInteger(text, at, &digits, &at) != number || digits == 0) return std::nullopt;
  readWideInteger(text, at, &digits, &at);
  if (digits == 0) return std::nullopt;
  while (at < got && isPdfWhiteSpace(window[at])) ++at;
  if (at + 3 > got || std::memcmp(window + at, "obj", 3) != 0) return std::nullopt;
  const std::int64_t length = readWideInteger(text, at + 3, &digits);
  if (digits == 0) return std::nullopt;
  return length;
}

// Where the "endstream" after the stream data ends (object-relative), when the dictionary's
// /Length, direct or through the table, puts the data's end right before one.
std::optional<std::size_t> endstreamByLength(PdfDocument& document, std::int64_t objectStart,
                                             ByteView dictionary, std::size_t dataStart) {
  InputStream& stream = document.input;
  const auto value = findKey(dictionary, "/Length");
  if (!value) return std::nullopt;
  std::optional<std::int64_t> length = readWideInteger(dictionary, *value);
  if (isReference(dictionary.subspan(*value))) length = readIndirectLength(document, *length);
  if (!length || *length <= 0 || *length > stream.size) return std::nullopt;
  const std::int64_t dataEnd = std::int64_t(dataStart) + *length;
  std::uint8_t window[32];
  const std::size_t got = peekInput(stream, objectStart + dataEnd, window, sizeof window);
  std::size_t at = 0;
  while (at < got && isPdfWhiteSpace(window[at])) ++at;
  if (at + 9 > got || std::memcmp(window + at, "endstream", 9) != 0) return std::nullopt;
  return std::size_t(dataEnd) + at + 9;
}

// The first of three byte values in data[from, to), or to. Eight bytes at a time: a byte of
// x equals b where (x ^ b...b) has a zero byte, and the lowest zero byte that the classic
// test flags is always a true one.
std::size_t findAnyOf(const std::uint8_t* data, std::size_t from, std::size_t to, std::uint8_t a,
                      std::uint8_t b, std::uint8_t c) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    const auto zeroBytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    for (; from + 8 <= to; from += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + from, 8);
      const std::uint64_t hits = zeroBytes(word ^ (kOnes * a)) | zeroBytes(word ^ (kOnes * b)) |
                                 zeroBytes(word ^ (kOnes * c));
      if (hits != 0) return from + std::size_t(std::countr_zero(hits) / 8);
    }
  }
  for (; from < to; ++from) {
    if (data[from] == a || data[from] == b || data[from] == c) return from;
  }
  return to;
}

// Follows literal strings and comments through the object's text, so that a mark or a
// "stream" written inside a string can be told from a real one. Advances incrementally: every
// byte is looked at once however many marks the object holds.
struct TextLexer {
  std::size_t position = 0;
  std::int32_t stringDepth = 0;
  bool inComment = false;

  bool plainTextAt(ByteView bytes, std::size_t to) {
    const std::uint8_t* data = bytes.data();
    while (position < to) {
      // Only these bytes change the state; everything between them is passed word by word.
      if (stringDepth > 0) {
        position = findAnyOf(data, position, to, '(', ')', '\\');
      } else if (inComment) {
        position = findAnyOf(data, position, to, '\r', '\n', '\n');
      } else {
        position = findAnyOf(data, position, to, '(', '%', '%');
      }
      if (position < to) step(data[position++]);
    }
    position = std::max(position, to);
    return stringDepth == 0;
  }

  void step(std::uint8_t byte) {
    if (stringDepth > 0) {
      if (byte == '\\') {
        ++position;
      } else if (byte == '(') {
        if (stringDepth < INT32_MAX) ++stringDepth;
      } else if (byte == ')') {
        --stringDepth;
      }
    } else if (inComment) {
      inComment = byte != '\r' && byte != '\n';
    } else if (byte == '(') {
      stringDepth = 1;
    } else if (byte == '%') {
      inComment = true;
    }
  }
};

}  // namespace

ObjectBuffer& loadObjectLimited(PdfDocument& document, ObjectBuffer& buffer, std::int64_t offset,
                                std::size_t limit) {
  buffer.bytes.clear();
  buffer.notLoaded = false;
  InputStream& stream = document.input;
  if (offset != kCurrentPosition && !seekInput(stream, offset)) return buffer;
  if (!isOpen(stream)) return buffer;
  const std::int64_t objectStart = tellInput(stream);
  Bytes& bytes = buffer.bytes;
  TextLexer lexer;
  bool streamSeen = false;
  std::size_t dataEnd = 0;  // the end of "endstream" once the data is known
  // Each mark is found by its rarest byte: "endobj" by its j, "%%EOF" by its first %, the
  // "stream" keyword by its m. A mark met this way is the same first mark that reading every
  // e and % with its look-ahead would find.
  while (bytes.size() < limit) {
    if (stream.position == stream.end && !refillInput(stream)) break;
    const std::uint8_t* base = stream.buffer.data();
    std::size_t room = limit - bytes.size();
    const bool inData = bytes.size() < dataEnd;
    if (inData) room = std::min(room, dataEnd - bytes.size());
    const std::size_t stop = stream.position + std::min(room, stream.end - stream.position);
    if (inData) {
      // Stream data whose end the direct /Length gives: copied whole, marks in it do not count.
      append(bytes, base + stream.position, stop - stream.position);
      stream.position = stop;
      continue;
    }
    const std::size_t hit =
        findAnyOf(base, stream.position, stop, 'j', '%', streamSeen ? 'j' : 'm');
    const bool found = hit < stop;
    append(bytes, base + stream.position, (found ? hit + 1 : stop) - stream.position);
    stream.position = found ? hit + 1 : stop;
    if (!found) continue;
    const std::uint8_t kind = base[hit];
    if (stream.end - stream.position < 5) ensureAvailable(stream, 5);
    const std::size_t available = stream.end - stream.position;
    const std::uint8_t* ahead = stream.buffer.data() + stream.position;
    const std::size_t size = bytes.size();
    const auto endsWith = [&](std::string_view word) {
      return size >= word.size() &&
             std::memcmp(bytes.data() + size - word.size(), word.data(), word.size()) == 0;
    };

    if (kind == 'm') {
      // "stream" after ">>" or a blank, then its end of line (ISO 32000-1, 7.3.8.1).
      if (!streamSeen && size >= 7 && endsWith("stream") && available >= 1 &&
          (ahead[0] == '\r' || ahead[0] == '\n') &&
          (bytes[size - 7] == '>' || isPdfWhiteSpace(bytes[size - 7])) &&
          lexer.plainTextAt(bytes, size - 6)) {
        streamSeen = true;
        const std::size_t eol = ahead[0] == '\r' && available >= 2 && ahead[1] == '\n' ? 2 : 1;
        const auto end =
            endstreamByLength(document, objectStart, ByteView(bytes).first(size - 6), size + eol);
        if (end) dataEnd = *end;
      }
      continue;
    }

    // A mark counts when a space, CR, LF, 0 or the end of the file follows it.
    std::size_t markStart = 0;
    std::size_t consumed = 0;  // bytes after the hit that belong to the mark
    if (kind == 'j') {
      if (!endsWith("endobj")) continue;
      markStart = size - 6;
    } else {
      if (available < 4 || std::memcmp(ahead, "%EOF", 4) != 0) continue;
      markStart = size - 1;
      consumed = 4;
    }
    if (available > consumed && !endsMark(ahead[consumed])) continue;
    // Before any stream, a mark inside a literal string is text, not the object's end.
    if (!streamSeen && !lexer.plainTextAt(bytes, markStart)) continue;

    append(bytes, ahead, consumed);
    stream.position += std::min(available, consumed + 1);
    break;
  }
  return buffer;
}

ObjectBuffer& loadObject(PdfDocument& document, ObjectBuffer& buffer, std::int64_t offset) {
  return loadObjectLimited(document, buffer, offset, SIZE_MAX);
}

ObjectBuffer& loadObjectByIndex(PdfDocument& document, ObjectBuffer& buffer, std::int32_t index) {
  if (index == -1) return loadObject(document, buffer, kCurrentPosition);
  const auto& entries = document.xref.entries;
  if (index < 0 || std::size_t(index) >= entries.size() || entries[index].offset <= 0) {
    // No such row, or a row that holds no object: a loaded, empty buffer.
    buffer.bytes.clear();
    buffer.notLoaded = false;
    return buffer;
  }
  return loadObject(document, buffer, entries[index].offset);
}

}  // namespace docseal
