#include "document/pdf_document.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <type_traits>

namespace docseal {
namespace {

template <typename Table>
auto* findRow(Table& table, std::int64_t number) {
  auto& rows = table.entries;
  using Row = std::remove_reference_t<decltype(rows.front())>;
  if (number < 0) return static_cast<Row*>(nullptr);
  // A table without gaps: row i is object i (an absent row's number is -1 until the open
  // sequence completes it).
  if (std::uint64_t(number) < rows.size() &&
      (rows[std::size_t(number)].number == number || rows[std::size_t(number)].number < 0)) {
    return &rows[std::size_t(number)];
  }
  const auto at =
      std::lower_bound(rows.begin(), rows.end(), number,
                       [](const XrefEntry& row, std::int64_t n) { return row.number < n; });
  return at != rows.end() && at->number == number ? &*at : static_cast<Row*>(nullptr);
}

}  // namespace

XrefEntry* findEntry(XrefTable& table, std::int64_t number) { return findRow(table, number); }

const XrefEntry* findEntry(const XrefTable& table, std::int64_t number) {
  return findRow(table, number);
}

std::size_t streamDataAt(const XrefTable& table, const XrefEntry& row) {
  if (row.streamPlace < 0) return row.bytes.size();
  return row.bytes.size() - table.streamPlaces[std::size_t(row.streamPlace)].tailSize;
}

bool holdStreamData(PdfDocument& document, XrefEntry& row) {
  if (row.streamPlace < 0) return true;
  const StreamPlace& place = document.xref.streamPlaces[std::size_t(row.streamPlace)];
  const std::size_t at = streamDataAt(document.xref, row);
  // On a 32-bit host, data of 4 GiB or more cannot be held at all.
  if (std::uint64_t(place.size) > std::uint64_t(SIZE_MAX) - row.bytes.size()) {
    throw std::bad_alloc();
  }
  const auto size = static_cast<std::size_t>(place.size);
  Bytes whole;
  whole.reserve(row.bytes.size() + size);
  whole.insert(whole.end(), row.bytes.begin(), row.bytes.begin() + std::ptrdiff_t(at));
  whole.resize(at + size);
  // The reader's place is kept: a load in progress may ask for an object stream's data.
  const std::int64_t position = tellInput(document.input);
  const bool read = readInputAt(document.input, place.offset, whole.data() + at, size) == size;
  seekInput(document.input, position);
  whole.insert(whole.end(), row.bytes.begin() + std::ptrdiff_t(at), row.bytes.end());
  row.bytes.swap(whole);
  row.streamPlace = -1;
  return read;
}

std::int32_t nextObjectNumber(const XrefTable& table) {
  if (table.entries.empty()) return 0;
  return std::max<std::int32_t>(table.entries.back().number + 1,
                                static_cast<std::int32_t>(table.entries.size()));
}

PdfDocument::PdfDocument() { xref.document = this; }

PdfDocument::~PdfDocument() {
  closeInput(input);
  wipeSecurityContext(security);
}

}  // namespace docseal
