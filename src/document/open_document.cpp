#include "document/open_document.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>

#include "document/byte_search.h"
#include "document/number_text.h"
#include "document/object_loader.h"
#include "document/object_stream.h"
#include "document/repair.h"
#include "document/string_token.h"
#include "document/xref_parser.h"
#include "platform/platform.h"

namespace docseal {
namespace {

constexpr std::size_t kEdgeSize = PdfDocument::kScratchSize;

// Every refusal of the open sequence goes through here, so the caller can tell why.
std::int32_t refuse(PdfDocument& document, OpenFailure why) {
  document.openFailure = why;
  return 0;
}

// Reads up to 1024 bytes at offset into the scratch buffer, a 0 byte after them.
std::size_t readEdge(PdfDocument& document, std::int64_t offset) {
  std::size_t got = 0;
  if (seekInput(document.input, offset)) {
    got = readInput(document.input, document.scratch.data(), kEdgeSize);
  }
  document.scratch[got] = 0;
  return got;
}

// The version after "%PDF-": blanks, then a decimal number; 0 when none follows. Read without
// the C locale's help, so a host's decimal comma does not turn 1.4 into 1.
double readVersion(ByteView head) {
  std::size_t at = 5;
  while (at < head.size() &&
         (head[at] == ' ' || head[at] == '\t' || head[at] == '\n' || head[at] == '\r')) {
    ++at;
  }
  if (at < head.size() && head[at] == '+') ++at;
  const char* first = reinterpret_cast<const char*>(head.data()) + at;
  const char* last = reinterpret_cast<const char*>(head.data()) + head.size();
  double version = 0;
  if (std::from_chars(first, last, version, std::chars_format::fixed).ec != std::errc{}) return 0;
  return version;
}

// Loaded objects of a sound file add up to about the file's size; objects that run into one
// another (no proper "endobj") can add up to its square. Past this the file is refused.
std::int64_t loadBudget(std::int64_t fileSize) { return 3 * fileSize + (16 << 20); }

// A present row in the order of loading.
struct Placed {
  std::int32_t row;
  std::int64_t offset;
};

// Loads the objects at positions [0, count) of a sequence in file order (offsets never fall;
// offset 0 is no object), each into exactly the room up to the next larger offset, or to the
// end of the file: that keeps the whole table near the file's size. Objects that share an
// offset all get the room up to the next larger one.
// The room reserved for an object before it is read: the gap to the next object, up to a bound
// (most of a large gap is stream data, which may be left in the input).
constexpr std::int64_t kReserveLimit = std::int64_t{64} << 10;

// Whether the open may leave the text just loaded for row in the input, for holdText to read
// back: the text is the input's bytes from the row's offset (less the stream data left there),
// and the check of rowsAreAtTheirObjects is made here, on the text as loaded. A row whose
// object is not where the row says keeps its text, and that check then fails on it as before.
// The Encrypt dictionary's text is kept: the set-up reads it.
bool mayLeaveText(const PdfDocument& document, const XrefEntry& row, const ObjectBuffer& buffer) {
  const Bytes& text = buffer.bytes;
  if (!document.leaveTextsInInput || text.empty() || text.size() > UINT32_MAX) return false;
  if (row.number == document.xref.encryptObject) return false;
  if (buffer.dataSize > 0 && buffer.dataAt != std::size_t(buffer.dataOffset - row.offset)) {
    return false;
  }
  const auto header = readObjectHeader(text);
  return header && header->number == row.number && header->generation == row.generation;
}

// What loading one object gave, before it is put in its row.
struct LoadedObject {
  bool loaded = false;
  std::int64_t size = 0;  // the text's bytes as loaded (without stream data left in the input)
  bool leave = false;     // the text is left in the input
  std::int64_t dataOffset = 0;
  std::int64_t dataSize = 0;  // stream data left in the input; 0: none
  std::size_t tailSize = 0;
  Bytes bytes;  // the text, unless it is left
};

// Loads the object of row at offset, with room up to end, through reader's input; owner is the
// document whose table it is (reader itself, or the one a reader on another thread loads for).
LoadedObject loadOne(PdfDocument& reader, const PdfDocument& owner, const XrefEntry& row,
                     std::int64_t offset, std::int64_t end, bool leaveStreamData) {
  ObjectBuffer buffer;
  buffer.leaveStreamData = leaveStreamData;
  buffer.bytes.reserve(std::size_t(std::clamp<std::int64_t>(end - offset, 0, kReserveLimit)));
  loadObjectLimited(reader, buffer, offset, UINT64_MAX, end);
  LoadedObject loaded;
  loaded.loaded = true;
  loaded.size = std::int64_t(buffer.bytes.size());
  loaded.leave = mayLeaveText(owner, row, buffer);
  // A text that took the rest of its room at once and ended well before it gives the rest
  // back on a 32-bit host, where address space is scarce (elsewhere pages never written to
  // cost nothing).
  if (sizeof(std::size_t) < 8 && !loaded.leave && buffer.dataSize == 0 &&
      buffer.bytes.capacity() - buffer.bytes.size() > std::size_t(kReserveLimit)) {
    buffer.bytes.shrink_to_fit();
  }
  if (buffer.dataSize > 0) {
    // The text without its data is far smaller than the room reserved for it.
    if (!loaded.leave) buffer.bytes.shrink_to_fit();
    loaded.dataOffset = buffer.dataOffset;
    loaded.dataSize = buffer.dataSize;
    loaded.tailSize = buffer.bytes.size() - buffer.dataAt;
  }
  if (!loaded.leave) loaded.bytes = std::move(buffer.bytes);
  return loaded;
}

// Puts what was loaded for row index in the table: stream places in the order of loading.
void putLoaded(XrefTable& table, std::size_t index, LoadedObject& loaded) {
  XrefEntry& row = table.entries[index];
  if (loaded.dataSize > 0) {
    StreamPlace place;
    place.offset = loaded.dataOffset;
    place.size = loaded.dataSize;
    place.tailSize = loaded.tailSize;
    row.streamPlace = std::int32_t(table.streamPlaces.size());
    table.streamPlaces.push_back(place);
  }
  if (loaded.leave) {
    table.leftTextSizes[index] = std::uint32_t(loaded.size);
  } else {
    row.bytes = std::move(loaded.bytes);
  }
}

// The objects of a window of positions [first, last) loaded by other threads, each a share of
// contiguous positions, through readers of their own; the document's thread then puts them in
// their rows in file order, so the table comes out as one thread makes it. A share stops once
// all the threads together have loaded past the budget; the positions it left are loaded by
// the document's thread, which then finds the budget spent where one thread finds it.
constexpr std::int64_t kSharedRoomLimit = std::int64_t{4} << 20;

template <typename OffsetAt, typename RowAt>
struct LoadWindow {
  PdfDocument* document = nullptr;
  std::vector<std::unique_ptr<PdfDocument>>* readers = nullptr;
  std::size_t count = 0;
  OffsetAt* offsetAt = nullptr;
  RowAt* rowAt = nullptr;
  bool leaveStreamData = false;
  std::size_t first = 0;
  std::size_t shareSize = 0;
  std::size_t last = 0;
  std::vector<LoadedObject> results;  // by position - first
  std::int64_t budget = 0;
  // The bytes all shares have loaded, added to in steps (its own cache line: every thread
  // writes it).
  alignas(64) std::atomic<std::int64_t> total{0};

  static void loadShare(void* context, std::size_t share) {
    auto& window = *static_cast<LoadWindow*>(context);
    PdfDocument& reader = *(*window.readers)[share];
    const std::size_t from = window.first + share * window.shareSize;
    const std::size_t to = std::min(window.last, from + window.shareSize);
    const std::int64_t fileSize = window.document->input.size;
    std::size_t next = 0;
    std::int64_t untold = 0;  // loaded and not yet added to the total
    constexpr std::int64_t kStep = std::int64_t{1} << 20;
    for (std::size_t k = from; k < to; ++k) {
      const std::int64_t offset = (*window.offsetAt)(k);
      if (offset <= 0) continue;
      next = std::max(next, k + 1);
      while (next < window.count && (*window.offsetAt)(next) <= offset) ++next;
      const std::int64_t end = next < window.count ? (*window.offsetAt)(next) : fileSize;
      // An object with more room than this is loaded by the document's thread, one at a time,
      // so that the threads together never hold more than a few such rooms' worth.
      if (end - offset > kSharedRoomLimit) continue;
      const XrefEntry& row = window.document->xref.entries[(*window.rowAt)(k)];
      LoadedObject loaded =
          loadOne(reader, *window.document, row, offset, end, window.leaveStreamData);
      if (reader.loadNeedsOwner) {
        // Left to the document's own reader.
        reader.loadNeedsOwner = false;
        continue;
      }
      untold += loaded.size;
      window.results[k - window.first] = std::move(loaded);
      if (untold >= kStep) {
        if (window.total.fetch_add(untold) + untold > window.budget) return;
        untold = 0;
      }
    }
  }
};

// What the threads that open the readers share: each opens its reader on the document's path
// and tells whether that is the document's own file.
struct ReaderOpening {
  const PdfDocument* document = nullptr;
  std::vector<std::unique_ptr<PdfDocument>>* readers = nullptr;
  std::vector<std::uint8_t> opened;  // by reader: 1 when open on the document's file
};

void openReader(void* context, std::size_t index) {
  auto& opening = *static_cast<ReaderOpening*>(context);
  InputStream& input = (*opening.readers)[index]->input;
  opening.opened[index] = openInput(input, opening.document->path.c_str()) &&
                          platform::sameFile(input.file, opening.document->input.file);
}

// Readers of the document's input for other threads, each checked to be the same file and
// read up to the size of the open; none when the open is to stay on one thread. Each is opened
// on a thread of its own: its block buffer (a megabyte) is first written there, so that the
// page faults of writing it are not the document's thread's.
std::vector<std::unique_ptr<PdfDocument>> parallelReaders(const PdfDocument& document,
                                                          std::size_t count) {
  std::vector<std::unique_ptr<PdfDocument>> readers;
  const ParallelWork& work = document.parallel;
  if (work.threads <= 1 || count < work.rowThreshold || count < 2 ||
      document.input.file == nullptr || document.path.empty() || !document.leaveTextsInInput) {
    return readers;
  }
  for (unsigned k = 0; k < work.threads; ++k) readers.push_back(std::make_unique<PdfDocument>());
  ReaderOpening opening{&document, &readers, std::vector<std::uint8_t>(readers.size(), 0)};
  platform::ThreadGroup group;
  platform::startThreads(group, 0, readers.size(), openReader, &opening);
  platform::joinThreads(group);
  for (const std::uint8_t opened : opening.opened) {
    if (opened == 0) return {};
  }
  for (const auto& reader : readers) {
    reader->input.size = document.input.size;
    reader->loadsFor = &document;
  }
  return readers;
}

template <typename OffsetAt, typename RowAt>
bool loadInFileOrder(PdfDocument& document, std::size_t count, OffsetAt offsetAt, RowAt rowAt,
                     bool leaveStreamData) {
  XrefTable& table = document.xref;
  const std::int64_t fileSize = document.input.size;
  std::int64_t loaded = 0;
  std::size_t next = 0;  // the first position after the current one with a larger offset
  auto readers = parallelReaders(document, count);
  LoadWindow<OffsetAt, RowAt> window;
  window.document = &document;
  window.readers = &readers;
  window.count = count;
  window.offsetAt = &offsetAt;
  window.rowAt = &rowAt;
  window.leaveStreamData = leaveStreamData;
  window.shareSize = std::max<std::size_t>(document.parallel.rowsPerShare, 1);
  window.budget = loadBudget(fileSize);
  for (std::size_t k = 0; k < count; ++k) {
    if (!readers.empty() && k == window.last) {
      // The next window, loaded on the readers' threads; the document's thread loads a share.
      window.first = k;
      window.last = std::min(count, k + window.shareSize * readers.size());
      window.results.clear();
      window.results.resize(window.last - window.first);
      window.total = loaded;
      const std::size_t shares =
          (window.last - window.first + window.shareSize - 1) / window.shareSize;
      platform::ThreadGroup group;
      platform::startThreads(group, 1, shares - 1, LoadWindow<OffsetAt, RowAt>::loadShare, &window);
      try {
        LoadWindow<OffsetAt, RowAt>::loadShare(&window, 0);
      } catch (...) {
        try {
          platform::joinThreads(group);
        } catch (...) {
          // The first failure is the one to report.
        }
        throw;
      }
      platform::joinThreads(group);
      for (const auto& reader : readers) {
        if (reader->input.failed) document.input.failed = true;
      }
    }
    const std::int64_t offset = offsetAt(k);
    if (offset <= 0) continue;
    next = std::max(next, k + 1);
    while (next < count && offsetAt(next) <= offset) ++next;
    const std::int64_t end = next < count ? offsetAt(next) : fileSize;
    const std::size_t index = std::size_t(rowAt(k));
    LoadedObject one;
    LoadedObject& object = k < window.last && window.results[k - window.first].loaded
                               ? window.results[k - window.first]
                               : one;
    if (!object.loaded) {
      object = loadOne(document, document, table.entries[index], offset, end, leaveStreamData);
    }
    loaded += object.size;
    if (loaded > loadBudget(fileSize)) return false;
    putLoaded(table, index, object);
  }
  return true;
}

bool loadAllObjects(PdfDocument& document, bool leaveStreamData) {
  std::vector<XrefEntry>& entries = document.xref.entries;
  // A table rebuilt after a first load is loaded afresh.
  document.xref.streamPlaces.clear();
  document.xref.leftTextSizes.assign(document.leaveTextsInInput ? entries.size() : 0, 0);
  std::size_t present = 0;
  bool inFileOrder = true;
  std::int64_t last = 0;
  for (XrefEntry& row : entries) {
    row.streamPlace = -1;
    if (row.offset <= 0) continue;
    ++present;
    if (row.offset < last) inFileOrder = false;
    last = row.offset;
  }
  // Most writers number their objects in file order: the rows themselves are the order then.
  if (inFileOrder) {
    return loadInFileOrder(
        document, entries.size(), [&](std::size_t k) { return entries[k].offset; },
        [](std::size_t k) { return k; }, leaveStreamData);
  }
  std::vector<Placed> plan;
  plan.reserve(present);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].offset > 0) plan.push_back({std::int32_t(i), entries[i].offset});
  }
  std::sort(plan.begin(), plan.end(), [](const Placed& a, const Placed& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.row < b.row;
  });
  return loadInFileOrder(
      document, plan.size(), [&](std::size_t k) { return plan[k].offset; },
      [&](std::size_t k) { return std::size_t(plan[k].row); }, leaveStreamData);
}

// The /Filter name without its slash.
std::string readName(ByteView text, std::size_t at) {
  if (at == 0 || text[at - 1] != '/') {
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at < text.size() && text[at] == '/') ++at;
  }
  std::size_t end = at;
  while (end < text.size() && !isBlank(text[end]) &&
         std::strchr("/<>[]()%{}", text[end]) == nullptr && text[end] != 0) {
    ++end;
  }
  return std::string(asText(text.subspan(at, end - at)));
}

void readEncryptValues(XrefTable& table, ByteView text) {
  if (const auto at = findKey(text, "/Filter")) table.encryptFilter = readName(text, *at);
  if (const auto at = findKey(text, "/V")) table.encryptVersion = readInteger(text, *at);
  if (const auto at = findKey(text, "/R")) table.encryptRevision = readInteger(text, *at);
  const auto length = findKey(text, "/Length");
  const std::int32_t bits = length ? readInteger(text, *length) : 0;
  if (length) table.encryptLengthBits = bits;
  table.encryptKeyLength = bits == 128 ? 16 : 5;
  // Revision 3 keys may be 40 to 128 bits long in steps of 8 (ISO 32000-1, Table 21).
  if (table.encryptRevision >= 3 && bits >= 40 && bits <= 128 && bits % 8 == 0) {
    table.encryptKeyLength = bits / 8;
  }
  if (const auto at = findKey(text, "/P")) table.encryptPermissions = readInteger(text, *at);
  if (const auto at = findKey(text, "/O")) decodeStringToken(table.encryptO, *at, text);
  if (const auto at = findKey(text, "/U")) decodeStringToken(table.encryptU, *at, text);
}

// The number after the last "startxref" before the last "%%EOF". Both are looked for in the
// last kilobyte first, as writers put them there, then further back: some tools append
// padding or other data after "%%EOF", and readers still find it. None without them.
std::optional<std::int64_t> findTail(PdfDocument& document) {
  const std::int64_t size = document.input.size;
  const std::size_t tailSize = readEdge(document, std::max<std::int64_t>(size - kEdgeSize, 0));
  const ByteView tail(document.scratch.data(), tailSize);
  if (const auto eof = findLast(tail, "%%EOF")) {
    if (const auto keyword = findLast(tail.first(*eof), "startxref")) {
      // The byte after the keyword (its line end) is passed over whatever it is.
      return readWideInteger(tail, *keyword + 10);
    }
  }
  // Further back, a window at a time; consecutive windows overlap by a keyword's length.
  constexpr std::int64_t kWindow = 1 << 16;
  // No larger than the file: a window never holds more than the file's bytes.
  Bytes window(std::size_t(std::min<std::int64_t>(size, kWindow + 32)));
  std::int64_t end = size;
  while (end > 0) {
    const std::int64_t start = std::max<std::int64_t>(end - kWindow, 0);
    const std::size_t count = std::size_t(std::min<std::int64_t>(end - start + 32, size - start));
    const std::size_t got = peekInput(document.input, start, window.data(), count);
    const ByteView text(window.data(), got);
    if (const auto eof = findLast(text, "%%EOF")) {
      const auto keyword = findLast(text.first(*eof), "startxref");
      if (!keyword) break;
      return readWideInteger(text, *keyword + 10);
    }
    end = start;
  }
  return std::nullopt;
}

// Whether a cross-reference section ("xref", or "n g obj" of a stream) starts at offset.
bool startsSection(PdfDocument& document, std::int64_t offset) {
  std::uint8_t window[32];
  const std::size_t got = peekInput(document.input, offset, window, sizeof window);
  std::size_t at = 0;
  while (at < got && isBlank(window[at])) ++at;
  if (got >= at + 4 && std::memcmp(window + at, "xref", 4) == 0) return true;
  std::size_t digits = 0;
  const ByteView text(window, got);
  readWideInteger(text, at, &digits, &at);
  if (digits == 0) return false;
  readWideInteger(text, at, &digits, &at);
  while (at < got && isBlank(window[at])) ++at;
  return digits > 0 && got >= at + 3 && std::memcmp(window + at, "obj", 3) == 0;
}

}  // namespace

std::int32_t checkHeaderAndTail(PdfDocument& document) {
  const std::size_t headSize = readEdge(document, 0);
  const ByteView head(document.scratch.data(), headSize);
  // Readers find the header anywhere in the first kilobyte (ISO 32000-1, Annex H.3, note 13):
  // mail and download tools put lines before it, some writers a byte-order mark.
  const auto header = findFirst(head, "%PDF-");
  if (!header) return refuse(document, OpenFailure::notPdf);
  document.headerOffset = std::int64_t(*header);
  document.version = readVersion(head.subspan(*header));
  if (!(document.version >= 1.0 && document.version <= 2.0)) {
    return refuse(document, OpenFailure::unsupportedStructure);
  }
  // A linearized file says so in its first object's dictionary (ISO 32000-1, Annex F).
  document.xref.linearized = findFirst(head.subspan(*header), "/Linearized").has_value();

  const auto tail = findTail(document);
  if (!tail) return refuse(document, OpenFailure::damaged);
  std::int64_t offset = *tail;
  // No cross-reference section starts outside the file (and an offset near the largest integer
  // would overflow when moved by the header's place).
  if (offset < 0 || offset > document.input.size) return refuse(document, OpenFailure::damaged);
  // Offsets count from the header; a file whose offsets count from its first byte all the
  // same is read as written.
  if (document.headerOffset > 0 && !startsSection(document, offset + document.headerOffset) &&
      startsSection(document, offset)) {
    document.headerOffset = 0;
  }
  offset += document.headerOffset;
  return seekInput(document.input, offset) ? 1 : refuse(document, OpenFailure::damaged);
}

void readEncryptDictionary(XrefTable& table) {
  if (!table.directEncryptDictionary.empty()) {
    readEncryptValues(table, table.directEncryptDictionary);
    return;
  }
  if (table.document == nullptr || table.encryptObject <= 0) return;
  const XrefEntry* row = findEntry(table, table.encryptObject);
  if (row == nullptr) return;
  if (row->type == 'c') {
    // Only an object stream that is not enciphered can hold it; readers take it there too.
    if (const auto text = loadCompressedObject(*table.document, table.encryptObject)) {
      readEncryptValues(table, *text);
    }
    return;
  }
  // The row found, not the row at the number's index: a sparse table has fewer rows.
  const std::int64_t offset = row->offset;
  if (offset <= 0) return;
  // An Encrypt dictionary is a few hundred bytes, a few thousand with crypt filters: a bound
  // keeps one without "endobj" from being read through the rest of the file.
  constexpr std::size_t kEncryptDictionaryLimit = std::size_t{64} << 10;
  ObjectBuffer buffer;
  loadObjectLimited(*table.document, buffer, offset, kEncryptDictionaryLimit);
  if (buffer.notLoaded) return;
  readEncryptValues(table, buffer.bytes);
}

namespace {

// Rows that no section filled become in-use rows at offset 0 (no object); then, for the whole
// document, every present object is loaded. False for a table that cannot be used as it stands.
bool completeAndLoad(PdfDocument& document, OpenDepth depth) {
  XrefTable& table = document.xref;
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    XrefEntry& row = table.entries[i];
    if (row.offset < 0) {
      // Absent rows exist only in a table without gaps, where the index is the number.
      row.number = std::int32_t(i);
      row.offset = 0;
      row.type = 'n';
      row.generation = 0;
    }
    // A generation of more than five digits (or a negative one) fits no 20-byte table line:
    // the object could be neither listed in an output nor keyed as readers key it.
    if (row.offset > 0 && (row.generation < 0 || row.generation > 99999)) return false;
    // An object kept in an object stream is there only when that stream is an object of the
    // file itself: an output could list it nowhere else. (An absent row, completed above once
    // reached, is at offset 0 either way: no stream.)
    if (row.type == 'c') {
      const XrefEntry* stream = findEntry(table, row.objectStream);
      if (stream == nullptr || stream->type != 'n' || stream->offset <= 0) return false;
    }
  }
  return depth == OpenDepth::tables || loadAllObjects(document, depth == OpenDepth::objectTexts);
}

// The open sequence once the input stream is open. A tail, a chain or rows that do not lead
// where they must: the table is rebuilt from the objects in the file, as readers rebuild it,
// and a file that cannot be rebuilt is refused.
std::int32_t readOpenedInput(PdfDocument& document, OpenDepth depth) {
  const bool headIsSound = checkHeaderAndTail(document) == 1;
  if (!headIsSound && document.openFailure != OpenFailure::damaged) return 0;
  document.openFailure = OpenFailure::none;
  const bool tableIsSound = headIsSound && parseXref(document) != 0 &&
                            completeAndLoad(document, depth) && rowsAreAtTheirObjects(document);
  if (!tableIsSound && (rebuildXrefTable(document) == 0 || !completeAndLoad(document, depth))) {
    return refuse(document, OpenFailure::damaged);
  }
  XrefTable& table = document.xref;
  if (table.encrypted) readEncryptDictionary(table);
  // A read that came up short of the size known at open (the file shrank while it was read)
  // leaves bytes missing where the table promised them: such a document is not opened.
  if (document.input.failed) {
    document.openError = EIO;
    return refuse(document, OpenFailure::cannotRead);
  }
  return 1;
}

}  // namespace

std::int32_t openDocument(PdfDocument& document, const char* path, OpenDepth depth) {
  if (path == nullptr) return refuse(document, OpenFailure::cannotRead);
  document.path = path;
  errno = 0;
  if (!openInput(document.input, path)) {
    // Without a system error the file opened but its size could not be told (or is beyond any
    // offset's reach).
    document.openError = errno;
    return refuse(document,
                  errno != 0 ? OpenFailure::cannotRead : OpenFailure::unsupportedStructure);
  }
  return readOpenedInput(document, depth);
}

std::int32_t openDocument(PdfDocument& document, ByteView bytes, OpenDepth depth) {
  if (!openInput(document.input, bytes)) return refuse(document, OpenFailure::unsupportedStructure);
  return readOpenedInput(document, depth);
}

}  // namespace docseal
