#include "document/object_loader.h"

#include <algorithm>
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

// The "stream" keyword: after the dictionary's ">>" or a blank, and before an end of line.
std::optional<std::size_t> findStreamKeyword(ByteView bytes, std::size_t from) {
  while (from < bytes.size()) {
    const auto hit = findFirst(bytes.subspan(from), "stream");
    if (!hit) return std::nullopt;
    const std::size_t at = from + *hit;
    const std::size_t after = at + 6;
    const bool opens = at > 0 && (bytes[at - 1] == '>' || isPdfWhiteSpace(bytes[at - 1]));
    const bool eol = after < bytes.size() && (bytes[after] == '\n' || bytes[after] == '\r');
    if (opens && eol) return at;
    from = after;
  }
  return std::nullopt;
}

// Where the "endstream" after the stream data ends (object-relative), when the dictionary's
// direct /Length puts the data's end right before one, and the data's range.
struct StreamExtent {
  std::int64_t dataStart = 0;
  std::int64_t dataEnd = 0;
  std::int64_t endstreamEnd = 0;
};

std::optional<StreamExtent> streamExtentByLength(InputStream& stream, std::int64_t objectStart,
                                                 ByteView loaded, std::size_t keyword) {
  const ByteView dictionary = loaded.first(keyword);
  const auto value = findKey(dictionary, "/Length");
  if (!value || isReference(dictionary.subspan(*value))) return std::nullopt;
  const std::int64_t length = readWideInteger(dictionary, *value);
  if (length <= 0 || length > stream.size) return std::nullopt;

  // ISO 32000-1, 7.3.8.1: the data starts after the end of line that follows "stream".
  std::size_t dataStart = keyword + 6;
  if (loaded[dataStart] == '\r') ++dataStart;
  if (dataStart < loaded.size() && loaded[dataStart] == '\n' && loaded[dataStart - 1] != '\n') {
    ++dataStart;
  }
  StreamExtent extent;
  extent.dataStart = std::int64_t(dataStart);
  extent.dataEnd = extent.dataStart + length;

  std::uint8_t window[32];
  const std::size_t got = peekInput(stream, objectStart + extent.dataEnd, window, sizeof window);
  std::size_t at = 0;
  while (at < got && isPdfWhiteSpace(window[at])) ++at;
  if (at + 9 > got || std::memcmp(window + at, "endstream", 9) != 0) return std::nullopt;
  extent.endstreamEnd = extent.dataEnd + std::int64_t(at) + 9;
  return extent;
}

// Follows literal strings and comments through the object's text, so that a mark written
// inside a string can be told from a real one. Advances incrementally: every byte is looked at
// once however many marks the object holds.
struct TextLexer {
  std::size_t position = 0;
  std::int32_t stringDepth = 0;
  bool inComment = false;

  void advance(ByteView bytes, std::size_t to) {
    while (position < to) {
      const std::uint8_t byte = bytes[position++];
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
  }
};

// Decides whether a mark found in an object ends it. Marks inside stream data do not when the
// direct /Length places the data's end at an "endstream" past them, nor marks inside a literal
// string of an object's text before any stream; every other mark does.
struct MarkJudge {
  bool streamSeen = false;
  std::size_t streamSearchFrom = 0;
  std::size_t marksFrom = 0;  // the end of "endstream" once the data was stepped over
  TextLexer lexer;

  bool endsObject(InputStream& stream, std::int64_t objectStart, ByteView bytes,
                  std::size_t markStart) {
    if (streamSeen) return true;
    const ByteView before = bytes.first(markStart);
    if (const auto keyword = findStreamKeyword(before, streamSearchFrom)) {
      streamSeen = true;
      const auto extent = streamExtentByLength(stream, objectStart, bytes, *keyword);
      if (extent && std::int64_t(markStart) >= extent->dataStart &&
          std::int64_t(markStart) < extent->dataEnd) {
        marksFrom = std::size_t(extent->endstreamEnd);
        return false;
      }
      return true;
    }
    streamSearchFrom = markStart >= 6 ? markStart - 6 : 0;
    lexer.advance(bytes, markStart);
    return lexer.stringDepth == 0;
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
  MarkJudge judge;

  while (bytes.size() < limit) {
    if (stream.position == stream.end && !refillInput(stream)) break;
    const std::uint8_t* base = stream.buffer.data();
    std::size_t room = limit - bytes.size();
    const bool inData = bytes.size() < judge.marksFrom;
    if (inData) room = std::min(room, judge.marksFrom - bytes.size());
    const std::size_t stop = stream.position + std::min(room, stream.end - stream.position);
    if (inData) {
      append(bytes, base + stream.position, stop - stream.position);
      stream.position = stop;
      continue;
    }
    std::size_t hit = stream.position;
    while (hit < stop && base[hit] != 'e' && base[hit] != '%') ++hit;
    const bool found = hit < stop;
    append(bytes, base + stream.position, (found ? hit + 1 : stop) - stream.position);
    stream.position = found ? hit + 1 : stop;
    if (!found) continue;

    // The look-ahead after e or %: "ndobj" or "%EOF", then a space, CR, LF, 0 or the end of
    // the file. It is taken only on a match; otherwise scanning resumes right after the byte.
    const std::string_view rest = base[hit] == 'e' ? "ndobj" : "%EOF";
    ensureAvailable(stream, rest.size() + 1);
    const std::size_t available = stream.end - stream.position;
    const std::uint8_t* ahead = stream.buffer.data() + stream.position;
    if (available < rest.size() || std::memcmp(ahead, rest.data(), rest.size()) != 0) continue;
    if (available > rest.size() && !endsMark(ahead[rest.size()])) continue;
    if (!judge.endsObject(stream, objectStart, bytes, bytes.size() - 1)) continue;

    append(bytes, ahead, rest.size());
    stream.position += std::min(available, rest.size() + 1);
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
