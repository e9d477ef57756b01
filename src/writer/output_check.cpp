#include "writer/output_check.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "document/byte_search.h"
#include "document/number_text.h"
#include "document/repair.h"

namespace docseal {
namespace {

// One row of a classic cross-reference section (ISO 32000-1, 7.5.4).
struct TableRow {
  std::int64_t offset = 0;
  std::int32_t generation = 0;
  std::uint8_t type = 0;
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

// The section as written: "xref", one subsection from 0, and its 20-byte rows; the position
// after the last row is left in at.
std::optional<std::vector<TableRow>> readSection(ByteView tail, std::size_t& at) {
  if (tail.size() < 5 || std::memcmp(tail.data(), "xref\n", 5) != 0) return std::nullopt;
  at = 5;
  std::size_t digits = 0;
  if (readWideInteger(tail, at, &digits, &at) != 0 || digits == 0) return std::nullopt;
  const std::int64_t count = readWideInteger(tail, at, &digits, &at);
  if (digits == 0 || count <= 0 || at >= tail.size() || tail[at] != '\n') return std::nullopt;
  ++at;
  if (std::uint64_t(count) > (tail.size() - at) / 20) return std::nullopt;
  std::vector<TableRow> rows(static_cast<std::size_t>(count));
  for (TableRow& row : rows) {
    const auto offset = fixedDigits(tail, at, 10);
    const auto generation = fixedDigits(tail, at + 11, 5);
    if (!offset || !generation || tail[at + 10] != ' ' || tail[at + 16] != ' ' ||
        tail[at + 18] != '\r' || tail[at + 19] != '\n') {
      return std::nullopt;
    }
    row = {*offset, static_cast<std::int32_t>(*generation), tail[at + 17]};
    at += 20;
  }
  return rows;
}

// The object written at offset, if any.
const OutputRecord::Object* objectAt(const OutputRecord& record, std::int64_t offset) {
  const auto found = std::lower_bound(
      record.objects.begin(), record.objects.end(), offset,
      [](const OutputRecord::Object& object, std::int64_t at) { return object.offset < at; });
  return found != record.objects.end() && found->offset == offset ? &*found : nullptr;
}

bool rowsLeadToTheirObjects(const std::vector<TableRow>& rows, const OutputRecord& record) {
  for (std::size_t number = 0; number < rows.size(); ++number) {
    const TableRow& row = rows[number];
    if (row.type == 'f') continue;
    if (row.type != 'n') return false;
    const OutputRecord::Object* object = objectAt(record, row.offset);
    if (object == nullptr || object->number != std::int64_t(number) ||
        object->generation != row.generation) {
      return false;
    }
  }
  return true;
}

bool listed(const std::vector<TableRow>& rows, std::int64_t number, std::int32_t generation) {
  return number > 0 && std::uint64_t(number) < rows.size() &&
         rows[std::size_t(number)].type == 'n' &&
         rows[std::size_t(number)].generation == generation;
}

bool holdsObject(const XrefTable& table, std::size_t number) {
  return number > 0 && number < table.entries.size() && table.entries[number].offset > 0;
}

// The reference "N G R" that follows key in the trailer, listed in use in the section.
bool referenceResolves(ByteView trailer, std::string_view key, const std::vector<TableRow>& rows) {
  const auto at = findKey(trailer, key);
  if (!at) return false;
  std::size_t digits = 0, next = *at;
  const std::int64_t number = readWideInteger(trailer, next, &digits, &next);
  if (digits == 0) return false;
  const std::int64_t generation = readWideInteger(trailer, next, &digits, &next);
  return digits != 0 && listed(rows, number, static_cast<std::int32_t>(generation));
}

}  // namespace

void recordObject(OutputRecord& record, std::int64_t offset, ByteView bytes) {
  OutputRecord::Object object{offset};
  if (const auto header = readObjectHeader(bytes)) {
    object.number = header->number;
    object.generation = header->generation;
  }
  record.objects.push_back(object);
}

bool outputHoldsEveryObject(const XrefTable& table, const OutputRecord& record) {
  std::size_t at = 0;
  const auto rows = readSection(record.tail, at);
  if (!rows || rows->size() != table.entries.size()) return false;
  if (!rowsLeadToTheirObjects(*rows, record)) return false;
  for (std::size_t number = 1; number < table.entries.size(); ++number) {
    if (holdsObject(table, number) &&
        !listed(*rows, std::int64_t(number), table.entries[number].generation)) {
      return false;
    }
  }
  const ByteView after = ByteView(record.tail).subspan(at);
  const auto startxref = findLast(after, "startxref");
  if (!startxref || readWideInteger(after, *startxref + 9) != record.crossReferenceOffset) {
    return false;
  }
  const ByteView trailer = after.first(*startxref);
  const auto size = findKey(trailer, "/Size");
  if (!size || readWideInteger(trailer, *size) != std::int64_t(rows->size())) return false;
  for (const auto& [key, number] : {std::pair{"/Root", table.rootObject},
                                     std::pair{"/Info", table.infoObject}}) {
    if (holdsObject(table, std::size_t(std::max(number, 0))) &&
        !referenceResolves(trailer, key, *rows)) {
      return false;
    }
  }
  return !table.encrypted || table.encryptObject <= 0 ||
         referenceResolves(trailer, "/Encrypt", *rows);
}

}  // namespace docseal
