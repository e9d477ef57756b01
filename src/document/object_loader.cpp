#include "document/object_loader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "document/byte_search.h"
#include "document/number_text.h"
#include "document/object_stream.h"
#include "document/string_token.h"
#include "transform/object_layout.h"

namespace docseal {
namespace {

bool endsMark(int byte) { return byte == ' ' || byte == '\r' || byte == '\n' || byte == 0; }

// The bytes after a "stream" keyword that are looked at for the blanks and end of line before
// its data.
constexpr std::size_t kStreamGapWindow = 64;

// The text size past which an object's text takes the rest of its room at once: the most that
// the open reserves for an object before it is read.
constexpr std::size_t kOneStepFrom = std::size_t{64} << 10;

// Appends to an object's text. It grows by half, not by doubling, so that an object a little
// larger than its reserve does not hold twice its size. But growth by half holds, at its last
// step, the old buffer and the new one at once: some two and a half times the text. A text past
// kOneStepFrom therefore takes in one step all the room it may still need (room: how many more
// bytes it can take at most, UINT64_MAX where that is not known), where the host can give it, so
// that an object running on to the end of a large file costs its size once. A host that has no
// such block free (a 32-bit one) grows the text by half as before.
void append(Bytes& bytes, const std::uint8_t* from, std::size_t count, std::uint64_t room) {
  const std::size_t needed = bytes.size() + count;
  if (needed > bytes.capacity()) {
    bool reserved = false;
    if (needed > kOneStepFrom && room != UINT64_MAX && room <= bytes.max_size() - bytes.size()) {
      try {
        bytes.reserve(bytes.size() + std::max(count, std::size_t(room)));
        reserved = true;
      } catch (const std::bad_alloc&) {
      }
    }
    if (!reserved) bytes.reserve(std::max(needed, bytes.capacity() + bytes.capacity() / 2));
  }
  bytes.insert(bytes.end(), from, from + count);
}

// The integer that an indirect /Length names: the object "n g obj <integer>" at the offset of
// row n of the table, read without loading it. None when the table has no such object.
// The table the loader reads: the document's own, or for a reader on another thread, the table
// of the document it loads for.
const XrefTable& tableOf(const PdfDocument& document) {
  return document.loadsFor != nullptr ? document.loadsFor->xref : document.xref;
}

std::optional<std::int64_t> readIndirectLength(PdfDocument& document, std::int64_t number) {
  const XrefEntry* row = findEntry(tableOf(document), number);
  if (row == nullptr) return std::nullopt;
  if (row->type == 'c') {
    if (document.loadsFor != nullptr) {
      // Object streams are decoded by the document's own reader, which keeps the last one.
      document.loadNeedsOwner = true;
      return std::nullopt;
    }
    const auto text = loadCompressedObject(document, number);
    std::size_t digits = 0;
    const std::int64_t length = text ? readWideInteger(*text, 0, &digits) : 0;
    if (digits == 0) return std::nullopt;
    return length;
  }
  const std::int64_t offset = row->offset;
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
  const auto held = readHeldLength(text.subspan(at + 3));
  if (!held) return std::nullopt;
  return held->value;
}

// Whether the input's bytes [from, from + count) hold "endstream", read a window at a time.
bool inputHoldsEndKeyword(InputStream& stream, std::int64_t from, std::int64_t count) {
  constexpr std::string_view kEndKeyword = "endstream";
  std::array<std::uint8_t, 4096> window;
  for (std::int64_t at = 0; count - at >= std::int64_t(kEndKeyword.size());) {
    const auto wanted =
        std::size_t(std::min<std::int64_t>(std::int64_t(window.size()), count - at));
    const std::size_t got = peekInput(stream, from + at, window.data(), wanted);
    if (got < kEndKeyword.size()) return false;
    if (findFirst(ByteView(window.data(), got), kEndKeyword)) return true;
    // The next window starts where a keyword cut at this one's end would.
    at += std::int64_t(got - kEndKeyword.size() + 1);
  }
  return false;
}

// Where the "endstream" after the stream data ends (object-relative, in 64 bits: data left in
// the input may be longer than memory could hold), when the dictionary's /Length, direct or
// through the table, puts the data's end right before one; where it puts it before a misspelt
// one, the data's end.
// throughKeyword is the object's bytes through the keyword, dictionary those before it;
// dataLength, when given, is set to the data's length where a true "endstream" follows it.
std::optional<std::uint64_t> endstreamByLength(PdfDocument& document, std::int64_t objectStart,
                                               ByteView throughKeyword, ByteView dictionary,
                                               std::size_t dataStart,
                                               std::int64_t* dataLength = nullptr) {
  InputStream& stream = document.input;
  const auto key = findLengthKey(dictionary, dictionary.size());
  if (!key) return std::nullopt;
  // The value begins after the one delimiter that follows the key.
  const std::size_t value = std::min(dictionary.size(), *key + 8);
  std::optional<std::int64_t> length = readWideInteger(dictionary, value);
  bool lengthInObjectStream = false;
  if (isReference(dictionary.subspan(value))) {
    const XrefEntry* row = findEntry(tableOf(document), *length);
    lengthInObjectStream = row != nullptr && row->type == 'c';
    length = readIndirectLength(document, *length);
  }
  if (!length || *length <= 0 || *length > stream.size) return std::nullopt;
  // A dictionary that cannot be delimited gives readers no /Length to go by (a parser of its
  // tokens fails on it), and the cipher lays such an object out by the plain rule: its data
  // may begin at another "stream", and the /Length written for that data would put the end
  // found here elsewhere in the file written.
  if (!keywordFollowsDelimitedDictionary(throughKeyword)) return std::nullopt;
  const std::int64_t dataEnd = std::int64_t(dataStart) + *length;
  std::uint8_t window[32];
  const std::size_t got = peekInput(stream, objectStart + dataEnd, window, sizeof window);
  std::size_t at = 0;
  while (at < got && isPdfWhiteSpace(window[at])) ++at;
  if (at + 9 <= got && std::memcmp(window + at, "endstream", 9) == 0) {
    if (dataLength != nullptr) *dataLength = *length;
    return std::uint64_t(dataEnd) + at + 9;
  }
  // A misspelt "endstream" (or none before "endobj"): readers still read the data by its
  // /Length, and the scan goes on right after it. The cipher takes such an object for a stream
  // only when its dictionary is delimited; otherwise it writes the object's strings anew, and
  // the data's end by /Length would fall elsewhere once they are. Nor is a /Length that runs
  // past a true "endstream" followed: readers end the data at that keyword (ISO 32000-1,
  // 7.3.8.1), and so does the cipher, whose new /Length for that data would put the end of the
  // object written at the first "endobj" after it. Nor does a length kept in an object stream
  // count here: the cipher reads lengths only from objects that stand in the file (it takes such
  // an object for text and leaves it as it is), and in the file it protects that object stream is
  // encrypted, so the object would read back shorter there.
  if (at + 3 <= got && std::memcmp(window + at, "end", 3) == 0 && !lengthInObjectStream &&
      streamWithoutEndKeyword(throughKeyword) &&
      !inputHoldsEndKeyword(stream, objectStart + std::int64_t(dataStart), *length)) {
    return std::uint64_t(dataEnd);
  }
  return std::nullopt;
}

// The first of the wanted byte values in data[from, to), or to. Where SSE2 is there (every
// x86-64), sixteen bytes are compared at a time against each wanted value; elsewhere eight at a
// time in a word: a byte of x equals b where x ^ b...b has a zero byte, and the lowest zero byte
// that the classic test flags is always a true one.
// Always inlined: it runs once per mark candidate, and a call would redo the set-up each time.
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t findAnyOf(const std::uint8_t* data, std::size_t from,
                                                    std::size_t to,
                                                    const std::array<std::uint8_t, N>& wanted) {
#if defined(__SSE2__) || defined(_M_X64)
  __m128i patterns[N];
  for (std::size_t k = 0; k < N; ++k) patterns[k] = _mm_set1_epi8(char(wanted[k]));
  const auto matches = [&](const std::uint8_t* at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hits = _mm_cmpeq_epi8(block, patterns[0]);
    for (std::size_t k = 1; k < N; ++k)
      hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, patterns[k]));
    return std::uint32_t(_mm_movemask_epi8(hits));
  };
  for (; from + 32 <= to; from += 32) {
    const std::uint32_t hits = matches(data + from) | (matches(data + from + 16) << 16);
    if (hits != 0) return from + std::size_t(std::countr_zero(hits));
  }
  for (; from + 16 <= to; from += 16) {
    const std::uint32_t hits = matches(data + from);
    if (hits != 0) return from + std::size_t(std::countr_zero(hits));
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    std::array<std::uint64_t, N> patterns;
    for (std::size_t k = 0; k < N; ++k) patterns[k] = kOnes * wanted[k];
    for (; from + 8 <= to; from += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + from, 8);
      std::uint64_t hits = 0;
      for (std::size_t k = 0; k < N; ++k) {
        const std::uint64_t v = word ^ patterns[k];
        hits |= (v - kOnes) & ~v;
      }
      hits &= kHighs;
      if (hits != 0) return from + std::size_t(std::countr_zero(hits) / 8);
    }
  }
#endif
  for (; from < to; ++from) {
    if (std::find(wanted.begin(), wanted.end(), data[from]) != wanted.end()) return from;
  }
  return to;
}

// Whether the bytes, which end with "obj", end with the header of an object, "n g obj", at the
// start of a line: an object that reaches one has run into the next.
bool endsWithObjectHeader(ByteView bytes) {
  const auto isDigitByte = [](std::uint8_t byte) { return byte >= '0' && byte <= '9'; };
  std::size_t at = bytes.size() - 3;
  const auto skip = [&](auto&& which) {
    const std::size_t from = at;
    while (at > 0 && which(bytes[at - 1])) --at;
    return at < from;
  };
  return skip(isPdfWhiteSpace) && skip(isDigitByte) && skip(isPdfWhiteSpace) && skip(isDigitByte) &&
         at > 0 && (bytes[at - 1] == '\n' || bytes[at - 1] == '\r');
}

// Whether the cipher takes part of an object's bytes for stream data, by the layout it reads
// them with: a stream, or a delimited dictionary followed by the stream keyword.
bool mayHoldStreamData(ByteView bytes) {
  return examineObject(bytes).shape == ObjectShape::stream || streamWithoutEndKeyword(bytes);
}

// A "%%EOF" whose first "%" a string's backslash escapes: no mark inside that string, but one
// to the plain rule, which knows no strings. size is the object's size through the mark, next
// where the input goes on after it.
struct HiddenMark {
  std::size_t size = 0;
  std::int64_t next = 0;
};

// How many bytes, beyond four times the object's size, the layouts examined for one object's
// hidden marks may add up to: in text that mixes many marks with many words "stream", the marks
// past that are not looked at, and the load stays linear rather than examining the text once
// per mark.
constexpr std::uint64_t kHiddenMarkExamineBudget = std::uint64_t{16} << 20;

// The first hidden mark before the object's end whose text before it may hold stream data.
// The marks are those after which the text first holds a word "stream" or holds another one:
// whether the text before a mark may hold stream data changes only where such a word comes in
// (each mark's text ends in the mark, which no such word overlaps), and a mark after no new word
// ends the object no sooner than the one before it.
std::optional<HiddenMark> firstMarkAfterStreamData(ByteView bytes,
                                                   std::span<const HiddenMark> marks) {
  const std::uint64_t budget = kHiddenMarkExamineBudget + 4 * std::uint64_t(bytes.size());
  std::uint64_t examined = 0;
  for (const HiddenMark& mark : marks) {
    if (mark.size >= bytes.size()) break;
    examined += mark.size;
    if (examined > budget) break;
    if (mayHoldStreamData(bytes.first(mark.size))) return mark;
  }
  return std::nullopt;
}

// Where the scan stands in the object's text, moving by the rules of string_token.h: outside
// strings, in a literal string, in a hexadecimal string, in a comment, or in stream data.
// Marks and the "stream" keyword count only outside strings; a comment runs to the end of its
// line and opens no string, but the marks in it still count, as the plain rule has it.
// Outside strings the scan also counts the arrays and dictionaries left open: readers parse
// an object as tokens, and "endobj" inside an open array is no end to them.
enum class TextState { kPlain, kString, kHexString, kComment, kAfterStream };

}  // namespace

ObjectBuffer& loadObjectLimited(PdfDocument& document, ObjectBuffer& buffer, std::int64_t offset,
                                std::uint64_t limit, std::int64_t nextObject) {
  buffer.bytes.clear();
  buffer.notLoaded = false;
  buffer.dataSize = 0;
  InputStream& stream = document.input;
  if (offset != kCurrentPosition && !seekInput(stream, offset)) return buffer;
  if (!isOpen(stream)) return buffer;
  const std::int64_t objectStart = tellInput(stream);
  Bytes& bytes = buffer.bytes;
  TextState state = TextState::kPlain;
  std::int32_t stringDepth = 0;
  std::int32_t nesting = 0;  // arrays and dictionaries open outside strings
  // Whether the string open now holds the first mark: the word "stream" in it then ends the
  // object at that mark (what follows the word may be stream data, which the cipher changes).
  bool markInOpenString = false;
  bool escapePending = false;    // a string's backslash ended the last block
  std::size_t hexStringEnd = 0;  // just past the ">" that closed the last hexadecimal string
  std::uint64_t dataEnd = 0;     // the end of "endstream" once the data is known
  // Stream data to leave in the input, once known: where it starts in the object and how long
  // it is. Positions in the object count those bytes as if they had been read, so they are
  // 64-bit: left data may be longer than a 32-bit host could hold.
  std::optional<std::pair<std::size_t, std::int64_t>> dataToLeave;
  std::uint64_t left = 0;  // bytes of the object left in the input
  const auto reached = [&] { return std::uint64_t(bytes.size()) + left; };
  // The first mark met inside a string, an array or a dictionary: where the plain rule would
  // have ended the object. Taken after all when the string or bracket turns out not to close
  // before the next object's header or place, or the end of the file (unbalanced text, or
  // binary data read as text).
  std::optional<std::size_t> fallbackSize;
  std::int64_t fallbackNext = 0;
  // The "%%EOF"s before any such mark whose first "%" a string's backslash escapes. Where the
  // text before one holds bytes that the cipher takes for stream data, whether a string is open
  // there turns on those bytes, and the object ends at the first such mark (see finish). The
  // first hidden mark of all will not do: it may stand in a dictionary's string, which the
  // cipher rewrites, and in the protected file the first one is then a later one. A mark whose
  // text holds no stream data is passed over, in the input as in the protected file, and those
  // in rewritten strings are all such marks (they stand before the first "stream", or inside
  // the dictionary before its keyword). Only marks after a new word "stream" are kept.
  std::vector<HiddenMark> hiddenMarks;
  std::size_t searchedForWord = 0;  // the text before it is searched for the word "stream"
  bool escapedPercent = false;      // the scan stopped at a "%" that an escape makes text
  // Each mark is found by its rarest byte: "endobj" by its j, "%%EOF" by its first %, the
  // "stream" keyword by its m. A mark met this way is the same first mark that reading every
  // e and % with its look-ahead would find.
  static constexpr std::array<std::uint8_t, 8> kPlainBytes = {'j', '%', 'm', '(',
                                                              '<', '>', '[', ']'};
  static constexpr std::array<std::uint8_t, 6> kStringBytes = {'(', ')', '\\', 'j', '%', 'm'};
  static constexpr std::array<std::uint8_t, 4> kHexBytes = {'>', 'j', '%', 'm'};
  static constexpr std::array<std::uint8_t, 4> kCommentBytes = {'j', '%', '\r', '\n'};
  static constexpr std::array<std::uint8_t, 2> kStreamBytes = {'j', '%'};
  const auto takeFallback = [&] {
    bytes.resize(*fallbackSize);
    seekInput(stream, fallbackNext);
  };
  // An object that runs on past a mark hidden in a string ends at the first such mark after
  // stream data: the cipher lays such text out by the plain rule (the last "stream" before the
  // last "endstream", wherever it stands), and the string that hid the mark may have opened in
  // that data, or close there, once it is ciphered. Ended so, the object reads the same whatever
  // its data and its rewritten strings hold, as it was written and as it reads back.
  const auto finish = [&]() -> ObjectBuffer& {
    if (hiddenMarks.empty() || buffer.dataSize != 0) return buffer;
    if (const auto mark = firstMarkAfterStreamData(bytes, hiddenMarks)) {
      bytes.resize(mark->size);
      seekInput(stream, mark->next);
    }
    return buffer;
  };
  // Bytes up to the next object's place in the table; none when the table gives no place. An
  // object never runs into the next one's place: rows whose text overlaps would each be
  // written in full.
  const std::uint64_t ownRoom =
      nextObject > objectStart ? std::uint64_t(nextObject - objectStart) : UINT64_MAX;
  // How many more bytes the text can take at most: up to the object's room or the limit (data
  // left in the input counted as reached), or up to the end of data copied whole and a little
  // after it; UINT64_MAX where neither bounds it.
  const std::uint64_t bound = std::min(limit, ownRoom);
  const auto roomLeft = [&](bool inData) {
    std::uint64_t room = bound == UINT64_MAX ? UINT64_MAX : bound - std::min(bound, reached());
    if (inData) room = std::min(room, dataEnd - reached() + kStreamGapWindow);
    return room;
  };

  while (reached() < limit) {
    if (reached() >= ownRoom) {
      if (fallbackSize) takeFallback();
      return finish();
    }
    if (dataToLeave && reached() == dataToLeave->first) {
      // The data is passed over: the writer reads it when it copies the stream.
      buffer.dataAt = bytes.size();
      buffer.dataOffset = objectStart + std::int64_t(reached());
      buffer.dataSize = dataToLeave->second;
      left = std::uint64_t(dataToLeave->second);
      dataToLeave.reset();
      seekInput(stream, buffer.dataOffset + buffer.dataSize);
      continue;
    }
    if (stream.position == stream.end && !refillInput(stream)) break;
    const std::uint8_t* base = stream.buffer.data();
    std::uint64_t room = std::min(limit, ownRoom) - reached();
    const bool inData = reached() < dataEnd;
    if (inData) room = std::min(room, dataEnd - reached());
    if (dataToLeave) room = std::min(room, dataToLeave->first - reached());
    const std::size_t stop =
        stream.position + std::size_t(std::min<std::uint64_t>(room, stream.end - stream.position));
    if (inData) {
      // Stream data whose end the /Length gives: copied whole, marks in it do not count.
      append(bytes, base + stream.position, stop - stream.position, roomLeft(true));
      stream.position = stop;
      continue;
    }
    // Strings and comment ends are followed in place; only a possible mark, object header or
    // "stream" stops the scan.
    std::size_t at = stream.position;
    std::size_t hit = stop;
    while (at < stop) {
      std::size_t next = stop;
      if (state == TextState::kString) {
        if (escapePending) {
          escapePending = false;  // the escaped byte is text whatever it is
          if (base[at] == '%' && !fallbackSize) {
            hit = at++;
            escapedPercent = true;
            break;
          }
          ++at;
          continue;
        }
        next = findAnyOf(base, at, stop, kStringBytes);
      } else if (state == TextState::kPlain) {
        next = findAnyOf(base, at, stop, kPlainBytes);
      } else if (state == TextState::kHexString) {
        next = findAnyOf(base, at, stop, kHexBytes);
      } else if (state == TextState::kComment) {
        next = findAnyOf(base, at, stop, kCommentBytes);
      } else {
        next = findAnyOf(base, at, stop, kStreamBytes);
      }
      if (next == stop) {
        at = stop;
        break;
      }
      at = next + 1;
      const std::uint8_t byte = base[next];
      if (state == TextState::kString && byte == '\\') {
        // The escaped byte is text whatever it is; at the block's end it is passed over later.
        // An escaped "%" stops the scan: it may begin a mark that the plain rule takes.
        if (at < stop && base[at] == '%' && !fallbackSize) {
          hit = at++;
          escapedPercent = true;
          break;
        }
        if (at < stop) {
          ++at;
        } else {
          escapePending = true;
        }
      } else if (state == TextState::kString && byte == '(') {
        if (stringDepth < INT32_MAX) ++stringDepth;
      } else if (state == TextState::kString && byte == ')') {
        if (--stringDepth == 0) {
          state = TextState::kPlain;
          markInOpenString = false;
        }
      } else if (state == TextState::kHexString && byte == '>') {
        state = TextState::kPlain;
        markInOpenString = false;
        hexStringEnd = bytes.size() + (at - stream.position);
      } else if (byte == 'm' && state != TextState::kPlain && !markInOpenString) {
        // The word "stream" inside a string matters only in a string that holds a mark.
      } else if (byte == '(') {
        state = TextState::kString;
        stringDepth = 1;
      } else if ((byte == '<' || byte == '>') && at < stop) {
        // "<<" opens a dictionary, any other "<" a hexadecimal string; ">>" closes a
        // dictionary, a lone ">" nothing.
        if (base[at] == byte) {
          ++at;
          nesting = byte == '<' ? nesting + (nesting < INT32_MAX) : std::max(nesting - 1, 0);
        } else if (byte == '<') {
          state = TextState::kHexString;
        }
      } else if (byte == '[') {
        if (nesting < INT32_MAX) ++nesting;
      } else if (byte == ']') {
        nesting = std::max(nesting - 1, 0);
      } else if (byte == '\r' || byte == '\n') {
        state = TextState::kPlain;
      } else {
        hit = next;
        break;
      }
    }
    append(bytes, base + stream.position, at - stream.position, roomLeft(false));
    stream.position = at;
    if (hit == stop) continue;
    const std::uint8_t kind = base[hit];

    if (stream.end - stream.position < 5) ensureAvailable(stream, 5);
    const std::size_t available = stream.end - stream.position;
    const std::uint8_t* ahead = stream.buffer.data() + stream.position;
    const std::size_t size = bytes.size();
    const auto endsWith = [&](std::string_view word) {
      return size >= word.size() &&
             std::memcmp(bytes.data() + size - word.size(), word.data(), word.size()) == 0;
    };

    if (escapedPercent) {
      escapedPercent = false;
      if (available >= 4 && std::memcmp(ahead, "%EOF", 4) == 0 &&
          (available == 4 || endsMark(ahead[4]))) {
        const ByteView unsearched = ByteView(bytes).subspan(searchedForWord);
        searchedForWord = size;
        if (findFirst(unsearched, "stream")) {
          hiddenMarks.push_back(
              {size + 4, tellInput(stream) + std::int64_t(std::min<std::size_t>(available, 5))});
        }
      }
      continue;
    }

    if (kind == '<' || kind == '>') {
      // A "<" or ">" that ended the block: the byte after it decides.
      if (available >= 1 && ahead[0] == kind) {
        append(bytes, ahead, 1, roomLeft(false));
        ++stream.position;
        nesting = kind == '<' ? nesting + (nesting < INT32_MAX) : std::max(nesting - 1, 0);
      } else if (kind == '<') {
        state = TextState::kHexString;
      }
      continue;
    }
    if (kind == 'm') {
      // "stream" after ">>" or a blank (ISO 32000-1, 7.3.8.1); the data start after its end of
      // line, as readers find it.
      // The ">" must be the end of a dictionary, not of a hexadecimal string: the string
      // rewrite of a text object writes "(x)stream" as "<78>stream", which the cipher still
      // takes for text (no dictionary closes before the word).
      const bool keyword = size >= 7 && endsWith("stream") &&
                           ((bytes[size - 7] == '>' && hexStringEnd != size - 6) ||
                            isPdfWhiteSpace(bytes[size - 7]));
      const bool plainKeyword = keyword && state == TextState::kPlain;
      if ((plainKeyword || (markInOpenString && endsWith("stream"))) && fallbackSize) {
        // A bracket that has held a mark runs on past a stream keyword, or a string that holds
        // one past the word "stream": what follows may be data that gets ciphered, and whether
        // the bracket or string closes would then change from one pass to the next. The object
        // ends where the mark ended it.
        takeFallback();
        return finish();
      }
      if (plainKeyword) {
        state = TextState::kAfterStream;
        nesting = 0;
        if (stream.end - stream.position < kStreamGapWindow) {
          ensureAvailable(stream, kStreamGapWindow);
        }
        const ByteView gap(stream.buffer.data() + stream.position,
                           std::min(kStreamGapWindow, stream.end - stream.position));
        const std::size_t dataStart = size + streamDataStart(gap, 0);
        std::int64_t length = 0;
        const auto end = endstreamByLength(document, objectStart, ByteView(bytes).first(size),
                                           ByteView(bytes).first(size - 6), dataStart, &length);
        // A data end that the /Length puts past the next object's place is no end: the bytes
        // there are another object's, and they differ from one file to the next.
        const bool endInRoom = end && *end <= ownRoom;
        if (endInRoom) dataEnd = *end;
        // Data that ends before the object's room and the limit can be left where it is; a gap
        // longer than the window above was not seen whole.
        if (buffer.leaveStreamData && endInRoom && length > kHeldDataLimit && dataEnd <= limit &&
            dataStart - size < kStreamGapWindow) {
          dataToLeave.emplace(dataStart, length);
        }
      }
      continue;
    }
    if (kind == 'j' && fallbackSize && endsWith("obj") && endsWithObjectHeader(bytes)) {
      takeFallback();
      return finish();
    }

    // A mark counts when a space, CR, LF, 0 or the end of the file follows it.
    std::size_t consumed = 0;  // bytes after the hit that belong to the mark
    bool mark = false;
    if (kind == 'j') {
      mark = endsWith("endobj");
    } else {
      mark = available >= 4 && std::memcmp(ahead, "%EOF", 4) == 0;
      consumed = 4;
    }
    if (!mark || (available > consumed && !endsMark(ahead[consumed]))) {
      if (kind == '%' && state == TextState::kPlain) state = TextState::kComment;
      continue;
    }
    if (state == TextState::kString || state == TextState::kHexString || nesting > 0) {
      if (!fallbackSize) {
        markInOpenString = state != TextState::kPlain && state != TextState::kComment;
        fallbackSize = size + consumed;
        fallbackNext = tellInput(stream) + std::int64_t(std::min(available, consumed + 1));
      }
      continue;
    }
    append(bytes, ahead, consumed, roomLeft(false));
    if (fallbackSize && mayHoldStreamData(bytes)) {
      // The object would run on past a mark that a string or bracket held, over bytes that the
      // cipher takes for stream data: whether the string or bracket closes before this mark
      // would then change once they are ciphered. The object ends where the first mark ended it.
      takeFallback();
      return finish();
    }
    stream.position += std::min(available, consumed + 1);
    return finish();
  }
  // The end of the file (or of the limit) inside a string that held a mark.
  if (fallbackSize) takeFallback();
  return finish();
}

ObjectBuffer& loadObject(PdfDocument& document, ObjectBuffer& buffer, std::int64_t offset) {
  return loadObjectLimited(document, buffer, offset, UINT64_MAX);
}

ObjectBuffer& loadObjectByIndex(PdfDocument& document, ObjectBuffer& buffer, std::int32_t index) {
  if (index == -1) return loadObject(document, buffer, kCurrentPosition);
  const XrefEntry* row = findEntry(document.xref, index);
  if (row == nullptr || row->offset <= 0) {
    // No such row, or a row that holds no object: a loaded, empty buffer.
    buffer.bytes.clear();
    buffer.notLoaded = false;
    return buffer;
  }
  return loadObject(document, buffer, row->offset);
}

}  // namespace docseal
