#include "writer/writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document/flate.h"
#include "platform/platform.h"
#include "security/keys.h"
#include "security/object_cipher.h"
#include "security/producer.h"
#include "transform/object_walker.h"
#include "writer/output_check.h"
#include "writer/output_stream.h"
#include "writer/parallel_rows.h"
#include "writer/stream_copy.h"

namespace docseal {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// A classic cross-reference line holds ten digits of offset; a cross-reference stream has
// room for any offset.
constexpr std::int64_t kLargestTableOffset = 9999999999;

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

// "%0<width>d" of a value that is not negative.
void putDigits(char* out, std::size_t width, std::int64_t value) {
  for (std::size_t i = width; i-- > 0;) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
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

// Rows that hold an object: every other row is free in the cross-reference section, or
// compressed (kept inside an object stream that is itself written).
bool isWritten(const XrefEntry& row) { return row.number > 0 && row.offset > 0; }

bool hasCompressedObjects(const XrefTable& table) {
  return std::any_of(table.entries.begin(), table.entries.end(),
                     [](const XrefEntry& row) { return row.type == 'c'; });
}

// False when an offset outgrows the table, or the input gave fewer bytes than its size
// promised while stream data was copied from it.
// pass, when given, ciphers each row as it is reached.
// parallel, when given, ciphers the rows the pass leaves alone on other threads.
bool writeObjects(OutputStream& out, PdfDocument& document, std::int64_t largestOffset,
                  OutputRecord& record, RowsCipheredAsWritten* pass, ParallelRows* parallel) {
  static constexpr std::uint8_t kLineFeed[] = {'\n'};
  Bytes copyBuffer;
  // Streams whose data is copied from the input are ciphered here: an AESV3 file key is
  // expanded once for all of them.
  const PassKeySchedule schedule(document.security);
  const std::size_t count = document.xref.entries.size();
  const auto noIv = [&] {
    document.security.randomFailed = true;
    return false;
  };
  for (std::size_t index = 0; index < count; ++index) {
    if (!isWritten(document.xref.entries[index])) continue;
    if (parallel != nullptr && !awaitRowsThrough(*parallel, index)) return noIv();
    if (pass != nullptr && !cipherRowsBefore(*pass, index)) return false;
    XrefEntry& row = document.xref.entries[index];
    holdText(document, row);  // a short read fails the write below
    if (out.position > largestOffset) return false;
    row.newOffset = out.position;
    const OutputRecord::Object* header =
        parallel != nullptr ? recordedHeaderOf(*parallel, index) : nullptr;
    if (header != nullptr) {
      record.objects.push_back({out.position, header->number, header->generation});
    } else {
      recordObject(record, out.position, row.bytes);
    }
    if (row.streamPlace >= 0) {
      Bytes* ciphered = parallel != nullptr ? cipheredDataOf(*parallel, index) : nullptr;
      if (!writeLeftStreamObject(out, document, row, copyBuffer, ciphered)) return false;
    } else {
      writeOutput(out, row.bytes);
    }
    writeOutput(out, kLineFeed);
    // What the workers made they free themselves, off this thread.
    const bool workersFree = parallel != nullptr && workersFreeText(*parallel, index);
    if (document.releaseTextsAsWritten && !workersFree) Bytes().swap(row.bytes);
  }
  if (parallel != nullptr && !awaitRowsThrough(*parallel, count)) return noIv();
  if (pass != nullptr && !cipherRowsBefore(*pass, count)) return false;
  if (document.input.failed) errno = EIO;
  return !document.input.failed;
}

// A cross-reference line has room for five digits of generation (ISO 32000-1, 7.5.4, caps it
// at 65535). An object whose generation does not fit cannot be listed where readers find it,
// so such a document is not written at all rather than written with a table that no reader
// can follow. A free row's generation only matters when its number is reused: it is clamped.
bool generationsFitTheTable(const XrefTable& table) {
  for (const XrefEntry& row : table.entries) {
    if (isWritten(row) && (row.generation < 0 || row.generation > 99999)) return false;
  }
  return true;
}

// Runs of consecutive object numbers among the rows, each [first row, end row): the
// subsections of a cross-reference section. Row 0 is always the first run's start: when the
// table lacks it, the writer adds the head of the free list itself.
std::vector<std::pair<std::size_t, std::size_t>> numberRuns(const XrefTable& table) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  const auto& rows = table.entries;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (runs.empty() || rows[i].number != rows[i - 1].number + 1) runs.emplace_back(i, i);
    runs.back().second = i + 1;
  }
  return runs;
}

// One 20-byte line per row (ISO 32000-1, 7.5.4). Rows that are not written as objects are
// free entries: an in-use entry must point at an object, and row 0 heads the free list with
// generation 65535.
void writeCrossReference(OutputStream& out, const XrefTable& table) {
  writeOutput(out, asBytes("xref\n"));
  char line[20] = {'0', '0', '0', '0', '0', '0', '0', '0', '0',  '0',
                   ' ', '0', '0', '0', '0', '0', ' ', 'f', '\r', '\n'};
  const auto runs = numberRuns(table);
  if (!runs.empty() && table.entries.front().number != 0) {
    writeOutput(out, asBytes("0 1\n0000000000 65535 f\r\n"));
  }
  for (const auto& [first, end] : runs) {
    Line head;
    head.add(std::int64_t{table.entries[first].number}).add(" ");
    head.add(static_cast<std::int64_t>(end - first)).add("\n");
    writeOutput(out, head.view());
    for (std::size_t index = first; index < end; ++index) {
      const XrefEntry& row = table.entries[index];
      const bool written = isWritten(row);
      const std::int32_t generation =
          row.number == 0 ? 65535 : std::clamp<std::int32_t>(row.generation, 0, 99999);
      putDigits(line, 10, written ? row.newOffset : 0);
      putDigits(line + 11, 5, generation);
      line[17] = written ? 'n' : 'f';
      writeOutput(out, asBytes({line, sizeof line}));
    }
  }
}

// The generation a trailer reference must carry to reach its object: the one of the object's
// row (an object reused after deletion has a generation above 0), else 0.
std::int64_t generationOf(const XrefTable& table, std::int32_t number) {
  const XrefEntry* row = findEntry(table, number);
  return row != nullptr && isWritten(*row) ? std::max(0, row->generation) : 0;
}

// The trailer's references, each line ended by LF: "/Root r g R", then /Info and /Encrypt
// where the document has them.
Line trailerReferences(const XrefTable& table) {
  Line line;
  line.add("/Root ").add(std::int64_t{table.rootObject}).add(" ");
  line.add(generationOf(table, table.rootObject)).add(" R\n");
  if (table.infoObject > 0) {
    line.add("/Info ").add(std::int64_t{table.infoObject}).add(" ");
    line.add(generationOf(table, table.infoObject)).add(" R\n");
  }
  if (table.encrypted) {
    line.add("/Encrypt ").add(std::int64_t{table.encryptObject}).add(" 0 R\n");
  }
  return line;
}

// "/ID[<hex><hex>]". A protection's identifier was drawn afresh by its set-up; a decryption
// keeps the input's. A fixed-identifier build writes its one identifier in place of any that
// is not all zeros.
Line fileIdentifier(SecurityContext& security) {
  if (kFixedFileId && anyNonZero(security.fileId) != 0) computeFileId(security);
  char hex[32];
  for (std::size_t i = 0; i < 16; ++i) {
    hex[2 * i] = kHexDigits[security.fileId[i] >> 4];
    hex[2 * i + 1] = kHexDigits[security.fileId[i] & 0x0F];
  }
  const std::string_view digits(hex, sizeof hex);
  Line id;
  id.add("/ID[<").add(digits).add("><").add(digits).add(">]");
  return id;
}

void writeTail(OutputStream& out, std::int64_t xrefOffset) {
  Line tail;
  tail.add("startxref\n").add(xrefOffset).add("\n%%EOF\n");
  writeOutput(out, tail.view());
}

void writeTrailer(OutputStream& out, PdfDocument& document, std::int64_t xrefOffset) {
  const XrefTable& table = document.xref;
  Line line;
  line.add("trailer\n<</Size ").add(std::int64_t{nextObjectNumber(table)}).add(" ");
  line.add(trailerReferences(table).view());
  writeOutput(out, line.view());
  writeOutput(out, fileIdentifier(document.security).add("\n >>\n").view());
  writeTail(out, xrefOffset);
}

// How many bytes a field needs for value (at least one).
std::int64_t fieldWidth(std::uint64_t value) {
  std::int64_t width = 1;
  while (width < 8 && (value >> (8 * width)) != 0) ++width;
  return width;
}

void putField(Bytes& data, std::uint64_t value, std::int64_t width) {
  for (std::int64_t i = width; i-- > 0;) data.push_back(std::uint8_t(value >> (8 * i)));
}

// The rows of a cross-reference stream (ISO 32000-1, 7.5.8): type 1 for each written object,
// type 2 for each object kept in an object stream, type 0 for the rest, then the stream's own
// row. The stream's number is the one after every row's; it is written at streamOffset.
struct StreamRows {
  std::int64_t widths[3] = {1, 1, 2};
  Bytes data;
  std::string index;  // the /Index array, empty when one subsection from 0 covers every row
};

StreamRows xrefStreamRows(const XrefTable& table, std::int32_t ownNumber, std::int64_t ownOffset) {
  StreamRows rows;
  std::uint64_t second = std::uint64_t(ownOffset), third = 65535;
  for (const XrefEntry& row : table.entries) {
    if (isWritten(row)) second = std::max(second, std::uint64_t(row.newOffset));
    if (row.type == 'c') {
      second = std::max(second, std::uint64_t(row.objectStream));
      third = std::max(third, std::uint64_t(row.streamIndex));
    }
  }
  rows.widths[1] = fieldWidth(second);
  rows.widths[2] = fieldWidth(third);
  auto add = [&](std::uint64_t type, std::uint64_t a, std::uint64_t b) {
    putField(rows.data, type, rows.widths[0]);
    putField(rows.data, a, rows.widths[1]);
    putField(rows.data, b, rows.widths[2]);
  };
  auto runs = numberRuns(table);
  const bool headMissing = !runs.empty() && table.entries.front().number != 0;
  if (headMissing) add(0, 0, 65535);
  for (const auto& [first, end] : runs) {
    for (std::size_t i = first; i < end; ++i) {
      const XrefEntry& row = table.entries[i];
      if (row.type == 'c') {
        add(2, std::uint64_t(row.objectStream), std::uint64_t(row.streamIndex));
      } else if (isWritten(row)) {
        add(1, std::uint64_t(row.newOffset), std::uint64_t(row.generation));
      } else {
        add(0, 0, row.number == 0 ? 65535 : std::uint64_t(std::clamp(row.generation, 0, 65535)));
      }
    }
  }
  add(1, std::uint64_t(ownOffset), 0);
  // The stream's own row follows the last run when its number continues it.
  const bool ownJoins = !runs.empty() && table.entries.back().number + 1 == ownNumber;
  const bool single = runs.size() == 1 && !headMissing && ownJoins;
  if (!single) {
    rows.index = headMissing ? "/Index [0 1" : "/Index [";
    for (std::size_t run = 0; run < runs.size(); ++run) {
      const auto [first, end] = runs[run];
      const bool last = run + 1 == runs.size();
      if (!rows.index.ends_with('[')) rows.index += ' ';
      rows.index.append(std::to_string(table.entries[first].number)).append(" ");
      rows.index.append(std::to_string(end - first + (last && ownJoins ? 1 : 0)));
    }
    if (!ownJoins) rows.index.append(" ").append(std::to_string(ownNumber)).append(" 1");
    rows.index += "]";
  }
  return rows;
}

// A cross-reference stream in place of the table and trailer: the output holds objects kept
// in object streams, which only a stream can list. The stream is never enciphered (ISO
// 32000-1, 7.6.1), so its dictionary carries the trailer's keys as they stand.
// The rows as PNG "Up" rows (ISO 32000-1, 7.4.4.4): each the difference from the row above,
// after a filter-type byte 2. Offsets that grow row by row become small repeating numbers,
// which deflate packs tenfold smaller, and more than tenfold faster, than the rows as they are.
Bytes upFiltered(const Bytes& data, std::size_t rowSize) {
  Bytes filtered;
  filtered.reserve(data.size() + data.size() / rowSize);
  for (std::size_t at = 0; at < data.size(); at += rowSize) {
    filtered.push_back(2);
    for (std::size_t i = 0; i < rowSize; ++i) {
      filtered.push_back(std::uint8_t(data[at + i] - (at >= rowSize ? data[at + i - rowSize] : 0)));
    }
  }
  return filtered;
}

bool writeCrossReferenceStream(OutputStream& out, PdfDocument& document, std::int64_t offset) {
  const XrefTable& table = document.xref;
  const std::int32_t number = nextObjectNumber(table);
  const StreamRows rows = xrefStreamRows(table, number, offset);
  const std::size_t rowSize = std::size_t(rows.widths[0] + rows.widths[1] + rows.widths[2]);
  Bytes packed;
  if (!deflateData(upFiltered(rows.data, rowSize), packed, 1)) return false;
  std::string head = std::to_string(number) + " 0 obj\n<</Type /XRef /Size " +
                     std::to_string(std::int64_t{number} + 1) + " /W [" +
                     std::to_string(rows.widths[0]) + " " + std::to_string(rows.widths[1]) + " " +
                     std::to_string(rows.widths[2]) + "]";
  head += rows.index;
  head += "\n";
  head.append(trailerReferences(table).view());
  head.append(fileIdentifier(document.security).view());
  head += "\n/Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns " +
          std::to_string(rowSize) + ">> /Length " + std::to_string(packed.size()) + ">>\nstream\n";
  writeOutput(out, asBytes(head));
  writeOutput(out, packed);
  writeOutput(out, asBytes("\nendstream\nendobj\n"));
  writeTail(out, offset);
  return true;
}

// The input's version, unless the output's encryption needs a later one: AES-128 crypt filters
// (revision 4) came with PDF 1.6, AES-256 with revision 5 with 1.7 (extension level 3) and
// revision 6 is PDF 2.0's (ISO 32000-2, 7.6.4). RC4 outputs keep the input's version.
double outputVersion(const PdfDocument& document) {
  if (!document.xref.encrypted) return document.version;
  const std::int32_t revision = document.security.revision;
  const double needed = revision >= 6 ? 2.0 : revision == 5 ? 1.7 : revision == 4 ? 1.6 : 0;
  return std::max(document.version, needed);
}

// The whole layout into out, which is then closed; true when all of it was written and the
// output, as written, holds every object of the document. The cross-reference data, the
// trailer and the tail are made in memory first, so that the check reads them as they go out.
bool writeLayout(OutputStream& out, PdfDocument& document) {
  OutputRecord record;
  // Sized once: rows by the hundred thousand would otherwise be copied as the vectors grow.
  const auto& rows = document.xref.entries;
  record.objects.reserve(std::size_t(std::count_if(rows.begin(), rows.end(), isWritten)));
  writeHeader(out, outputVersion(document));
  const bool stream = hasCompressedObjects(document.xref);
  const std::int64_t largest =
      stream ? std::numeric_limits<std::int64_t>::max() : kLargestTableOffset;
  std::optional<RowsCipheredAsWritten> pass;
  std::optional<ParallelRows> parallel;
  if (document.rowsToCipher > 0) {
    const bool spread = wantsParallelRows(document);
    pass.emplace(document, spread);
    if (spread && !startParallelRows(parallel.emplace(), *pass)) parallel.reset();
    // An output that only counts its bytes reads no stream data: none is ciphered for it.
    if (parallel) parallel->cipherData = out.file != nullptr || out.memory != nullptr;
    // The job's own thread then only makes the bytes: a thread behind it writes them.
    if (parallel) out.writeBehind = out.file != nullptr;
  }
  bool fits = writeObjects(out, document, largest, record, pass ? &*pass : nullptr,
                           parallel ? &*parallel : nullptr);
  // A job spread over threads checks its output in shares over as many.
  const unsigned checkThreads = parallel ? document.parallel.threads : 1;
  // The workers go before the pass whose key schedule and table they read.
  parallel.reset();
  pass.reset();
  const std::int64_t xrefOffset = out.position;
  record.crossReferenceOffset = xrefOffset;
  fits = fits && xrefOffset <= largest;
  OutputStream tail;
  openOutput(tail, record.tail);
  record.tail.reserve(document.xref.entries.size() * 20 + 4096);
  if (fits && stream) {
    fits = writeCrossReferenceStream(tail, document, xrefOffset);
  } else if (fits) {
    writeCrossReference(tail, document.xref);
    writeTrailer(tail, document, xrefOffset);
  }
  fits = fits && closeOutput(tail);
  if (fits) writeOutput(out, record.tail);
  const bool holdsEveryObject = fits && outputHoldsEveryObject(document.xref, record, checkThreads);
  if (fits && !holdsEveryObject) document.outputIncomplete = true;
  const bool closed = closeOutput(out);
  return holdsEveryObject && closed;
}

// Writes to a new file beside the target and moves it over the target only once complete,
// so that a failure leaves the target as it was and nothing beside it. A new file gets
// permissions no wider than newFilePermissions (the input's), an existing one keeps its own.
std::int32_t writeBesideAndReplace(PdfDocument& document, const std::string& target,
                                   bool targetExists, std::uint32_t newFilePermissions,
                                   const TemporaryFileHook* hook) {
  std::FILE* file = nullptr;
  const auto temporary = platform::createFileBeside(target, &file, newFilePermissions);
  if (!temporary || file == nullptr) return 0;
  if (hook != nullptr && hook->created != nullptr) hook->created(hook->context, temporary->c_str());
  OutputStream out;
  openOutput(out, file);
  bool ok = false;
  try {
    ok = writeLayout(out, document);
  } catch (...) {
    // Memory ran out half way: the partial file goes before the failure is reported.
    closeOutput(out);
    platform::deleteFile(temporary->c_str());
    if (hook != nullptr && hook->gone != nullptr) hook->gone(hook->context, temporary->c_str());
    throw;
  }
  // The last read of the input is behind: it is closed before the output replaces its target,
  // which may be the input itself (through another spelling or a link), and a file that is
  // still open cannot be replaced on Windows.
  const int writeError = errno;
  closeInput(document.input);
  errno = writeError;
  if (ok && targetExists) platform::copyPermissions(target.c_str(), temporary->c_str());
  ok = ok && platform::replaceFile(temporary->c_str(), target.c_str());
  if (!ok) {
    // The reason the write failed, not the clean-up's, is the one to report.
    const int reason = errno;
    platform::deleteFile(temporary->c_str());
    errno = reason;
  }
  if (hook != nullptr && hook->gone != nullptr) hook->gone(hook->context, temporary->c_str());
  return ok ? 1 : 0;
}

// A device or a pipe that has a reader is written as it stands, never renamed over.
std::int32_t writeDirectly(PdfDocument& document, const std::string& target) {
  std::FILE* file = platform::openSpecialFileForWriting(target.c_str());
  if (file == nullptr) return 0;
  OutputStream out;
  openOutput(out, file);
  return writeLayout(out, document) ? 1 : 0;
}

bool canBeWritten(const PdfDocument& document) {
  // A short read while the input was loaded means objects were cut where the table promised
  // bytes: nothing is written from such a document.
  return !document.xref.entries.empty() && generationsFitTheTable(document.xref) &&
         !document.input.failed;
}

}  // namespace

std::int32_t writeDocument(PdfDocument& document, const char* outputPath,
                           const TemporaryFileHook* hook) {
  if (outputPath == nullptr || !canBeWritten(document)) return 0;
  // The input stays open while the output is written: stream data is copied from it. It is
  // closed once the last byte is read, before the output takes its target's place.
  const std::uint32_t inputPermissions = document.input.permissions;
  // A symbolic link is followed to the file it names, and that file is replaced: writing
  // through the link would empty the target before the first byte of the new content.
  const auto target = platform::finalTarget(outputPath);
  if (!target) return 0;
  switch (platform::pathKind(target->c_str())) {
    case platform::PathKind::missing:
      return writeBesideAndReplace(document, *target, false, inputPermissions, hook);
    case platform::PathKind::regular:
      return writeBesideAndReplace(document, *target, true, inputPermissions, hook);
    case platform::PathKind::other:
      return writeDirectly(document, *target);
  }
  return 0;
}

std::int32_t writeDocumentToMemory(PdfDocument& document, Bytes& output) {
  output.clear();
  if (!canBeWritten(document)) return 0;
  OutputStream out;
  openOutput(out, output);
  if (writeLayout(out, document)) return 1;
  output.clear();
  return 0;
}

std::int32_t writeDocumentToNowhere(PdfDocument& document) {
  if (!canBeWritten(document)) return 0;
  OutputStream out;
  openOutput(out, nullptr);
  return writeLayout(out, document) ? 1 : 0;
}

}  // namespace docseal
