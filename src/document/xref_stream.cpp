/*
 * Turns the cross-reference stream object at a given file offset into rows of object number, type
 * and two further fields. The object's bytes are loaded into a local buffer and split into object
 * number, dictionary and raw data. The dictionary then gives the field widths and number ranges by
 * which the decoded data is cut into rows. The split parts are views into that buffer, so what
 * outlives the call has to be copied into the section. A failed check gives an empty optional,
 * while data that runs short gives fewer rows.
 */
#include "document/xref_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "document/byte_search.h"
#include "document/flate.h"
#include "document/number_text.h"
#include "document/object_loader.h"
#include "document/pdf_dictionary.h"
#include "document/pdf_document.h"

namespace docseal {
namespace {

// Where the data after the keyword "stream" starts: past CR LF, LF or a lone CR.
std::size_t dataStartAfterKeyword(ByteView object, std::size_t keywordEnd) {
  std::size_t at = keywordEnd;
  while (at < object.size() && object[at] == ' ') ++at;
  // Each test takes at most one byte, so in CR LF LF the second LF already belongs to the data.
  if (at < object.size() && object[at] == '\r') ++at;
  if (at < object.size() && object[at] == '\n') ++at;
  return at;
}

// Reads big-endian: the bytes 01 F4 with width 2 give 1 * 256 + 244 = 500. Width 0 reads nothing
// and gives 0. The caller keeps width at 8 or less, since further bytes would shift the first ones
// out of the value.
std::uint64_t readField(const std::uint8_t* bytes, std::int64_t width) {
  std::uint64_t value = 0;
  for (std::int64_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

// The returned dictionary and data point into object, so its bytes must outlive them.
std::optional<StreamParts> splitStreamObject(ByteView object) {
  StreamParts parts;
  std::size_t digits = 0, stop = 0;
  parts.number = readWideInteger(object, 0, &digits, &stop);
  if (digits == 0) return std::nullopt;
  const auto open = findFirst(object, "<<");
  if (!open) return std::nullopt;
  const auto end = dictionaryEnd(object.subspan(*open));
  if (!end) return std::nullopt;
  parts.dictionary = object.subspan(*open, *end);
  const std::size_t afterDictionary = skipWhiteSpace(object, *open + *end);
  if (afterDictionary + 6 > object.size() ||
      std::memcmp(object.data() + afterDictionary, "stream", 6) != 0) {
    return std::nullopt;
  }
  const std::size_t dataStart = dataStartAfterKeyword(object, afterDictionary + 6);
  const ByteView rest = object.subspan(dataStart);
  const auto length = dictionaryInteger(parts.dictionary, "/Length");
  const auto lengthAt = dictionaryValue(parts.dictionary, "/Length");
  // /Length counts only if it is a direct number, fits in the remaining bytes and has "endstream"
  // after it. In "/Length 12 0 R" the 12 is an object number, not a size.
  if (length && !isReferenceAt(parts.dictionary, *lengthAt) && *length >= 0 &&
      std::uint64_t(*length) <= rest.size()) {
    const std::size_t after = skipWhiteSpace(rest, std::size_t(*length));
    if (after + 9 <= rest.size() && std::memcmp(rest.data() + after, "endstream", 9) == 0) {
      parts.data = rest.first(std::size_t(*length));
      return parts;
    }
  }
  // Without a usable /Length the last "endstream" marks the end, because the data itself may
  // contain that word. One line end before it is dropped, LF first and then CR, so that CR LF goes
  // as a pair.
  const auto endstream = findLast(rest, "endstream");
  if (!endstream) return std::nullopt;
  std::size_t dataEnd = *endstream;
  if (dataEnd > 0 && rest[dataEnd - 1] == '\n') --dataEnd;
  if (dataEnd > 0 && rest[dataEnd - 1] == '\r') --dataEnd;
  parts.data = rest.first(dataEnd);
  return parts;
}

std::optional<XrefStreamSection> readXrefStream(PdfDocument& document, std::int64_t offset,
                                                std::int64_t rowLimit) {
  ObjectBuffer buffer;
  loadObject(document, buffer, offset);
  const auto parts = splitStreamObject(buffer.bytes);
  if (!parts) return std::nullopt;
  const ByteView dictionary = parts->dictionary;
  const auto type = dictionaryValue(dictionary, "/Type");
  if (!type || asText(dictionary.subspan(*type)).substr(0, 5) != "/XRef") return std::nullopt;
  const auto size = dictionaryInteger(dictionary, "/Size");
  const auto widthsAt = dictionaryValue(dictionary, "/W");
  if (!size || *size < 0 || !widthsAt) return std::nullopt;
  const std::vector<std::int64_t> widths = integerArray(dictionary, *widthsAt);
  if (widths.size() < 3) return std::nullopt;
  std::int64_t rowSize = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (widths[i] < 0 || widths[i] > 8) return std::nullopt;
    rowSize += widths[i];
  }
  // Rows without any bytes would make the division that counts them divide by zero.
  if (rowSize == 0) return std::nullopt;
  // Without /Index the rows cover the numbers from 0 to /Size - 1. An /Index of [3 2 10 1] names
  // 3, 4 and 10 instead.
  std::vector<std::int64_t> index = {0, *size};
  if (const auto at = dictionaryValue(dictionary, "/Index")) {
    index = integerArray(dictionary, *at);
    if (index.size() % 2 != 0) return std::nullopt;
  }

  // The bound on the decoded bytes, counted in 64 bits: on a 32-bit host the product for a
  // file of some GiB would wrap in size_t, to a bound that may refuse a sound table. Memory
  // bounds what can be decoded anyway.
  const std::uint64_t dataLimit =
      std::uint64_t(std::max<std::int64_t>(rowLimit, 0)) * std::uint64_t(rowSize);
  Bytes data;
  if (!decodeStreamData(dictionary, parts->data, data,
                        std::size_t(std::min<std::uint64_t>(dataLimit, SIZE_MAX)))) {
    return std::nullopt;
  }
  XrefStreamSection section;
  section.objectNumber = parts->number;
  // Copied because the view ends with the local buffer.
  section.dictionary.assign(dictionary.begin(), dictionary.end());
  // Rounds down, so a partial row at the end is ignored: 18 bytes in rows of 4 give 4 rows.
  const std::size_t rowsInData = data.size() / std::size_t(rowSize);
  section.rows.reserve(rowsInData);
  // Runs on across subsections, as their rows lie back to back in the data, while k restarts with
  // each one.
  std::size_t row = 0;
  for (std::size_t i = 0; i < index.size(); i += 2) {
    const std::int64_t first = index[i], count = index[i + 1];
    // Object numbers past the largest integer name no object a table could hold.
    if (first < 0 || count < 0 || count > std::numeric_limits<std::int64_t>::max() - first) {
      return std::nullopt;
    }
    // A subsection that the data does not cover ends the table where the data does.
    for (std::int64_t k = 0; k < count && row < rowsInData; ++k, ++row) {
      const std::uint8_t* field = data.data() + row * std::size_t(rowSize);
      XrefStreamRow entry;
      entry.number = first + k;
      // A type field of width 0 means type 1 (ISO 32000-1, Table 17).
      entry.type = widths[0] == 0 ? 1 : readField(field, widths[0]);
      // With widths 1 2 1, the row 01 01 F4 00 gives type 1, second 500 and third 0.
      entry.second = readField(field + widths[0], widths[1]);
      entry.third = readField(field + widths[0] + widths[1], widths[2]);
      section.rows.push_back(entry);
    }
  }
  return section;
}

}  // namespace docseal
