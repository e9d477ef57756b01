#include "document/repair.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <unordered_map>

#include "document/byte_search.h"
#include "document/number_text.h"
#include "document/object_stream.h"
#include "document/xref_parser.h"

namespace docseal {
namespace {

// ISO 32000-1, 7.2.2: the white-space characters and the delimiters that end a token.
bool isWhiteSpace(std::uint8_t byte) {
  return byte == 0 || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

bool isDelimiter(std::uint8_t byte) {
  return byte == '(' || byte == ')' || byte == '<' || byte == '>' || byte == '[' || byte == ']' ||
         byte == '{' || byte == '}' || byte == '/' || byte == '%';
}

bool endsToken(ByteView text, std::size_t at) {
  return at >= text.size() || isWhiteSpace(text[at]) || isDelimiter(text[at]);
}

bool matchesAt(ByteView text, std::size_t at, std::string_view word) {
  return at <= text.size() && text.size() - at >= word.size() &&
         std::memcmp(text.data() + at, word.data(), word.size()) == 0;
}

// Object numbers of more than ten digits, and generations of more than five, fit no table.
constexpr std::size_t kNumberDigits = 10;
constexpr std::size_t kGenerationDigits = 5;

// An object header is at most 10 digits, 5 digits, "obj" and the white space between.
constexpr std::size_t kHeaderWindow = 64;

// A trailer dictionary is a few hundred bytes; its text is taken at most this far.
constexpr std::size_t kTrailerText = 64 * 1024;
// The trailer text the rebuild scans over all trailers at most: the trailers of a sound file,
// however many its updates, take a small part of it.
constexpr std::size_t kTrailerScanLimit = std::size_t{16} << 20;

struct Candidate {
  std::int64_t number = 0;
  std::int32_t generation = 0;
  std::int64_t offset = 0;
  std::int64_t bodyStart = 0;  // just after "obj"
};

// The header that ends with the "obj" at objAt, read backwards: white space, the generation,
// white space, the number, and white space or the start of the file before it. Each call
// walks back only over white space and digits, so it never crosses an earlier "obj": all the
// calls of one scan together cover each byte at most once.
std::optional<Candidate> headerEndingAt(ByteView file, std::size_t objAt) {
  std::size_t at = objAt;
  const auto whiteBack = [&] {
    const std::size_t from = at;
    while (at > 0 && isWhiteSpace(file[at - 1])) --at;
    return from - at;
  };
  const auto digitsBack = [&] {
    const std::size_t from = at;
    while (at > 0 && isDigit(file[at - 1])) --at;
    return from - at;
  };
  if (whiteBack() == 0) return std::nullopt;
  const std::size_t generationDigits = digitsBack();
  if (generationDigits == 0 || generationDigits > kGenerationDigits) return std::nullopt;
  const std::size_t generationAt = at;
  if (whiteBack() == 0) return std::nullopt;
  const std::size_t numberDigits = digitsBack();
  if (numberDigits == 0 || numberDigits > kNumberDigits) return std::nullopt;
  if (at > 0 && !isWhiteSpace(file[at - 1])) return std::nullopt;
  Candidate found;
  found.number = readWideInteger(file, at);
  found.generation = static_cast<std::int32_t>(readWideInteger(file, generationAt));
  found.offset = std::int64_t(at);
  found.bodyStart = std::int64_t(objAt + 3);
  if (found.number > INT32_MAX) return std::nullopt;
  return found;
}

// Pass 1: every header and every keyword that delimits objects and stream data, in file order.
struct Tokens {
  std::vector<Candidate> headers;
  std::vector<std::int64_t> streams;     // the keyword "stream"
  std::vector<std::int64_t> endstreams;  // the keyword "endstream"
  std::vector<std::int64_t> endobjs;     // the keyword "endobj"
  std::vector<std::int64_t> trailers;    // the keyword "trailer"
  // The last header of each number, for indirect stream lengths.
  std::unordered_map<std::int64_t, std::size_t> lastHeader;
};

// Calls visit with each place where word stands in file, in file order. None of the words
// searched for can overlap itself, so each search goes on just past the last place found.
template <typename Visit>
void forEachPlace(ByteView file, std::string_view word, Visit visit) {
  std::size_t from = 0;
  while (const auto hit = findFirst(file.subspan(from), word)) {
    visit(from + *hit);
    from += *hit + 1;
  }
}

Tokens findTokens(ByteView file) {
  Tokens tokens;
  // One search per keyword: each list is in file order, whatever the others hold, and the
  // library's search passes over most of a file in wide steps.
  forEachPlace(file, "obj", [&](std::size_t at) {
    if (!endsToken(file, at + 3)) return;
    if (at >= 3 && matchesAt(file, at - 3, "end")) {
      tokens.endobjs.push_back(std::int64_t(at - 3));
    } else if (const auto header = headerEndingAt(file, at)) {
      tokens.lastHeader[header->number] = tokens.headers.size();
      tokens.headers.push_back(*header);
    }
  });
  forEachPlace(file, "stream", [&](std::size_t at) {
    if (at >= 3 && matchesAt(file, at - 3, "end")) {
      tokens.endstreams.push_back(std::int64_t(at - 3));
    } else if (at == 0 || isWhiteSpace(file[at - 1]) || file[at - 1] == '>') {
      // The keyword follows the dictionary; data may follow it at once.
      tokens.streams.push_back(std::int64_t(at));
    }
  });
  forEachPlace(file, "trailer", [&](std::size_t at) {
    if ((at == 0 || endsToken(file, at - 1)) && endsToken(file, at + 7)) {
      tokens.trailers.push_back(std::int64_t(at));
    }
  });
  return tokens;
}

// The first position at or after from in a sorted list, moving a cursor that only goes
// forward, since the scan asks in file order.
std::optional<std::int64_t> firstFrom(const std::vector<std::int64_t>& list, std::size_t& cursor,
                                      std::int64_t from) {
  while (cursor < list.size() && list[cursor] < from) ++cursor;
  if (cursor == list.size()) return std::nullopt;
  return list[cursor];
}

// The integer that an object found by the scan holds, as an indirect /Length names it.
std::optional<std::int64_t> integerObject(ByteView file, const Tokens& tokens,
                                          std::int64_t number) {
  const auto found = tokens.lastHeader.find(number);
  if (found == tokens.lastHeader.end()) return std::nullopt;
  std::size_t digits = 0;
  const std::int64_t value =
      readWideInteger(file, std::size_t(tokens.headers[found->second].bodyStart), &digits);
  if (digits == 0) return std::nullopt;
  return value;
}

// The declared /Length of a stream dictionary, direct or through an object of the file.
std::optional<std::int64_t> declaredLength(ByteView file, ByteView dictionary,
                                           const Tokens& tokens) {
  const auto value = findKey(dictionary, "/Length");
  if (!value) return std::nullopt;
  std::size_t digits = 0;
  const std::int64_t number = readWideInteger(dictionary, *value, &digits);
  if (digits == 0) return std::nullopt;
  if (isReference(dictionary.subspan(*value))) return integerObject(file, tokens, number);
  return number;
}

// The name that follows /Type in a dictionary, without its slash.
std::string_view typeName(ByteView dictionary) {
  const auto value = findKey(dictionary, "/Type");
  if (!value) return {};
  std::size_t at = *value;
  if (dictionary[at - 1] != '/') {
    while (at < dictionary.size() && isWhiteSpace(dictionary[at])) ++at;
    if (at >= dictionary.size() || dictionary[at] != '/') return {};
    ++at;
  }
  std::size_t end = at;
  while (!endsToken(dictionary, end)) ++end;
  return asText(dictionary.subspan(at, end - at));
}

ByteView between(ByteView file, std::int64_t from, std::int64_t to) {
  return file.subspan(std::size_t(from), std::size_t(std::max(to - from, std::int64_t{0})));
}

struct DataRange {
  std::int64_t begin = 0, end = 0;
};

// Where the data of the stream whose keyword is at keyword ends (just after "endstream"), and
// where it begins. The dictionary's length counts when an "endstream" stands where it says;
// else the first "endstream" after the data; with none, nothing is stepped over.
DataRange streamData(ByteView file, const Tokens& tokens, ByteView dictionary, std::int64_t keyword,
                     std::size_t& endstreamCursor) {
  std::size_t data = std::size_t(keyword) + 6;
  if (data < file.size() && file[data] == '\r') ++data;
  if (data < file.size() && file[data] == '\n') ++data;
  DataRange range{std::int64_t(data), std::int64_t(data)};
  if (const auto length = declaredLength(file, dictionary, tokens);
      length && *length >= 0 && *length <= std::int64_t(file.size() - data)) {
    std::size_t end = data + std::size_t(*length);
    while (end < file.size() && isWhiteSpace(file[end])) ++end;
    if (matchesAt(file, end, "endstream")) {
      range.end = std::int64_t(end + 9);
      return range;
    }
  }
  if (const auto end = firstFrom(tokens.endstreams, endstreamCursor, range.begin)) {
    range.end = *end + 9;
  }
  return range;
}

bool inside(const std::vector<DataRange>& ranges, std::size_t& cursor, std::int64_t at) {
  while (cursor < ranges.size() && ranges[cursor].end <= at) ++cursor;
  return cursor < ranges.size() && ranges[cursor].begin <= at;
}

// The largest object number (ISO 32000-1, Annex C).
constexpr std::int64_t kMaxObjectNumber = 8388607;

XrefEntry makeRow(std::int64_t number, std::int32_t generation, std::int64_t offset,
                  std::uint8_t type) {
  XrefEntry row;
  row.number = std::int32_t(number);
  row.generation = generation;
  row.offset = offset;
  row.type = type;
  row.newOffset = 0;
  return row;
}

// The objects kept in the object streams found, as compressed rows: an object written
// directly in the file wins over one in a stream, and a later stream over an earlier one.
// False when an object stream cannot be decoded, or holds a number no table can list: its
// objects would be lost.
bool listCompressedObjects(ByteView file, const std::vector<const FoundObject*>& streams,
                           std::map<std::int64_t, XrefEntry>& rows) {
  std::map<std::int64_t, XrefEntry> compressed;
  DecodedObjectStream decoded;
  for (const FoundObject* stream : streams) {
    if (!decodeObjectStream(between(file, stream->offset, stream->dataEnd), decoded)) {
      return false;
    }
    for (std::size_t index = 0; index < decoded.objects.size(); ++index) {
      const std::int64_t number = decoded.objects[index].first;
      if (number <= 0) continue;  // no object can have it
      if (number > kMaxObjectNumber) return false;
      XrefEntry row = makeRow(number, 0, 0, 'c');
      row.objectStream = std::int32_t(stream->number);
      row.streamIndex = std::int32_t(index);
      compressed[number] = row;
    }
  }
  for (auto& [number, row] : compressed) rows.try_emplace(number, std::move(row));
  return true;
}

// The rows in the table's shape: one per number from 0 while the highest number stays within
// what the file could list (absent where no object was found), else only the rows found.
void placeRows(XrefTable& table, std::map<std::int64_t, XrefEntry>& rows, std::int64_t fileSize) {
  const std::int64_t highest = rows.rbegin()->first;
  const std::int64_t dense =
      std::max<std::int64_t>(fileSize / 8 + 1024, 2 * std::int64_t(rows.size()));
  const XrefEntry head = makeRow(0, 65535, 0, 'f');
  if (highest < dense) {
    table.entries.resize(std::size_t(highest) + 1);
    table.entries[0] = head;
  } else {
    table.entries.push_back(head);
  }
  for (auto& [number, row] : rows) {
    if (highest < dense) {
      table.entries[std::size_t(number)] = std::move(row);
    } else {
      table.entries.push_back(std::move(row));
    }
  }
}

bool readWholeInput(InputStream& input, Bytes& file) {
  // The scan holds the whole file: one that memory cannot address (4 GiB or more on a 32-bit
  // host, where its size would wrap in size_t and the scan see only part of it) fails the job
  // as out of memory.
  if (std::uint64_t(input.size) > std::uint64_t(file.max_size())) throw std::bad_alloc();
  file.resize(std::size_t(input.size));
  return seekInput(input, 0) && readInput(input, file.data(), file.size()) == file.size();
}

// The trailer texts of the file, newest (last in the file) first: the dictionaries after the
// keyword "trailer" and those of cross-reference streams (ISO 32000-1, 7.5.8.2).
std::vector<ByteView> trailerTexts(ByteView file, const FileScan& scan) {
  std::vector<std::pair<std::int64_t, ByteView>> texts;
  for (const std::int64_t at : scan.trailers) {
    const std::size_t from = std::size_t(at) + 7;
    texts.push_back({at, file.subspan(from, std::min(kTrailerText, file.size() - from))});
  }
  for (const FoundObject& object : scan.objects) {
    if (object.kind == FoundKind::xrefStream) {
      texts.push_back({object.offset, between(file, object.offset, object.dictionaryEnd)});
    }
  }
  std::sort(texts.begin(), texts.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ByteView> newestFirst;
  for (const auto& text : texts) newestFirst.push_back(text.second);
  return newestFirst;
}

// The last catalog dictionary with a page tree in the file, for a file whose trailers name
// none, or one that is not there.
std::int32_t lastCatalog(ByteView file, const XrefTable& table) {
  for (auto row = table.entries.rbegin(); row != table.entries.rend(); ++row) {
    if (row->offset <= 0 || row->type != 'n') continue;
    const std::size_t at = std::size_t(row->offset);
    const ByteView text = file.subspan(at, std::min<std::size_t>(file.size() - at, 4096));
    const auto header = readObjectHeader(text);
    if (!header) continue;
    const ByteView dictionary = text.subspan(header->end);
    if (typeName(dictionary) == "Catalog" && findKey(dictionary, "/Pages")) return row->number;
  }
  return 0;
}

bool holdsObject(const XrefTable& table, std::int32_t number) {
  const XrefEntry* row = findEntry(table, number);
  return number > 0 && row != nullptr && (row->offset > 0 || row->type == 'c');
}

}  // namespace

std::optional<ObjectHeader> readObjectHeader(ByteView text) {
  std::size_t at = 0, digits = 0;
  // The value is gathered on the one pass over the digits: at most ten of them, no overflow.
  const auto readNumber = [&](std::size_t most) -> std::optional<std::int64_t> {
    const std::size_t from = at;
    std::int64_t value = 0;
    while (at < text.size() && isDigit(text[at]) && at - from <= most) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    digits = at - from;
    if (digits == 0 || digits > most) return std::nullopt;
    return value;
  };
  const auto white = [&] {
    const std::size_t from = at;
    while (at < text.size() && isWhiteSpace(text[at])) ++at;
    return at > from;
  };
  const auto number = readNumber(kNumberDigits);
  if (!number || !white()) return std::nullopt;
  const auto generation = readNumber(kGenerationDigits);
  if (!generation || !white()) return std::nullopt;
  if (!matchesAt(text, at, "obj") || !endsToken(text, at + 3)) return std::nullopt;
  return ObjectHeader{*number, static_cast<std::int32_t>(*generation), at + 3};
}

FileScan scanFile(ByteView file) {
  const Tokens tokens = findTokens(file);
  FileScan scan;
  std::vector<DataRange> data;
  std::size_t streamCursor = 0, endstreamCursor = 0, endobjCursor = 0;
  std::int64_t skipUntil = 0;
  const auto size = std::int64_t(file.size());
  for (std::size_t k = 0; k < tokens.headers.size(); ++k) {
    const Candidate& header = tokens.headers[k];
    if (header.offset < skipUntil) continue;  // inside the data of a stream before it
    const std::int64_t nextHeader =
        k + 1 < tokens.headers.size() ? tokens.headers[k + 1].offset : size;
    const std::int64_t endobj =
        firstFrom(tokens.endobjs, endobjCursor, header.bodyStart).value_or(size);
    const std::int64_t bodyEnd = std::min(endobj, nextHeader);
    FoundObject found{header.number, header.generation, header.offset, bodyEnd, bodyEnd};
    const auto keyword = firstFrom(tokens.streams, streamCursor, header.bodyStart);
    if (keyword && *keyword < bodyEnd) {
      const ByteView dictionary = between(file, header.bodyStart, *keyword);
      const DataRange range = streamData(file, tokens, dictionary, *keyword, endstreamCursor);
      found.dictionaryEnd = *keyword;
      found.dataEnd = range.end;
      const std::string_view type = typeName(dictionary);
      found.kind = type == "ObjStm" ? FoundKind::objectStream
                   : type == "XRef" ? FoundKind::xrefStream
                                    : FoundKind::stream;
      if (range.end > range.begin) data.push_back(range);
      skipUntil = std::max(skipUntil, range.end);
    }
    scan.objects.push_back(found);
  }
  std::size_t dataCursor = 0;
  for (const std::int64_t at : tokens.trailers) {
    if (!inside(data, dataCursor, at)) scan.trailers.push_back(at);
  }
  return scan;
}

bool rowsAreAtTheirObjects(PdfDocument& document) {
  // Rows in the order of their offsets, so that where objects are not loaded their first
  // bytes come through the stream's buffer in one pass over the file. A text left in the input
  // was checked as it was loaded: such rows (every row of a job's open) are not gathered.
  std::vector<const XrefEntry*> rows;
  bool inFileOrder = true;
  for (const XrefEntry& row : document.xref.entries) {
    if (row.offset <= 0 || textIsLeft(document.xref, row)) continue;
    if (!rows.empty() && rows.back()->offset > row.offset) inFileOrder = false;
    rows.push_back(&row);
  }
  if (!inFileOrder) {
    std::sort(rows.begin(), rows.end(),
              [](const XrefEntry* a, const XrefEntry* b) { return a->offset < b->offset; });
  }
  InputStream& input = document.input;
  for (const XrefEntry* row : rows) {
    ByteView head(row->bytes);
    if (head.empty() && seekInput(input, row->offset)) {
      ensureAvailable(input, kHeaderWindow);
      head = ByteView(input.buffer.data() + input.position,
                      std::min(kHeaderWindow, input.end - input.position));
    }
    const auto header = readObjectHeader(head);
    if (!header || header->number != row->number || header->generation != row->generation) {
      return false;
    }
  }
  return true;
}

std::int32_t rebuildXrefTable(PdfDocument& document) {
  Bytes file;
  if (!readWholeInput(document.input, file)) return 0;
  const FileScan scan = scanFile(file);
  XrefTable& table = document.xref;
  table = XrefTable{};
  table.document = &document;
  document.objectStreamCache = DecodedObjectStream{};

  // The last definition of a number wins, as an incremental update replaces an object; a
  // cross-reference stream is no object of the document, so the number it takes is free.
  std::map<std::int64_t, XrefEntry> rows;
  std::vector<const FoundObject*> objectStreams;
  for (const FoundObject& object : scan.objects) {
    if (object.number == 0) continue;  // object 0 heads the free list; it is never an object
    if (object.kind == FoundKind::xrefStream) {
      rows[object.number] = makeRow(object.number, object.generation, 0, 'f');
      continue;
    }
    rows[object.number] = makeRow(object.number, object.generation, object.offset, 'n');
    if (object.kind == FoundKind::objectStream) objectStreams.push_back(&object);
  }
  if (!listCompressedObjects(file, objectStreams, rows)) return 0;
  if (rows.empty() || rows.rbegin()->first > kMaxObjectNumber) return 0;
  placeRows(table, rows, std::int64_t(file.size()));

  // Without any trailer dictionary (a file cut short, for one) the file's own account of its
  // catalog and encryption is gone: such a file is not rebuilt.
  const std::vector<ByteView> trailers = trailerTexts(file, scan);
  if (trailers.empty()) return 0;
  TrailerChain chain;
  std::size_t scanned = 0;
  for (const ByteView text : trailers) {
    // Older trailers give only what no newer one gave: once every key is taken, none counts.
    if (chain.root && chain.info && chain.encrypt && chain.id) break;
    // Each text is scanned to its dictionary's end, 64 KiB at most; texts that never close
    // (many "trailer" keywords before strings that never end) would each cost all of it. Past
    // kTrailerScanLimit the file's account of its keys cannot be told: it is not rebuilt.
    scanned += readTrailerKeys(table, text, chain);
    if (scanned > kTrailerScanLimit) return 0;
  }
  if (!holdsObject(table, table.rootObject)) table.rootObject = lastCatalog(file, table);
  if (table.rootObject == 0) return 0;
  table.repaired = true;
  return static_cast<std::int32_t>(table.entries.size());
}

}  // namespace docseal
