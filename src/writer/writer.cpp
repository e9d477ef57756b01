#include "writer/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "platform/platform.h"
#include "security/keys.h"
#include "security/producer.h"
#include "writer/output_check.h"
#include "writer/output_stream.h"

namespace docseal {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Offsets in the output's cross-reference section are held in 32 bits, like the input's.
constexpr std::int64_t kLargestOffset = std::numeric_limits<std::int32_t>::max();

// A short text built on the stack; formatting never depends on the host's locale.
struct Line {
  std::array<char, 128> text{};
  std::size_t size = 0;

  Line& add(std::string_view part) {
    const std::size_t count = std::min(part.size(), text.size() - size);
    std::memcpy(text.data() + size, part.data(), count);
    size += count;
    return *this;
  }
  Line& add(std::int64_t number) {
    const auto result = std::to_chars(text.data() + size, text.data() + text.size(), number);
    size = static_cast<std::size_t>(result.ptr - text.data());
    return *this;
  }
  std::string_view view() const { return {text.data(), size}; }
};

void append(Bytes& out, std::string_view text) {
  const ByteView bytes = asBytes(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// "%0<width>d" of a value that is not negative.
void putDigits(char* out, std::size_t width, std::int64_t value) {
  for (std::size_t i = width; i-- > 0;) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

bool sameFileName(const std::string& a, const char* b) {
  const std::size_t size = std::strlen(b);
  if (a.size() != size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const auto lower = [](unsigned char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void writeHeader(OutputStream& out, double version) {
  // One digit after the point, as "%.1f" gives it, whatever the locale.
  std::array<char, 32> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), version,
                                    std::chars_format::fixed, 1);
  const std::string_view number(digits.data(),
                                static_cast<std::size_t>(result.ptr - digits.data()));
  Line line;
  line.add("%PDF-").add(number).add("\n%").add(kProducerTag).add("\n");
  writeOutput(out, line.view());
}

// Rows that hold an object: every other row is free in the cross-reference section.
bool isWritten(const XrefEntry& row, std::size_t index) { return index > 0 && row.offset > 0; }

bool writeObjects(OutputStream& out, XrefTable& table, OutputRecord& record) {
  static constexpr std::uint8_t kLineFeed[] = {'\n'};
  for (std::size_t index = 1; index < table.entries.size(); ++index) {
    XrefEntry& row = table.entries[index];
    if (!isWritten(row, index)) continue;
    if (out.position > kLargestOffset) return false;
    row.newOffset = static_cast<std::int32_t>(out.position);
    recordObject(record, out.position, row.bytes);
    writeOutput(out, row.bytes);
    writeOutput(out, kLineFeed);
  }
  return true;
}

// A cross-reference line has room for five digits of generation (ISO 32000-1, 7.5.4, caps it
// at 65535). An object whose generation does not fit cannot be listed where readers find it,
// so such a document is not written at all rather than written with a table that no reader
// can follow. A free row's generation only matters when its number is reused: it is clamped.
bool generationsFitTheTable(const XrefTable& table) {
  for (std::size_t index = 0; index < table.entries.size(); ++index) {
    const XrefEntry& row = table.entries[index];
    if (isWritten(row, index) && (row.generation < 0 || row.generation > 99999)) return false;
  }
  return true;
}

// One 20-byte line per row (ISO 32000-1, 7.5.4). Rows that are not written as objects are
// free entries: an in-use entry must point at an object, and row 0 heads the free list with
// generation 65535.
void writeCrossReference(Bytes& out, const XrefTable& table) {
  Line head;
  head.add("xref\n0 ").add(static_cast<std::int64_t>(table.entries.size())).add("\n");
  append(out, head.view());
  char line[20] = {'0', '0', '0', '0', '0', '0', '0', '0', '0',  '0',
                   ' ', '0', '0', '0', '0', '0', ' ', 'f', '\r', '\n'};
  for (std::size_t index = 0; index < table.entries.size(); ++index) {
    const XrefEntry& row = table.entries[index];
    const bool written = isWritten(row, index);
    const std::int32_t generation =
        index == 0 ? 65535 : std::clamp<std::int32_t>(row.generation, 0, 99999);
    putDigits(line, 10, written ? row.newOffset : 0);
    putDigits(line + 11, 5, generation);
    line[17] = written ? 'n' : 'f';
    append(out, {line, sizeof line});
  }
}

// The generation a trailer reference must carry to reach its object: the one of the object's
// row (an object reused after deletion has a generation above 0), else 0.
std::int64_t generationOf(const XrefTable& table, std::int32_t number) {
  if (number <= 0 || static_cast<std::size_t>(number) >= table.entries.size()) return 0;
  const XrefEntry& row = table.entries[static_cast<std::size_t>(number)];
  return isWritten(row, static_cast<std::size_t>(number)) ? std::max(0, row.generation) : 0;
}

void writeTrailer(Bytes& out, PdfDocument& document, std::int64_t xrefOffset) {
  const XrefTable& table = document.xref;
  Line line;
  line.add("trailer\n<</Size ").add(static_cast<std::int64_t>(table.entries.size()));
  line.add(" /Root ").add(std::int64_t{table.rootObject}).add(" ");
  line.add(generationOf(table, table.rootObject)).add(" R\n");
  if (table.infoObject > 0) {
    line.add("/Info ").add(std::int64_t{table.infoObject}).add(" ");
    line.add(generationOf(table, table.infoObject)).add(" R\n");
  }
  if (table.encrypted) {
    line.add("/Encrypt ").add(std::int64_t{table.encryptObject}).add(" 0 R\n");
  }
  append(out, line.view());

  // Any identifier other than sixteen zero bytes becomes the fixed one.
  SecurityContext& security = document.security;
  if (anyNonZero(security.fileId) != 0) computeFileId(security);
  char hex[32];
  for (std::size_t i = 0; i < 16; ++i) {
    hex[2 * i] = kHexDigits[security.fileId[i] >> 4];
    hex[2 * i + 1] = kHexDigits[security.fileId[i] & 0x0F];
  }
  const std::string_view digits(hex, sizeof hex);
  Line id;
  id.add("/ID[<").add(digits).add("><").add(digits).add(">]\n >>\n");
  append(out, id.view());

  Line tail;
  tail.add("startxref\n").add(xrefOffset).add("\n%%EOF\n");
  append(out, tail.view());
}

// The whole layout into out, which is then closed; true when all of it was written and the
// output, as written, holds every object of the document. The cross-reference section and the
// trailer are made in memory first, so that the check reads them as they go out.
bool writeLayout(OutputStream& out, PdfDocument& document) {
  OutputRecord record;
  writeHeader(out, document.version);
  bool fits = writeObjects(out, document.xref, record);
  record.crossReferenceOffset = out.position;
  fits = fits && record.crossReferenceOffset <= kLargestOffset;
  if (fits) {
    record.tail.reserve(document.xref.entries.size() * 20 + 256);
    writeCrossReference(record.tail, document.xref);
    writeTrailer(record.tail, document, record.crossReferenceOffset);
    writeOutput(out, record.tail);
  }
  const bool holdsEveryObject = fits && outputHoldsEveryObject(document.xref, record);
  const bool closed = closeOutput(out);
  return holdsEveryObject && closed;
}

// Writes to a new file beside the target and moves it over the target only once complete,
// so that a failure leaves the target as it was.
std::int32_t writeBesideAndReplace(PdfDocument& document, const char* outputPath,
                                   bool targetExists) {
  std::FILE* file = nullptr;
  const auto temporary = platform::createFileBeside(outputPath, &file);
  if (!temporary || file == nullptr) return 0;
  OutputStream out;
  openOutput(out, file);
  bool ok = writeLayout(out, document);
  if (ok && targetExists) platform::copyPermissions(outputPath, temporary->c_str());
  ok = ok && platform::replaceFile(temporary->c_str(), outputPath);
  if (!ok) platform::deleteFile(temporary->c_str());
  return ok ? 1 : 0;
}

// A device, a pipe or another special file is written as it stands, never renamed over.
std::int32_t writeDirectly(PdfDocument& document, const char* outputPath) {
  std::FILE* file = std::fopen(outputPath, "wb");
  if (file == nullptr) return 0;
  OutputStream out;
  openOutput(out, file);
  return writeLayout(out, document) ? 1 : 0;
}

}  // namespace

std::int32_t writeDocument(PdfDocument& document, const char* outputPath) {
  if (document.xref.entries.empty() || outputPath == nullptr) return 0;
  if (!generationsFitTheTable(document.xref)) return 0;
  // Everything the output needs is in memory by now; the input must not stay open where the
  // output is to replace it.
  if (sameFileName(document.path, outputPath)) closeInput(document.input);
  switch (platform::pathKind(outputPath)) {
    case platform::PathKind::missing:
      return writeBesideAndReplace(document, outputPath, false);
    case platform::PathKind::regular:
      return writeBesideAndReplace(document, outputPath, true);
    case platform::PathKind::other:
      return writeDirectly(document, outputPath);
  }
  return 0;
}

std::int32_t writeDocumentToNowhere(PdfDocument& document) {
  if (document.xref.entries.empty() || !generationsFitTheTable(document.xref)) return 0;
  OutputStream out;
  openOutput(out, nullptr);
  return writeLayout(out, document) ? 1 : 0;
}

}  // namespace docseal
