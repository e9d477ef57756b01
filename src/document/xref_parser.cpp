#include "document/xref_parser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "document/byte_search.h"
#include "document/number_text.h"
#include "document/object_loader.h"
#include "document/pdf_dictionary.h"
#include "document/string_token.h"
#include "document/xref_stream.h"
#include "platform/platform.h"

namespace docseal {
namespace {

// A trailer dictionary is a few hundred bytes; reading at most this much of the text after
// "trailer" keeps a chain of sections that share one far-away "%%EOF" from rereading the file.
constexpr std::size_t kTrailerTextLimit = 64 * 1024;

// The largest object number (ISO 32000-1, Annex C).
constexpr std::int64_t kMaxObjectNumber = 8388607;

bool isDelimiterAfterKey(std::uint8_t byte) {
  return byte == '<' || byte == ' ' || byte == '(' || byte == '[' || byte == '/' || byte == '\r' ||
         byte == '\n';
}

// The bytes that end a name: NUL, the blanks of isBlank (space, tab through carriage return)
// and the delimiters. A table, as the trailer walk below asks it of every byte of every name.
constexpr std::array<bool, 256> kNameEnds = [] {
  std::array<bool, 256> ends{};
  for (const char end : std::string_view("\0 \t\n\v\f\r/<>[](){}%", 17)) {
    ends[static_cast<std::uint8_t>(end)] = true;
  }
  return ends;
}();

bool isNameEnd(std::uint8_t byte) { return kNameEnds[byte]; }

// What one trailer dictionary gives. Value positions are where the value starts once the one
// delimiter after the key is passed, as for findKey.
struct TrailerKeys {
  std::optional<std::size_t> size, prev, root, info, encrypt, id, xrefStream;
  // The direct Encrypt dictionary, "<<" through ">>", when /Encrypt holds one.
  std::size_t encryptDictBegin = 0, encryptDictEnd = 0;
  // The bytes of the text the scan went through: up to the dictionary's end, or all of them.
  std::size_t examined = 0;
};

// Walks the dictionary that starts at the trailer's first "<<" and records its own keys only:
// strings and nested dictionaries are stepped over, so a key inside a direct dictionary does
// not count, and ">>>>" closes both levels. Keys count only when the dictionary is closed.
TrailerKeys scanTrailer(ByteView text) {
  TrailerKeys keys;
  keys.examined = text.size();
  const auto open = findFirst(text, "<<");
  if (!open) return keys;
  TrailerKeys found;
  std::size_t at = *open + 2;
  int depth = 1;
  std::optional<std::size_t> pendingEncryptDict;
  while (at < text.size()) {
    const std::uint8_t byte = text[at];
    if (byte == '(') {
      at = literalStringEnd(text, at);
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
      if (depth == 0) {
        found.examined = at;
        return found;
      }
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
      at = findDictionaryOrKeyMark(text, at + 1);
    }
  }
  return keys;  // never closed: no key counts
}

// One row as the chain gives it, before the newest definition of each number is chosen.
struct ChainRow {
  std::int64_t number = 0;
  std::int64_t rank = 0;  // lower wins: newer sections first, see rowRank
  std::int64_t offset = 0;
  std::int32_t generation = 0;
  std::uint8_t type = 0;
  std::int32_t objectStream = 0;
  std::int32_t streamIndex = 0;
};

struct Section {
  std::int64_t start = 0;
  std::int64_t size = 0;
  std::int64_t prev = -1;
  std::int64_t xrefStream = -1;  // /XRefStm of a hybrid file's table
};

// Which of a section's rows wins where two name one number. Sections are ranked newest first.
// Within a hybrid file's section the table's in-use rows come first, then the rows of the
// stream its /XRefStm names, then the table's free rows: an object listed only in the stream
// is listed as free in the table, for readers that do not know streams.
enum class RowClass { kInUse = 0, kHiddenStream = 1, kFree = 2 };
std::int64_t rowRank(int section, RowClass kind) { return 3 * std::int64_t(section) + int(kind); }

// Everything one reading of the chain collects.
struct Chain {
  TrailerChain keys;
  std::vector<ChainRow> rows;
  // Set while the rows go straight into the table's rows (see readsIntoTable); then rows stays
  // empty.
  std::vector<XrefEntry>* table = nullptr;
  // Threads that map the table's pages while the rows are read (see prefaultTable).
  platform::ThreadGroup prefault;
  std::array<std::span<std::uint8_t>, 2> prefaultRanges;
  std::unordered_set<std::int64_t> visited;
  std::int64_t lineBudget = 0;
  std::int64_t newestSize = 0;
  int sections = 0;
  bool streams = false;
  // Cross-reference streams read, by object number and offset: they are no part of the body.
  std::vector<std::pair<std::int64_t, std::int64_t>> xrefStreamObjects;
};

// Room in the table for the rows a job appends (the Encrypt dictionary), so that it moves no
// row.
constexpr std::size_t kAppended = 2;

// Rows in a file of a given size: a table row takes 20 bytes and an object at least a few
// more, so a sound file holds fewer than this many numbers in a dense table.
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
bool readTrailerText(XrefTable& table, ByteView text, Section& section, TrailerChain& chain,
                     std::size_t* examined = nullptr) {
  const TrailerKeys keys = scanTrailer(text);
  if (examined != nullptr) *examined = keys.examined;
  if (keys.size) section.size = readWideInteger(text, *keys.size);
  if (keys.prev) section.prev = readWideInteger(text, *keys.prev);
  if (keys.xrefStream) section.xrefStream = readWideInteger(text, *keys.xrefStream);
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
  return section.size > 0;
}

bool readTrailer(PdfDocument& document, std::int64_t trailerOffset, Section& section,
                 TrailerChain& chain) {
  ObjectBuffer buffer;
  loadObjectLimited(document, buffer, trailerOffset + 7, kTrailerTextLimit);
  return readTrailerText(document.xref, buffer.bytes, section, chain);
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

ChainRow rowFromLine(std::int64_t number, const EntryLine& line, std::int64_t base,
                     std::int64_t fileSize, int section) {
  ChainRow row;
  row.number = number;
  // Offsets at or past the end of the file load nothing; holding them as the file size keeps
  // them there instead of letting them wrap into the file.
  std::int64_t offset = std::clamp<std::int64_t>(line.offset, -1, fileSize);
  // A free row is never an object: its first field links the free list, it is no offset.
  if (line.type == 'f' && offset > 0) offset = 0;
  if (offset > 0) offset = std::min(offset + base, fileSize);
  row.offset = offset;
  row.generation =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(line.generation, INT32_MIN, INT32_MAX));
  row.type = line.type;
  row.rank = rowRank(section, line.type == 'f' ? RowClass::kFree : RowClass::kInUse);
  return row;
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

// The row's fields set where the entry stands: the table's entries are made once, in place,
// and never moved.
void fillEntry(XrefEntry& entry, const ChainRow& row) {
  entry.number = std::int32_t(row.number);
  entry.offset = row.offset;
  entry.generation = row.generation;
  entry.type = row.type;
  entry.newOffset = 0;
  entry.objectStream = row.objectStream;
  entry.streamIndex = row.streamIndex;
}

// The rows placed in the table so far, back in the chain's list: the first definition of each
// number that ranks first, which is what chooseRows keeps of all the rows read before them.
void takeRowsBack(Chain& chain) {
  for (const XrefEntry& entry : *chain.table) {
    if (entry.number < 0) continue;
    ChainRow row;
    row.number = entry.number;
    row.rank = rowRank(0, entry.type == 'f' ? RowClass::kFree : RowClass::kInUse);
    row.offset = entry.offset;
    row.generation = entry.generation;
    row.type = entry.type;
    row.objectStream = entry.objectStream;
    row.streamIndex = entry.streamIndex;
    chain.rows.push_back(row);
  }
  chain.table->clear();
  chain.table = nullptr;
}

// A row of the only section straight into the table, where the number is its index: a row
// fills its entry while none has, and an in-use row replaces a free one, as chooseRows ranks
// them. A number beyond what the file could list densely puts the table in the chain's list
// again: the table then keeps only the rows listed (buildTable).
void placeRow(Chain& chain, const ChainRow& row, std::int64_t denseRows) {
  std::vector<XrefEntry>& entries = *chain.table;
  if (row.number >= denseRows) {
    takeRowsBack(chain);
    chain.rows.push_back(row);
    return;
  }
  const std::size_t index = std::size_t(row.number);
  if (index >= entries.size()) entries.resize(index + 1);
  XrefEntry& entry = entries[index];
  if (entry.number < 0 || (entry.type == 'f' && row.type != 'f')) fillEntry(entry, row);
}

// Pass 3: the subsections' rows, appended to the chain's; the newest definition of each number
// is chosen once the chain is read. lineBudget bounds the rows read over the whole chain:
// sections of a sound file do not share rows, so a few times the rows the file can hold is
// plenty, and overlapping hostile sections cannot make the chain reread the file over and
// over. Returns the offset of the keyword "trailer" that ends the rows.
std::optional<std::int64_t> readEntries(PdfDocument& document, std::int64_t start, Chain& chain) {
  InputStream& stream = document.input;
  std::uint8_t keyword[4];
  if (!readExact(stream, start, keyword, 4) || std::memcmp(keyword, "xref", 4) != 0) {
    return std::nullopt;
  }
  const std::span<std::uint8_t> line(document.scratch.data(), PdfDocument::kScratchSize);
  for (;;) {
    int byte = skipBlanks(stream);
    if (byte < 0) return std::nullopt;
    if (byte == 't') return tellInput(stream) - 1;
    ungetByte(stream);
    const auto first = readDigitRun(stream);
    if (!first) return std::nullopt;
    if (skipBlanks(stream) < 0) return std::nullopt;
    ungetByte(stream);
    const auto count = readDigitRun(stream);
    if (!count) return std::nullopt;
    if (skipBlanks(stream) < 0) return std::nullopt;
    ungetByte(stream);
    // Every row takes a line of the file, and object numbers end at the standard's limit.
    if (*count > stream.size / 19 + 1 || *first > kMaxObjectNumber ||
        *count > kMaxObjectNumber + 1 - *first) {
      return std::nullopt;
    }
    const std::int64_t end = *first + *count;
    for (std::int64_t k = *first; k < end; ++k) {
      if (--chain.lineBudget < 0) return std::nullopt;
      auto entry = readStandardRowInPlace(stream);
      if (!entry) {
        const ByteView text = readLineView(stream, line);
        if (text.empty()) break;
        entry = scanEntryLine(text);
      }
      if (entry) {
        const ChainRow row =
            rowFromLine(k, *entry, document.headerOffset, stream.size, chain.sections);
        if (chain.table != nullptr) {
          placeRow(chain, row, maxRows(stream));
        } else {
          chain.rows.push_back(row);
        }
      }
    }
  }
}

// The rows of a cross-reference stream, appended to the chain's with the given class.
void addStreamRows(PdfDocument& document, const XrefStreamSection& section, Chain& chain,
                   RowClass kind) {
  const std::int64_t fileSize = document.input.size;
  chain.rows.reserve(chain.rows.size() + section.rows.size());
  for (const XrefStreamRow& entry : section.rows) {
    if (entry.number > kMaxObjectNumber) break;
    ChainRow row;
    row.number = entry.number;
    row.rank = rowRank(chain.sections, kind);
    if (entry.type == 0) {
      row.type = 'f';
      row.generation = std::int32_t(std::min<std::uint64_t>(entry.third, 65535));
      if (kind == RowClass::kInUse) row.rank = rowRank(chain.sections, RowClass::kFree);
    } else if (entry.type == 1) {
      row.type = 'n';
      row.offset = std::int64_t(std::min<std::uint64_t>(entry.second, std::uint64_t(fileSize)));
      if (row.offset > 0) row.offset = std::min(row.offset + document.headerOffset, fileSize);
      row.generation = std::int32_t(std::min<std::uint64_t>(entry.third, 99999999));
    } else if (entry.type == 2) {
      if (entry.second == 0 || std::int64_t(entry.second) > kMaxObjectNumber ||
          entry.third > std::uint64_t(INT32_MAX)) {
        continue;
      }
      row.type = 'c';
      row.generation = 0;
      row.objectStream = std::int32_t(entry.second);
      row.streamIndex = std::int32_t(entry.third);
    } else {
      continue;  // other types are references to the null object (ISO 32000-1, 7.5.8.3)
    }
    chain.rows.push_back(row);
  }
}

enum class SectionResult { kFailed, kRead, kRepeated };

std::int64_t fileOffset(const PdfDocument& document, std::int64_t offset) {
  return offset + document.headerOffset;
}

// A section that is a cross-reference stream: its dictionary is the trailer.
SectionResult readStreamSection(PdfDocument& document, Section& section, Chain& chain) {
  const auto stream = readXrefStream(document, section.start, chain.lineBudget);
  if (!stream) return SectionResult::kFailed;
  if (!readTrailerText(document.xref, stream->dictionary, section, chain.keys)) {
    return SectionResult::kFailed;
  }
  section.xrefStream = -1;
  chain.lineBudget -= std::int64_t(stream->rows.size());
  addStreamRows(document, *stream, chain, RowClass::kInUse);
  chain.xrefStreamObjects.emplace_back(stream->objectNumber, section.start);
  chain.streams = true;
  return SectionResult::kRead;
}

// The table of a job that spreads its rows over threads has its pages mapped by two threads of
// their own while the rows are read into it: the faults of first writing thousands of pages
// (64 bytes a row) are then off the thread that reads the rows.
void prefaultShare(void* context, std::size_t index) {
  const std::span<std::uint8_t> range = static_cast<Chain*>(context)->prefaultRanges[index];
  platform::prefaultForWriting(range.data(), range.size());
}

void prefaultTable(const PdfDocument& document, Chain& chain) {
  const ParallelWork& work = document.parallel;
  if (work.threads <= 1 || chain.table->capacity() < work.rowThreshold ||
      !document.leaveTextsInInput) {
    return;
  }
  const std::size_t bytes = chain.table->capacity() * sizeof(XrefEntry);
  // The room past the rows: raw storage, which the mapping leaves as it is.
  auto* room = reinterpret_cast<std::uint8_t*>(chain.table->data());
  const std::size_t half = bytes / 2;
  chain.prefaultRanges = {std::span(room, half), std::span(room + half, bytes - half)};
  platform::startThreads(chain.prefault, 0, chain.prefaultRanges.size(), prefaultShare, &chain);
}

// Whether the section whose trailer gave keys is the whole chain: the newest, with no /Prev
// and no stream of hidden rows. Its rows then go straight into the table, in place, without
// the chain's list of rows and the sort that chooses among them.
bool readsIntoTable(const Chain& chain, const Section& keys) {
  return chain.sections == 0 && keys.prev <= 0 && keys.xrefStream <= 0;
}

SectionResult readClassicSection(PdfDocument& document, Section& section, Chain& chain) {
  auto trailer = findTrailer(document, section.start);
  Section keys;
  if (trailer && !readTrailer(document, *trailer, keys, chain.keys)) return SectionResult::kFailed;
  if (trailer && readsIntoTable(chain, keys)) {
    chain.table = &document.xref.entries;
    chain.table->clear();
    chain.table->reserve(std::size_t(std::min(keys.size, maxRows(document.input))) + kAppended);
    prefaultTable(document, chain);
  }
  const auto rowsEnd = readEntries(document, section.start, chain);
  if (!trailer) {
    // Rows of 19 or 21 bytes misplace the arithmetic of pass 1; the rows read one line at a
    // time end at the keyword all the same.
    std::uint8_t word[7];
    if (!rowsEnd || !readExact(document.input, *rowsEnd, word, 7) ||
        std::memcmp(word, "trailer", 7) != 0 ||
        !readTrailer(document, *rowsEnd, keys, chain.keys)) {
      return SectionResult::kFailed;
    }
  }
  section.size = keys.size;
  section.prev = keys.prev;
  section.xrefStream = keys.xrefStream;
  if (!rowsEnd) return SectionResult::kFailed;
  // A hybrid file (ISO 32000-1, 7.5.8.4): the stream that /XRefStm names holds the objects
  // that the table hides from readers that do not know streams.
  if (section.xrefStream > 0) {
    const auto hidden =
        readXrefStream(document, fileOffset(document, section.xrefStream), chain.lineBudget);
    if (hidden) {
      chain.lineBudget -= std::int64_t(hidden->rows.size());
      addStreamRows(document, *hidden, chain, RowClass::kHiddenStream);
      chain.xrefStreamObjects.emplace_back(hidden->objectNumber,
                                           fileOffset(document, section.xrefStream));
      chain.streams = true;
    }
  }
  return SectionResult::kRead;
}

SectionResult readSection(PdfDocument& document, Section& section, Chain& chain) {
  InputStream& stream = document.input;
  int byte = getByte(stream);
  while (byte == '\r' || byte == '\n' || byte == ' ') byte = getByte(stream);
  if (byte < 0) return SectionResult::kFailed;
  section.start = tellInput(stream) - 1;
  // A /Prev that leads back into the chain would read the same sections for ever.
  if (chain.visited.contains(section.start)) return SectionResult::kRepeated;
  std::uint8_t keyword[4];
  if (!readExact(stream, section.start, keyword, 4)) return SectionResult::kFailed;
  const SectionResult result = std::memcmp(keyword, "xref", 4) == 0
                                   ? readClassicSection(document, section, chain)
                                   : readStreamSection(document, section, chain);
  if (result == SectionResult::kRead && chain.sections == 0) chain.newestSize = section.size;
  return result;
}

// The rows the table keeps: for each number the definition that ranks first. A single
// section usually lists its rows in order already; sorting is then skipped.
std::vector<ChainRow> chooseRows(std::vector<ChainRow>& rows) {
  const auto before = [](const ChainRow& a, const ChainRow& b) {
    return a.number != b.number ? a.number < b.number : a.rank < b.rank;
  };
  if (!std::is_sorted(rows.begin(), rows.end(), before)) {
    std::stable_sort(rows.begin(), rows.end(), before);
  }
  const auto end = std::unique(rows.begin(), rows.end(), [](const ChainRow& a, const ChainRow& b) {
    return a.number == b.number;
  });
  rows.erase(end, rows.end());
  return std::move(rows);
}

// The table: one row per number from 0 up to the newest /Size or the highest number listed,
// absent where nothing listed it, while that stays within what the file could list; else
// (a few objects under large numbers) only the rows listed.
void buildTable(PdfDocument& document, Chain& chain) {
  XrefTable& table = document.xref;
  if (chain.table != nullptr) {
    // The rows are in place already: the table reaches to the section's /Size, as below.
    const std::size_t count = std::max(
        table.entries.size(), std::size_t(std::min(chain.newestSize, maxRows(document.input))));
    table.entries.reserve(count + kAppended);
    table.entries.resize(count);
    chain.table = nullptr;
    return;
  }
  const std::vector<ChainRow> chosen = chooseRows(chain.rows);
  chain.rows = {};
  const std::int64_t highest = chosen.empty() ? -1 : chosen.back().number;
  const std::int64_t limit =
      std::max<std::int64_t>(maxRows(document.input), 2 * std::int64_t(chosen.size()));
  table.entries.clear();
  if (highest < limit) {
    const std::int64_t count =
        std::max(highest + 1, std::min(chain.newestSize, maxRows(document.input)));
    table.entries.reserve(std::size_t(count) + kAppended);
    table.entries.resize(std::size_t(count));
    for (const ChainRow& row : chosen) fillEntry(table.entries[std::size_t(row.number)], row);
  } else {
    table.entries.reserve(chosen.size() + kAppended);
    for (const ChainRow& row : chosen) fillEntry(table.entries.emplace_back(), row);
  }
}

// What the table tells of the file's make, for reports.
void recordStructure(PdfDocument& document, const Chain& chain) {
  XrefTable& table = document.xref;
  table.usesXrefStreams = chain.streams;
  table.sectionCount = chain.sections;
  std::vector<std::int32_t> streams;
  for (const XrefEntry& row : table.entries) {
    if (row.type != 'c') continue;
    ++table.compressedObjectCount;
    streams.push_back(row.objectStream);
  }
  std::sort(streams.begin(), streams.end());
  table.objectStreamCount =
      std::int32_t(std::unique(streams.begin(), streams.end()) - streams.begin());
}

// Whether "number g obj" starts at offset.
bool objectHeaderAt(PdfDocument& document, std::int64_t offset, std::int64_t number) {
  std::uint8_t window[40];
  const std::size_t got = peekInput(document.input, offset, window, sizeof window);
  const ByteView text(window, got);
  std::size_t at = 0, digits = 0;
  if (readWideInteger(text, 0, &digits, &at) != number || digits == 0) return false;
  readWideInteger(text, at, &digits, &at);
  while (at < got && isBlank(window[at])) ++at;
  return digits > 0 && at + 3 <= got && std::memcmp(window + at, "obj", 3) == 0;
}

// The cross-reference streams read are no objects of the document: a writer makes its own.
// A stream's row may point at the stream, or (as some writers leave it) at bytes that are not
// the stream's object at all; a newer object that took the number keeps it.
void dropXrefStreams(PdfDocument& document, const Chain& chain) {
  for (const auto& [number, offset] : chain.xrefStreamObjects) {
    XrefEntry* row = findEntry(document.xref, number);
    if (row == nullptr || row->type != 'n' || row->offset <= 0) continue;
    if (row->offset == offset || !objectHeaderAt(document, row->offset, number)) {
      row->offset = 0;
      row->type = 'f';
    }
  }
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

namespace {

bool readChain(PdfDocument& document, Chain& chain) {
  chain.lineBudget = 4 * maxRows(document.input) + (std::int64_t(1) << 20);
  // The whole chain is read, however long: each section lies at an offset of its own, and the
  // line budget bounds the work. A section that cannot be read or that comes round again means
  // the chain does not hold the file's table; the caller then rebuilds it from the objects.
  for (;; ++chain.sections) {
    Section section;
    if (readSection(document, section, chain) != SectionResult::kRead) return false;
    chain.visited.insert(section.start);
    if (section.prev <= 0) {
      ++chain.sections;
      return true;
    }
    if (!seekInput(document.input, fileOffset(document, section.prev))) return false;
  }
}

}  // namespace

std::int32_t parseXref(PdfDocument& document) {
  XrefTable& table = document.xref;
  table.document = &document;
  Chain chain;
  bool read = false;
  try {
    read = readChain(document, chain);
  } catch (...) {
    platform::joinThreads(chain.prefault);
    throw;
  }
  platform::joinThreads(chain.prefault);
  if (!read) {
    // Rows may have gone into the table before a section failed.
    table.entries = {};
    return 0;
  }
  buildTable(document, chain);
  if (table.entries.empty() || table.entries.size() > std::size_t(INT32_MAX)) return 0;
  recordStructure(document, chain);
  dropXrefStreams(document, chain);
  return static_cast<std::int32_t>(table.entries.size());
}

std::size_t readTrailerKeys(XrefTable& table, ByteView text, TrailerChain& chain) {
  Section unused;
  std::size_t examined = 0;
  readTrailerText(table, text, unused, chain, &examined);
  return examined;
}

}  // namespace docseal
