#include "document/xref_parser.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "document/byte_search.h"
#include "document/number_text.h"
#include "document/object_loader.h"
#include "document/string_token.h"

namespace docseal {
namespace {

// A trailer dictionary is a few hundred bytes; reading at most this much of the text after
// "trailer" keeps a chain of sections that share one far-away "%%EOF" from rereading the file.
constexpr std::size_t kTrailerTextLimit = 64 * 1024;

bool isDelimiterAfterKey(std::uint8_t byte) {
  return byte == '<' || byte == ' ' || byte == '(' || byte == '[' || byte == '/' || byte == '\r' ||
         byte == '\n';
}

bool isNameEnd(std::uint8_t byte) {
  return isBlank(byte) || byte == 0 || byte == '/' || byte == '<' || byte == '>' || byte == '[' ||
         byte == ']' || byte == '(' || byte == ')' || byte == '{' || byte == '}' || byte == '%';
}

// What one trailer dictionary gives. Value positions are where the value starts once the one
// delimiter after the key is passed, as for findKey.
struct TrailerKeys {
  std::optional<std::size_t> size, prev, root, info, encrypt, id, xrefStream;
  // The direct Encrypt dictionary, "<<" through ">>", when /Encrypt holds one.
  std::size_t encryptDictBegin = 0, encryptDictEnd = 0;
};

std::size_t skipLiteralString(ByteView text, std::size_t at) {
  int depth = 0;
  while (at < text.size()) {
    const std::uint8_t byte = text[at++];
    if (byte == '\\') {
      ++at;
    } else if (byte == '(') {
      ++depth;
    } else if (byte == ')' && --depth == 0) {
      break;
    }
  }
  return std::min(at, text.size());
}

// Walks the dictionary that starts at the trailer's first "<<" and records its own keys only:
// strings and nested dictionaries are stepped over, so a key inside a direct dictionary does
// not count, and ">>>>" closes both levels. Keys count only when the dictionary is closed.
TrailerKeys scanTrailer(ByteView text) {
  TrailerKeys keys;
  const auto open = findFirst(text, "<<");
  if (!open) return keys;
  TrailerKeys found;
  std::size_t at = *open + 2;
  int depth = 1;
  std::optional<std::size_t> pendingEncryptDict;
  while (at < text.size()) {
    const std::uint8_t byte = text[at];
    if (byte == '(') {
      at = skipLiteralString(text, at);
    } else if (byte == '%') {
      while (at < text.size() && text[at] != '\r' && text[at] != '\n') ++at;
    } else if (byte == '<' && at + 1 < text.size() && text[at + 1] == '<') {
      if (depth == 1 && pendingEncryptDict == at) found.encryptDictBegin = at;
      ++depth;
      at += 2;
    } else if (byte == '<') {
      while (at < text.size() && text[at] != '>') ++at;
      ++at;
    } else if (byte == '>' && at + 1 < text.size() && text[at + 1] == '>') {
      --depth;
      at += 2;
      if (depth == 1 && found.encryptDictBegin != 0 && found.encryptDictEnd == 0) {
        found.encryptDictEnd = at;
      }
      if (depth == 0) return found;
    } else if (byte == '/' && depth == 1) {
      std::size_t end = at + 1;
      while (end < text.size() && !isNameEnd(text[end])) ++end;
      const std::string_view name = asText(text.subspan(at, end - at));
      if (end < text.size() && isDelimiterAfterKey(text[end])) {
        const std::size_t value = end + 1;
        auto record = [&](std::optional<std::size_t>& slot) {
          if (!slot) slot = value;
        };
        if (name == "/Size") record(found.size);
        if (name == "/Prev") record(found.prev);
        if (name == "/Root") record(found.root);
        if (name == "/Info") record(found.info);
        if (name == "/ID") record(found.id);
        if (name == "/XRefStm") record(found.xrefStream);
        if (name == "/Encrypt" && !found.encrypt) {
          found.encrypt = value;
          std::size_t start = end;
          while (start < text.size() && isBlank(text[start])) ++start;
          pendingEncryptDict = start;
        }
      }
      at = end;
    } else {
      ++at;
    }
  }
  return keys;  // never closed: no key counts
}

struct Section {
  std::int64_t start = 0;
  std::int64_t size = 0;
  std::int64_t prev = -1;
  bool hybrid = false;
};

std::int64_t maxRows(const InputStream& stream) { return stream.size / 8 + 1024; }

bool readExact(InputStream& stream, std::int64_t offset, std::uint8_t* out, std::size_t count) {
  return seekInput(stream, offset) && readInput(stream, out, count) == count;
}

// Pass 1: from "xref" to the keyword "trailer", each subsection skipped by arithmetic on its
// count of 20-byte rows. Returns the offset of "trailer".
std::optional<std::int64_t> findTrailer(PdfDocument& document, std::int64_t start) {
  InputStream& stream = document.input;
  constexpr std::size_t kWindow = 35;
  std::uint8_t* window = document.scratch.data();
  std::int64_t cursor = start + 4;
  for (;;) {
    if (!readExact(stream, cursor, window, kWindow)) return std::nullopt;
    if (std::memcmp(window, "trailer", 7) == 0) return cursor;
    const ByteView text(window, kWindow);
    std::size_t at = 0;
    while (at < kWindow && isBlank(text[at])) ++at;
    while (at < kWindow && isDigit(text[at])) ++at;
    while (at < kWindow && isBlank(text[at])) ++at;
    std::size_t stop = at;
    const std::int64_t count = readWideInteger(text, at, nullptr, &stop);
    at = stop;
    while (at < kWindow && isBlank(text[at])) ++at;
    // A count with a sign would move the cursor backwards, and could loop.
    if (at == 0 || count < 0) return std::nullopt;
    if (count > (stream.size - cursor) / 20) return std::nullopt;
    cursor += std::int64_t(at) + 20 * count;
  }
}

// Pass 2: the trailer's keys. The chain-wide keys are taken from the newest trailer that has
// them.
void takeChainKeys(XrefTable& table, ByteView text, const TrailerKeys& keys, TrailerChain& chain) {
  if (keys.root && !chain.root) {
    table.rootObject = readInteger(text, *keys.root);
    chain.root = true;
  }
  if (keys.info && !chain.info) {
    table.infoObject = readInteger(text, *keys.info);
    chain.info = true;
  }
  if (keys.encrypt && !chain.encrypt) {
    chain.encrypt = true;
    const std::size_t at = *keys.encrypt;
    if (text.size() >= at + 4 && asText(text.subspan(at, 4)) == "null") {
      table.encrypted = false;
    } else if (keys.encryptDictEnd > keys.encryptDictBegin) {
      table.encrypted = true;
      const auto dict =
          text.subspan(keys.encryptDictBegin, keys.encryptDictEnd - keys.encryptDictBegin);
      table.directEncryptDictionary.assign(dict.begin(), dict.end());
    } else {
      table.encrypted = true;
      table.encryptObject = readInteger(text, at);
    }
  }
  if (keys.id && !chain.id) {
    chain.id = true;
    std::size_t at = *keys.id;
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\r' || text[at] == '\n' || text[at] == '[')) {
      ++at;
    }
    table.trailerId.clear();
    if (at < text.size()) decodeStringToken(table.trailerId, at, text);
  }
}

bool readTrailer(PdfDocument& document, std::int64_t trailerOffset, Section& section,
                 TrailerChain& chain) {
  ObjectBuffer buffer;
  loadObjectLimited(document, buffer, trailerOffset + 7, kTrailerTextLimit);
  const ByteView text(buffer.bytes);
  const TrailerKeys keys = scanTrailer(text);
  if (keys.size) section.size = readWideInteger(text, *keys.size);
  if (keys.prev) section.prev = readWideInteger(text, *keys.prev);
  section.hybrid = keys.xrefStream.has_value();
  takeChainKeys(document.xref, text, keys, chain);
  return section.size > 0;
}

// Skips blanks; returns the first other byte, or -1 at end of file.
int skipBlanks(InputStream& stream) {
  int byte = getByte(stream);
  while (byte >= 0 && isBlank(std::uint8_t(byte))) byte = getByte(stream);
  return byte;
}

// A run of 1 to 20 digits; the byte that ends the run is consumed. None without a digit.
std::optional<std::int64_t> readDigitRun(InputStream& stream) {
  std::uint8_t digits[21] = {};
  std::size_t count = 0;
  int byte = getByte(stream);
  while (byte >= 0 && isDigit(std::uint8_t(byte)) && count < 20) {
    digits[count++] = std::uint8_t(byte);
    byte = getByte(stream);
  }
  if (count == 0) return std::nullopt;
  return readWideInteger(ByteView(digits, count), 0);
}

// "%d %d %c" over a zero-terminated line, the numbers read without wrapping.
struct EntryLine {
  std::int64_t offset = 0;
  std::int64_t generation = 0;
  std::uint8_t type = 0;
};

// Eight decimal digits read as one word where the machine is little-endian: every byte must be
// 0x30 to 0x39 (its high half 3, and adding 6 leaves it so), then pairs, fours and the eight
// are joined by multiplications. None when a byte is not a digit.
std::optional<std::int64_t> readEightDigits(const std::uint8_t* text) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word;
    std::memcpy(&word, text, 8);
    constexpr std::uint64_t kHighHalves = 0xF0F0F0F0F0F0F0F0ull;
    if (((word & kHighHalves) | (((word + 0x0606060606060606ull) & kHighHalves) >> 4)) !=
        0x3333333333333333ull) {
      return std::nullopt;
    }
    word = ((word & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    word = ((word & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    return std::int64_t(((word & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
  } else {
    std::int64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      if (!isDigit(text[i])) return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  }
}

// The standard's own row, "nnnnnnnnnn ggggg t", read without the general scan.
std::optional<EntryLine> scanStandardRow(ByteView line) {
  if (line.size() < 18 || line[10] != ' ' || line[16] != ' ' || isBlank(line[17]) ||
      line[17] == 0) {
    return std::nullopt;
  }
  // The offset's last two digits and the generation are one more word, "dd0ggggg" once the
  // space between them (checked above) stands in as a 0.
  std::uint8_t rest[8];
  std::memcpy(rest, line.data() + 8, 8);
  rest[2] = '0';
  const auto high = readEightDigits(line.data());
  const auto low = readEightDigits(rest);
  if (!high || !low) return std::nullopt;
  return EntryLine{*high * 100 + *low / 1000000, *low % 1000000, line[17]};
}

std::optional<EntryLine> scanEntryLine(ByteView line) {
  if (auto standard = scanStandardRow(line)) return standard;
  line = line.first(std::find(line.begin(), line.end(), 0) - line.begin());
  EntryLine entry;
  std::size_t at = 0, digits = 0;
  entry.offset = readWideInteger(line, at, &digits, &at);
  if (digits == 0) return std::nullopt;
  entry.generation = readWideInteger(line, at, &digits, &at);
  if (digits == 0) return std::nullopt;
  while (at < line.size() && isBlank(line[at])) ++at;
  if (at >= line.size()) return std::nullopt;
  entry.type = line[at];
  return entry;
}

void fillRow(XrefEntry& row, std::int64_t number, const EntryLine& line, std::int64_t fileSize) {
  row.number = static_cast<std::int32_t>(number);
  // Offsets at or past the end of the file load nothing; holding them as the file size keeps
  // them there instead of letting them wrap into the file.
  std::int64_t offset = std::clamp<std::int64_t>(line.offset, -1, fileSize);
  // A free row is never an object: its first field links the free list, it is no offset.
  if (line.type == 'f' && offset > 0) offset = 0;
  row.offset = static_cast<std::int32_t>(offset);
  row.generation =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(line.generation, INT32_MIN, INT32_MAX));
  row.type = line.type;
  row.bytes.clear();
  row.newOffset = 0;
}

// Pass 3: the subsections' rows, each filling its row only while no newer section has.
// One line as readLine reads it, without filling the rest of the buffer with zeros: viewed in
// the stream's own buffer when the whole line and the byte after its end are there, otherwise
// read into scratch. Rows are 20 bytes; this keeps the table's cost to one pass over them.
ByteView readLineView(InputStream& stream, std::span<std::uint8_t> scratch) {
  const std::uint8_t* text = stream.buffer.data() + stream.position;
  const std::size_t available = stream.end - stream.position;
  const std::size_t limit = std::min(available, scratch.size() + 1);
  std::size_t eol = 0;
  while (eol < limit && text[eol] != '\r' && text[eol] != '\n') ++eol;
  if (eol < limit && eol + 1 < available) {
    std::size_t next = eol + 1;
    if (text[next] == '\r' || text[next] == '\n') ++next;
    stream.position += next;
    return ByteView(text, eol);
  }
  const std::int32_t stored = readLine(scratch, stream);
  return ByteView(scratch.data(), std::size_t(stored));
}

bool isLineEnd(std::uint8_t byte) { return byte == '\r' || byte == '\n'; }

// The row of a well-formed table straight from the stream's buffer: a standard row whose line
// ends at its 19th or 20th byte. It consumes and gives exactly what readLineView and
// scanEntryLine would (the standard row's 18 bytes hold no end of line), without looking for
// the line's end byte by byte; anything else is left to them.
std::optional<EntryLine> readStandardRowInPlace(InputStream& stream) {
  if (stream.end - stream.position < 21) return std::nullopt;
  const std::uint8_t* text = stream.buffer.data() + stream.position;
  std::size_t eol = 18;
  if (!isLineEnd(text[eol]) && !isLineEnd(text[++eol])) return std::nullopt;
  auto entry = scanStandardRow(ByteView(text, eol));
  if (!entry) return std::nullopt;
  stream.position += isLineEnd(text[eol + 1]) ? eol + 2 : eol + 1;
  return entry;
}

// lineBudget bounds the rows read over the whole chain: sections of a sound file do not share
// rows, so a few times the rows the file can hold is plenty, and overlapping hostile sections
// cannot make the chain reread the file over and over.
bool readEntries(PdfDocument& document, std::int64_t start, std::int64_t& lineBudget) {
  InputStream& stream = document.input;
  XrefTable& table = document.xref;
  std::uint8_t keyword[4];
  if (!readExact(stream, start, keyword, 4) || std::memcmp(keyword, "xref", 4) != 0) return false;
  const std::span<std::uint8_t> line(document.scratch.data(), PdfDocument::kScratchSize);
  for (;;) {
    int byte = skipBlanks(stream);
    if (byte < 0) return false;
    if (byte == 't') return true;
    ungetByte(stream);
    const auto first = readDigitRun(stream);
    if (!first) return false;
    if (skipBlanks(stream) < 0) return false;
    ungetByte(stream);
    const auto count = readDigitRun(stream);
    if (!count) return false;
    if (skipBlanks(stream) < 0) return false;
    ungetByte(stream);
    // Every row of a subsection takes 20 bytes of the file: a table larger than the file could
    // describe is not allocated.
    if (*first > maxRows(stream) || *count > maxRows(stream) - *first) return false;
    const std::int64_t end = *first + *count;
    if (std::size_t(end) > table.entries.size()) table.entries.resize(std::size_t(end));
    for (std::int64_t k = *first; k < end; ++k) {
      if (--lineBudget < 0) return false;
      auto entry = readStandardRowInPlace(stream);
      if (!entry) {
        const ByteView text = readLineView(stream, line);
        if (text.empty()) break;
        entry = scanEntryLine(text);
      }
      if (entry && table.entries[std::size_t(k)].offset < 0) {
        fillRow(table.entries[std::size_t(k)], k, *entry, stream.size);
      }
    }
  }
}

enum class SectionResult { kFailed, kRead, kHybrid, kRepeated };

SectionResult readSection(PdfDocument& document, Section& section, TrailerChain& chain,
                          const std::unordered_set<std::int64_t>& visited,
                          std::int64_t& lineBudget) {
  InputStream& stream = document.input;
  int byte = getByte(stream);
  while (byte == '\r' || byte == '\n' || byte == ' ') byte = getByte(stream);
  if (byte < 0) return SectionResult::kFailed;
  section.start = tellInput(stream) - 1;
  // A /Prev that leads back into the chain would read the same sections for ever.
  if (visited.contains(section.start)) return SectionResult::kRepeated;
  std::uint8_t keyword[4];
  if (!readExact(stream, section.start, keyword, 4) || std::memcmp(keyword, "xref", 4) != 0) {
    return SectionResult::kFailed;
  }
  const auto trailer = findTrailer(document, section.start);
  if (!trailer || !readTrailer(document, *trailer, section, chain)) return SectionResult::kFailed;
  // A hybrid file lists some objects only in its cross-reference stream; rewriting it from the
  // table would lose them.
  if (section.hybrid) return SectionResult::kHybrid;
  XrefTable& table = document.xref;
  if (table.entries.empty()) {
    table.entries.resize(std::size_t(std::min(section.size, maxRows(stream))));
  }
  return readEntries(document, section.start, lineBudget) ? SectionResult::kRead
                                                          : SectionResult::kFailed;
}

}  // namespace

std::int32_t readLine(std::span<std::uint8_t> buffer, InputStream& stream) {
  std::fill(buffer.begin(), buffer.end(), 0);
  std::size_t stored = 0;
  for (;;) {
    const int byte = getByte(stream);
    if (byte < 0) break;
    if (byte == '\r' || byte == '\n') {
      const int next = getByte(stream);
      if (next >= 0 && next != '\r' && next != '\n') ungetByte(stream);
      break;
    }
    if (stored == buffer.size()) break;
    buffer[stored++] = std::uint8_t(byte);
  }
  return static_cast<std::int32_t>(stored);
}

std::int32_t parseXref(PdfDocument& document) {
  XrefTable& table = document.xref;
  table.document = &document;
  TrailerChain chain;
  std::unordered_set<std::int64_t> visited;
  std::int64_t lineBudget = 4 * maxRows(document.input);
  // The whole chain is read, however long: each section lies at an offset of its own, and the
  // line budget bounds the work. A section that cannot be read or that comes round again means
  // the chain does not hold the file's table; the caller then rebuilds it from the objects.
  for (;;) {
    Section section;
    const SectionResult result = readSection(document, section, chain, visited, lineBudget);
    if (result != SectionResult::kRead) return 0;
    visited.insert(section.start);
    ++table.sectionCount;
    if (section.prev <= 0) break;
    if (!seekInput(document.input, section.prev)) return 0;
  }
  if (table.entries.empty() || table.entries.size() > std::size_t(INT32_MAX)) return 0;
  return static_cast<std::int32_t>(table.entries.size());
}

void readTrailerKeys(XrefTable& table, ByteView text, TrailerChain& chain) {
  takeChainKeys(table, text, scanTrailer(text), chain);
}

}  // namespace docseal
