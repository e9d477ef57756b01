#include "writer/output_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "document/byte_search.h"
#include "document/flate.h"
#include "document/number_text.h"
#include "document/pdf_dictionary.h"
#include "document/repair.h"
#include "document/xref_stream.h"
#include "platform/platform.h"

namespace docseal {
namespace {

// The rows of a cross-reference stream take a few bytes each; its data never comes near this.
constexpr std::size_t kRowDataLimit = std::size_t{1} << 30;

bool matchesAt(ByteView text, std::size_t at, std::string_view word) {
  return at <= text.size() && text.size() - at >= word.size() &&
         std::memcmp(text.data() + at, word.data(), word.size()) == 0;
}

// One row of the output's cross-reference data, by object number: 'n' at an offset with a
// generation, 'c' in an object stream at an index, or 'f'.
struct TableRow {
  std::uint8_t type = 'f';
  std::int64_t second = 0;  // the offset, or the object stream's number
  std::int64_t third = 0;   // the generation, or the index in the object stream
};

// The rows by rising number, as both forms of cross-reference data list them.
struct WrittenTable {
  std::vector<std::pair<std::int64_t, TableRow>> rows;
  bool ordered = true;

  void add(std::int64_t number, const TableRow& row) {
    if (!rows.empty() && rows.back().first >= number) ordered = false;
    rows.emplace_back(number, row);
  }
  const TableRow* find(std::int64_t number) const {
    // The rows of what the writer writes run without gaps from the first number: the row of a
    // number then stands at its distance from the first.
    if (!rows.empty() && number >= rows.front().first &&
        std::uint64_t(number - rows.front().first) < rows.size()) {
      const auto& candidate = rows[std::size_t(number - rows.front().first)];
      if (candidate.first == number) return &candidate.second;
    }
    const auto at = std::lower_bound(
        rows.begin(), rows.end(), number,
        [](const std::pair<std::int64_t, TableRow>& row, std::int64_t n) { return row.first < n; });
    return at != rows.end() && at->first == number ? &at->second : nullptr;
  }
};

// What the output's cross-reference data give: the rows and the trailer dictionary's text.
struct WrittenSection {
  WrittenTable rows;
  ByteView trailer;
};

// The digits of a fixed-width field, none when a byte is not a digit.
std::optional<std::int64_t> fixedDigits(ByteView text, std::size_t at, std::size_t count) {
  std::int64_t value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The rows of a classic section handed out in shares, one a thread: rows [starts[k],
// starts[k + 1]) of the section's subsections, each as the place of its first row in the
// section, its first number and the offset of that row's line.
struct Subsection {
  std::size_t firstRow = 0;
  std::int64_t firstNumber = 0;
  std::size_t at = 0;
};

// One 20-byte line (ISO 32000-1, 7.5.4) of number at at; none when it is not one.
std::optional<TableRow> tableLine(ByteView tail, std::size_t at) {
  const auto offset = fixedDigits(tail, at, 10);
  const auto generation = fixedDigits(tail, at + 11, 5);
  if (!offset || !generation || tail[at + 10] != ' ' || tail[at + 16] != ' ' ||
      tail[at + 18] != '\r' || tail[at + 19] != '\n') {
    return std::nullopt;
  }
  return TableRow{tail[at + 17], *offset, *generation};
}

// Reads rows [first, last) of the section into rows, which holds a place for each; false when
// one of them is no line of a table.
bool readTableRows(ByteView tail, std::span<const Subsection> subsections, std::size_t first,
                   std::size_t last, WrittenTable& rows) {
  if (first >= last) return true;
  auto sub = std::upper_bound(
      subsections.begin(), subsections.end(), first,
      [](std::size_t row, const Subsection& subsection) { return row < subsection.firstRow; });
  --sub;
  for (std::size_t row = first; row < last; ++row) {
    while (sub + 1 != subsections.end() && (sub + 1)->firstRow <= row) ++sub;
    const std::size_t inSub = row - sub->firstRow;
    const auto line = tableLine(tail, sub->at + 20 * inSub);
    if (!line) return false;
    rows.rows[row] = {sub->firstNumber + std::int64_t(inSub), *line};
  }
  return true;
}

// The threads of a check: share k of count items is [count * k / shares, count * (k + 1) /
// shares), the calling thread's the last. False when any share's task is.
template <class Task>
bool inShares(unsigned shares, std::size_t count, const Task& task) {
  struct Context {
    const Task* task;
    unsigned shares;
    std::size_t count;
    std::vector<std::uint8_t> answers;
  } context{&task, shares, count, std::vector<std::uint8_t>(shares, 0)};
  const auto run = [](void* raw, std::size_t share) {
    auto& c = *static_cast<Context*>(raw);
    c.answers[share] = (*c.task)(c.count * share / c.shares, c.count * (share + 1) / c.shares);
  };
  platform::ThreadGroup group;
  platform::startThreads(group, 0, shares - 1, run, &context);
  try {
    run(&context, shares - 1);
  } catch (...) {
    // The threads read what this frame holds: they end before the failure leaves.
    try {
      platform::joinThreads(group);
    } catch (...) {
      // What this thread met is the failure reported.
    }
    throw;
  }
  platform::joinThreads(group);
  return std::all_of(context.answers.begin(), context.answers.end(),
                     [](std::uint8_t answer) { return answer != 0; });
}

// A classic section (ISO 32000-1, 7.5.4): subsections of 20-byte rows, then the trailer. The
// subsections' heads are read first; their rows, in shares over threads.
std::optional<WrittenSection> readTableSection(ByteView tail, unsigned threads) {
  WrittenSection section;
  std::vector<Subsection> subsections;
  std::size_t total = 0;
  std::size_t at = 5;  // after "xref\n"
  while (at < tail.size() && !matchesAt(tail, at, "trailer")) {
    std::size_t digits = 0;
    const std::int64_t first = readWideInteger(tail, at, &digits, &at);
    if (digits == 0 || first < 0) return std::nullopt;
    const std::int64_t count = readWideInteger(tail, at, &digits, &at);
    if (digits == 0 || count <= 0 || at >= tail.size() || tail[at] != '\n') return std::nullopt;
    ++at;
    if (std::uint64_t(count) > (tail.size() - at) / 20) return std::nullopt;
    // Each number once, in rising order: a table that lists a number twice is no sound table.
    if (!subsections.empty()) {
      const Subsection& last = subsections.back();
      if (last.firstNumber + std::int64_t(total - last.firstRow) - 1 >= first) {
        section.rows.ordered = false;
      }
    }
    subsections.push_back({total, first, at});
    total += std::size_t(count);
    at += 20 * std::size_t(count);
  }
  if (at >= tail.size()) return std::nullopt;
  section.rows.rows.resize(total);
  const auto read = [&](std::size_t first, std::size_t last) {
    return readTableRows(tail, subsections, first, last, section.rows);
  };
  if (!inShares(total > 1 ? threads : 1, total, read)) return std::nullopt;
  section.trailer = tail.subspan(at);
  return section;
}

// A cross-reference stream (ISO 32000-1, 7.5.8): its rows as its /W, /Index and /Size say,
// its dictionary as the trailer.
std::optional<WrittenSection> readStreamSection(ByteView tail) {
  const auto parts = splitStreamObject(tail);
  if (!parts) return std::nullopt;
  WrittenSection section;
  section.trailer = parts->dictionary;
  Bytes data;
  if (!decodeStreamData(parts->dictionary, parts->data, data, kRowDataLimit)) return std::nullopt;
  const auto widthsAt = dictionaryValue(parts->dictionary, "/W");
  const auto size = dictionaryInteger(parts->dictionary, "/Size");
  if (!widthsAt || !size) return std::nullopt;
  const std::vector<std::int64_t> widths = integerArray(parts->dictionary, *widthsAt);
  if (widths.size() != 3) return std::nullopt;
  std::int64_t rowSize = 0;
  for (const std::int64_t width : widths) {
    if (width < 0 || width > 8) return std::nullopt;
    rowSize += width;
  }
  std::vector<std::int64_t> index = {0, *size};
  if (const auto at = dictionaryValue(parts->dictionary, "/Index")) {
    index = integerArray(parts->dictionary, *at);
  }
  if (rowSize > 0) section.rows.rows.reserve(data.size() / std::size_t(rowSize));
  std::size_t at = 0;
  const auto field = [&](std::int64_t width) {
    std::int64_t value = 0;
    for (std::int64_t i = 0; i < width; ++i) value = value * 256 + data[at++];
    return value;
  };
  for (std::size_t pair = 0; pair + 1 < index.size(); pair += 2) {
    for (std::int64_t number = index[pair]; number < index[pair] + index[pair + 1]; ++number) {
      if (data.size() - at < std::size_t(rowSize)) return std::nullopt;
      const std::int64_t type = widths[0] == 0 ? 1 : field(widths[0]);
      const std::int64_t second = field(widths[1]);
      const std::int64_t third = field(widths[2]);
      const std::uint8_t kind = type == 1 ? 'n' : type == 2 ? 'c' : 'f';
      section.rows.add(number, {kind, second, third});
    }
  }
  return section;
}

// The object written at offset, if any: one of the record's, or the cross-reference stream
// (extra) written after them. next is where the search looks first, and is left after the
// object found: the writer writes objects in the order of their rows, so the next row's
// object is most often the next one written.
const OutputRecord::Object* objectAt(const OutputRecord& record,
                                     const std::optional<OutputRecord::Object>& extra,
                                     std::int64_t offset, std::size_t& next) {
  if (extra && extra->offset == offset) return &*extra;
  const auto& objects = record.objects;
  if (next < objects.size() && objects[next].offset == offset) return &objects[next++];
  const auto found = std::lower_bound(
      objects.begin(), objects.end(), offset,
      [](const OutputRecord::Object& object, std::int64_t at) { return object.offset < at; });
  if (found == objects.end() || found->offset != offset) return nullptr;
  next = std::size_t(found - objects.begin()) + 1;
  return &*found;
}

// Every in-use row at the header of its own number and generation, every compressed row in
// an object stream that is itself in use.
bool rowsLeadToTheirObjects(const WrittenTable& rows, const OutputRecord& record,
                            const std::optional<OutputRecord::Object>& extra, std::size_t first,
                            std::size_t last) {
  std::size_t next = 0;
  for (std::size_t index = first; index < last; ++index) {
    const auto& [number, row] = rows.rows[index];
    if (row.type == 'n') {
      const OutputRecord::Object* object = objectAt(record, extra, row.second, next);
      if (object == nullptr || object->number != number || object->generation != row.third) {
        return false;
      }
    } else if (row.type == 'c') {
      const TableRow* stream = rows.find(row.second);
      if (stream == nullptr || stream->type != 'n') return false;
    } else if (row.type != 'f') {
      return false;
    }
  }
  return true;
}

// Whether the output lists the object of a row as the document holds it.
bool listed(const WrittenTable& rows, const XrefEntry& entry) {
  const TableRow* row = rows.find(entry.number);
  if (row == nullptr) return false;
  if (entry.type == 'c') {
    return row->type == 'c' && row->second == entry.objectStream && row->third == entry.streamIndex;
  }
  return row->type == 'n' && row->third == entry.generation;
}

bool holdsObject(const XrefEntry& entry) {
  return entry.number > 0 && (entry.offset > 0 || entry.type == 'c');
}

// The reference "N G R" that follows key in the trailer, listed in use in the section.
bool referenceResolves(ByteView trailer, std::string_view key, const WrittenTable& rows) {
  const auto at = findKey(trailer, key);
  if (!at) return false;
  std::size_t digits = 0, next = *at;
  const std::int64_t number = readWideInteger(trailer, next, &digits, &next);
  if (digits == 0) return false;
  const std::int64_t generation = readWideInteger(trailer, next, &digits, &next);
  const TableRow* row = rows.find(number);
  return digits != 0 && row != nullptr &&
         (row->type == 'c' ? generation == 0 : row->type == 'n' && row->third == generation);
}

}  // namespace

OutputRecord::Object objectRecord(std::int64_t offset, ByteView bytes) {
  OutputRecord::Object object{offset};
  if (const auto header = readObjectHeader(bytes)) {
    if (header->number >= 0 && header->number <= INT32_MAX) {
      object.number = std::int32_t(header->number);
    }
    object.generation = header->generation;
  }
  return object;
}

void recordObject(OutputRecord& record, std::int64_t offset, ByteView bytes) {
  record.objects.push_back(objectRecord(offset, bytes));
}

bool outputHoldsEveryObject(const XrefTable& table, const OutputRecord& record, unsigned threads) {
  threads = std::max(threads, 1u);
  const ByteView tail(record.tail);
  const auto startxref = findLast(tail, "startxref");
  if (!startxref || readWideInteger(tail, *startxref + 9) != record.crossReferenceOffset) {
    return false;
  }
  std::optional<OutputRecord::Object> streamObject;
  std::optional<WrittenSection> section;
  if (matchesAt(tail, 0, "xref\n")) {
    section = readTableSection(tail.first(*startxref), threads);
  } else {
    // The stream is an object of the output too: its own row leads to it.
    streamObject = objectRecord(record.crossReferenceOffset, tail);
    section = readStreamSection(tail.first(*startxref));
  }
  // Each number once, in rising order: a table that lists a number twice is no sound table.
  if (!section || section->rows.rows.empty() || !section->rows.ordered) return false;
  const auto lead = [&](std::size_t first, std::size_t last) {
    return rowsLeadToTheirObjects(section->rows, record, streamObject, first, last);
  };
  const auto list = [&](std::size_t first, std::size_t last) {
    for (std::size_t index = first; index < last; ++index) {
      const XrefEntry& entry = table.entries[index];
      if (holdsObject(entry) && !listed(section->rows, entry)) return false;
    }
    return true;
  };
  if (!inShares(threads, section->rows.rows.size(), lead) ||
      !inShares(threads, table.entries.size(), list)) {
    return false;
  }
  const ByteView trailer = section->trailer;
  const auto size = findKey(trailer, "/Size");
  if (!size || readWideInteger(trailer, *size) != section->rows.rows.back().first + 1) return false;
  for (const auto& [key, number] :
       {std::pair{"/Root", table.rootObject}, std::pair{"/Info", table.infoObject}}) {
    const XrefEntry* entry = findEntry(table, number);
    if (entry != nullptr && holdsObject(*entry) &&
        !referenceResolves(trailer, key, section->rows)) {
      return false;
    }
  }
  return !table.encrypted || table.encryptObject <= 0 ||
         referenceResolves(trailer, "/Encrypt", section->rows);
}

}  // namespace docseal
