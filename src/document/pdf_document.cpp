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

namespace {

std::size_t rowIndex(const XrefTable& table, const XrefEntry& row) {
  return std::size_t(&row - table.entries.data());
}

}  // namespace

bool textIsLeft(const XrefTable& table, const XrefEntry& row) {
  const std::size_t index = rowIndex(table, row);
  return index < table.leftTextSizes.size() && table.leftTextSizes[index] != 0;
}

bool readLeftText(PdfDocument& document, const XrefEntry& row, Bytes& text) {
  return readLeftText(document.input, document.xref, row, text);
}

bool readLeftText(InputStream& input, const XrefTable& table, const XrefEntry& row, Bytes& text) {
  const std::size_t size = table.leftTextSizes[rowIndex(table, row)];
  // The text is the input's bytes from the row's offset on, as the open read them; without
  // the stream data it left there, after which come the tail's bytes.
  std::size_t first = size;
  std::int64_t tailOffset = 0;
  if (row.streamPlace >= 0) {
    const StreamPlace& place = table.streamPlaces[std::size_t(row.streamPlace)];
    first = size - place.tailSize;
    tailOffset = place.offset + place.size;
  }
  text.resize(size);
  // Read through the input's block, which the next row's text most often follows in.
  bool read = readInputAt(input, row.offset, text.data(), first) == first;
  if (first < size) {
    read =
        read && readInputAt(input, tailOffset, text.data() + first, size - first) == size - first;
  }
  return read;
}

bool holdText(PdfDocument& document, XrefEntry& row) {
  if (!textIsLeft(document.xref, row)) return true;
  Bytes text;
  const bool read = readLeftText(document, row, text);
  document.xref.leftTextSizes[rowIndex(document.xref, row)] = 0;
  row.bytes.swap(text);
  return read;
}

void leaveText(XrefTable& table, XrefEntry& row) {
  const std::size_t index = rowIndex(table, row);
  if (index >= table.leftTextSizes.size() || row.bytes.empty()) return;
  table.leftTextSizes[index] = std::uint32_t(row.bytes.size());
  Bytes().swap(row.bytes);
}

bool holdStreamData(PdfDocument& document, XrefEntry& row) {
  if (row.streamPlace < 0) return true;
  if (!holdText(document, row)) return false;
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
