#include "transform/object_walker.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "document/byte_search.h"
#include "document/input_stream.h"
#include "document/number_text.h"
#include "platform/platform.h"
#include "security/encrypt_dictionary.h"
#include "security/keys.h"
#include "security/object_cipher.h"
#include "security/random_pool.h"
#include "transform/object_layout.h"
#include "transform/string_cipher.h"

namespace docseal {

namespace {

constexpr std::string_view kLengthKey = "/Length";
// An indirect length is read from the first bytes of its object, as a reader of the file at
// that object's offset would see them.
constexpr std::size_t kLengthObjectWindow = 1024;

void rewriteLength(PdfDocument& document, XrefEntry& row, std::size_t newLength, bool byLength,
                   bool mayRewriteLengthObject);
void writeLengthEntry(PdfDocument& document, XrefEntry& row, const StreamLayout& layout,
                      std::uint64_t newLength, bool mayRewriteLengthObject);

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// A plain ASCII-to-integer conversion: leading white space, an optional sign, decimal digits;
// 0 without digits; the value wraps in 64 bits. Stream lengths are read so: data of 2 GiB and
// more has a length beyond 32 bits.
std::int64_t asciiToInteger(ByteView text) {
  std::size_t position = 0;
  while (position < text.size() &&
         (text[position] == ' ' || (text[position] >= '\t' && text[position] <= '\r'))) {
    ++position;
  }
  bool negative = false;
  if (position < text.size() && (text[position] == '-' || text[position] == '+')) {
    negative = text[position] == '-';
    ++position;
  }
  std::uint64_t value = 0;
  for (; position < text.size() && isDigit(text[position]); ++position) {
    value = value * 10u + static_cast<std::uint64_t>(text[position] - '0');
  }
  return static_cast<std::int64_t>(negative ? 0u - value : value);
}

// readLengthNumber in 64 bits.
std::int64_t readWideLengthNumber(ByteView text);

// Whether a number stands at the start of text, blanks aside: a /Length of 0 is a length, a
// /Length that is a name or an array is none.
bool startsWithNumber(ByteView text) {
  std::size_t position = skipBlanks(text, 0);
  if (position < text.size() && (text[position] == '-' || text[position] == '.')) ++position;
  return position < text.size() && isDigit(text[position]);
}

// The number after "obj" in a length object's row, with where it stands in the row's bytes;
// none when there is no such row (found is null or holds no object) or its text holds no "obj"
// and number.
std::optional<HeldLength> heldLength(const XrefEntry* found) {
  if (found == nullptr || found->offset <= 0) return std::nullopt;
  const XrefEntry& row = *found;
  const ByteView window =
      ByteView(row.bytes).first(std::min(row.bytes.size(), kLengthObjectWindow));
  const auto obj = findFirst(window, "obj");
  if (!obj) return std::nullopt;
  // The "obj" of the object's header, after nothing but its number and generation: one further
  // on may stand in a string or in stream data, which the pass writes anew.
  const auto inHeader = [](std::uint8_t byte) { return isDigit(byte) || isPdfWhiteSpace(byte); };
  if (!std::all_of(window.begin(), window.begin() + std::ptrdiff_t(*obj), inHeader)) {
    return std::nullopt;
  }
  auto held = readHeldLength(window.subspan(*obj + 3));
  if (!held) return std::nullopt;
  held->start += *obj + 3;
  held->end += *obj + 3;
  return held;
}

// The number after "obj" in the object that row number names, as heldLength reads it.
std::optional<std::int64_t> readIndirectLength(const PdfDocument& document, std::int32_t number) {
  const auto held = heldLength(findEntry(document.xref, number));
  if (!held) return std::nullopt;
  return held->value;
}

// Whether the reference rule, for a /Length, may pass over byte after the generation: not a
// delimiter. One that begins a token would be read inside it: an "R" inside a string is no
// reference (and whether the value were one would change when the string is written anew),
// nor is the "R" of a name such as /Root, which a length written in its place would destroy.
// One that ends a token (">", ")", "]", "}") stands where no reference has one, and a length
// written before "0>R" would have to take those bytes with it.
bool passedOverInReference(std::uint8_t byte) {
  return std::string_view("()<>[]{}/%").find(char(byte)) == std::string_view::npos;
}

// Where a /Length value that is a reference ends (referenceEnd), the passed-over byte allowed:
// the byte before the R, or before "obj".
std::optional<std::size_t> lengthReferenceEnd(ByteView value) {
  const auto end = referenceEnd(value);
  if (!end) return end;
  const std::size_t word = value[*end - 1] == 'R' ? 1 : 3;
  if (*end < word + 1 || !passedOverInReference(value[*end - word - 1])) return std::nullopt;
  return end;
}

// The /Length entry of a stream dictionary: where its value stands in the object's bytes, and
// the length it declares (none when it declares no number).
struct LengthEntry {
  std::size_t valueStart = 0;  // first byte of the number
  std::size_t valueEnd = 0;    // past the number, or past the R of a reference
  std::optional<std::int64_t> declared;
  std::int32_t lengthObject = -1;  // the object a reference names; -1 for a direct length
};

// met, when given, holds the lengths that referenced objects held before the pass changed any.
std::optional<LengthEntry> findLengthEntry(const PdfDocument& document, ByteView bytes,
                                           std::size_t dataStart,
                                           const LengthObjects* met = nullptr) {
  const std::size_t rangeEnd = std::min(bytes.size(), dataStart + 1);
  const auto key = findLengthKey(bytes, rangeEnd);
  if (!key) return std::nullopt;
  const std::size_t valueAt = std::min(bytes.size(), *key + kLengthKey.size() + 1);
  const ByteView value = bytes.subspan(valueAt);
  LengthEntry entry;
  entry.valueStart = valueAt + skipBlanks(value, 0);
  entry.valueEnd = entry.valueStart;
  if (!startsWithNumber(value)) return entry;
  const std::int64_t number = readWideLengthNumber(value);
  const auto numberByte = [](std::uint8_t byte) {
    return isDigit(byte) || byte == '.' || byte == '-' || byte == '+';
  };
  while (entry.valueEnd < bytes.size() && numberByte(bytes[entry.valueEnd])) ++entry.valueEnd;
  if (const auto end = lengthReferenceEnd(value)) {
    // A reference written with "obj" is left as it stands.
    entry.valueEnd = value[*end - 1] == 'R' ? valueAt + *end : entry.valueStart;
    entry.lengthObject = std::int32_t(number);
    const auto known =
        met != nullptr ? met->find(entry.lengthObject) : LengthObjects::const_iterator{};
    entry.declared = met != nullptr && known != met->end()
                         ? known->second.declared
                         : readIndirectLength(document, entry.lengthObject);
  } else {
    entry.declared = number;
  }
  return entry;
}

// The text of a length written over bytes[begin, end). Where those were a reference (or a pair
// taken with one) and a byte that is neither white space nor a delimiter follows its R or "obj"
// (the reference rule does not look past them), a space keeps that byte from running on into
// the number.
std::string lengthText(ByteView bytes, std::size_t begin, std::size_t end, std::int64_t value) {
  std::string text = std::to_string(value);
  const auto ordinary = [](std::uint8_t byte) {
    return !isPdfWhiteSpace(byte) &&
           std::string_view("()<>[]{}/%").find(char(byte)) == std::string_view::npos;
  };
  const bool afterKeyword = end > begin && (bytes[end - 1] == 'R' || bytes[end - 1] == 'j');
  if (afterKeyword && end < bytes.size() && ordinary(bytes[end])) {
    text += ' ';
  }
  return text;
}

// Where a generation and an "R" (or "obj") that a number written before them would pair with
// end, from end; end itself when none follow. A reference's number written over leaves such a
// pair behind in "1 0 R 0 R": the length would then read as a reference to itself.
std::size_t pastPairedTokens(ByteView bytes, std::size_t end) {
  // White space as the reference rule skips it: NUL and form feed too.
  const auto skipWhite = [&](std::size_t at) {
    while (at < bytes.size() && isPdfWhiteSpace(bytes[at])) ++at;
    return at;
  };
  for (;;) {
    std::size_t at = skipWhite(end);
    if (at >= bytes.size() || (bytes[at] != '0' && bytes[at] != '1')) return end;
    const bool blankAfter = at + 1 < bytes.size() && isPdfWhiteSpace(bytes[at + 1]);
    // The byte passed over after the generation, as lengthReferenceEnd allows it.
    if (!blankAfter && at + 1 < bytes.size() && !passedOverInReference(bytes[at + 1])) return end;
    at = blankAfter ? skipWhite(at + 1) : at + 2;
    if (at < bytes.size() && bytes[at] == 'R') {
      end = at + 1;
    } else if (at + 3 <= bytes.size() && asText(bytes.subspan(at, 3)) == "obj") {
      end = at + 3;
    } else {
      return end;
    }
  }
}

// Writes value as the length over bytes[begin, end), and over any pair it would read with as a
// reference; returns how many bytes the object grew by.
std::ptrdiff_t writeLengthOver(Bytes& bytes, std::size_t begin, std::size_t end, std::int64_t value,
                               bool inDictionary = true) {
  if (inDictionary) end = pastPairedTokens(bytes, end);
  const std::string text = lengthText(bytes, begin, end, value);
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(begin);
  bytes.insert(bytes.erase(first, bytes.begin() + static_cast<std::ptrdiff_t>(end)), text.begin(),
               text.end());
  return static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(end - begin);
}

// Notes the length object that a stream's /Length names, if any; whether the stream met it
// first and it held a length (0 or more), so that the stream may rewrite it. One that held
// none is no length to any object that names it: whether an object without "endstream" is a
// stream turns on that, and a length written there would make one of it.
bool claimLengthObject(LengthObjects& met, const std::optional<LengthEntry>& length,
                       std::int32_t stream) {
  if (!length || length->lengthObject < 0) return true;
  const auto known =
      met.try_emplace(length->lengthObject, LengthObject{length->declared, stream}).first;
  const std::optional<std::int64_t>& held = known->second.declared;
  return known->second.firstStream == stream && held && *held >= 0;
}

bool allWhiteSpace(ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), isPdfWhiteSpace);
}

// How many data bytes to cipher. A declared length 1 or 2 short of the distance to
// "endstream" leaves out the end of line before it (0 included: a stream with no data). In
// every other case, a missing or unusable /Length included, readers find the data's end by
// looking for "endstream" and take everything before it (qpdf keeps the end of line), so that
// whole distance is ciphered: the data then reads back the same through any of them, and the
// range never reaches into the end keyword.
// Decided on the bytes as they stand before the pass, which are the bytes as they stand in the
// input of either job: a tail left out is never ciphered, so it stays white space both ways.
std::size_t dataLength(std::optional<std::int64_t> declared, ByteView measured) {
  const std::size_t m = measured.size();
  if (declared && *declared >= 0 && std::uint64_t(*declared) < m) {
    const auto d = static_cast<std::size_t>(*declared);
    if (m - d <= 2 && allWhiteSpace(measured.subspan(d))) return d;
  }
  return m;
}

// AES data is whole blocks of 16 bytes (ISO 32000-1, 7.6.2: the initialization vector, then
// the padded data). Where the range to decipher is not, and an end of line ends it whose
// removal leaves whole blocks, that end of line stands before "endstream" and is no data: a
// /Length that is no number, or a wrong one, does not tell it apart.
std::size_t wholeAesBlocks(ByteView range) {
  constexpr std::size_t kBlock = 16;
  // The data's own last byte may be a CR or an LF: each shorter end is tried in turn.
  std::size_t end = range.size();
  if (end % kBlock == 0) return end;
  if (end > 0 && range[end - 1] == '\n' && --end % kBlock == 0) return end;
  if (end > 0 && range[end - 1] == '\r' && --end % kBlock == 0) return end;
  return range.size();
}

// ISO 32000-1, 7.3.8.1: the stream keyword is followed by CR LF or by LF. Where blanks stand
// between the keyword and its end of line, or no end of line follows it, the bytes before the
// data become one LF: readers then all find the data where it was found here. A lone CR is
// kept, as readers take it, unless the data, now ciphered, begins with an LF that would
// complete it: an LF then goes after the CR. Returns how many bytes the object grew by.
std::ptrdiff_t settleEndOfLine(Bytes& bytes, const StreamLayout& layout) {
  const std::size_t afterKeyword = layout.keyword + 6;
  const auto gapBegin = bytes.begin() + static_cast<std::ptrdiff_t>(afterKeyword);
  const auto gapEnd = bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataStart);
  const std::string_view gap =
      asText(ByteView(bytes).subspan(afterKeyword, layout.dataStart - afterKeyword));
  if (gap == "\n" || gap == "\r\n") return 0;
  if (gap == "\r") {
    if (layout.dataStart >= layout.endKeyword || bytes[layout.dataStart] != '\n') return 0;
    bytes.insert(gapEnd, '\n');
    return 1;
  }
  const auto grown = 1 - static_cast<std::ptrdiff_t>(gap.size());
  bytes.insert(bytes.erase(gapBegin, gapEnd), '\n');
  return grown;
}

// A /Length 1 or 2 bytes short of data that does not end in white space: the whole distance to
// "endstream" was ciphered, and the entry now says so. A reader, or the next pass, would
// otherwise have to guess again from the ciphered last bytes, which may be white space by
// chance. An indirect length becomes a direct one. Returns how many bytes the object grew by.
// Lengths of the data in 64 bits: data left in the input may be longer than memory could hold.
bool shortLengthSettles(const std::optional<LengthEntry>& entry, std::uint64_t measured,
                        std::uint64_t ciphered) {
  if (!entry || !entry->declared || *entry->declared < 0) return false;
  if (entry->valueEnd == entry->valueStart) return false;
  const auto declared = std::uint64_t(*entry->declared);
  if (declared >= measured) return false;
  return measured - declared <= 2 && ciphered == measured;
}

std::ptrdiff_t settleShortLength(Bytes& bytes, const std::optional<LengthEntry>& entry,
                                 std::uint64_t measured, std::uint64_t ciphered) {
  if (!shortLengthSettles(entry, measured, ciphered)) return 0;
  return writeLengthOver(bytes, entry->valueStart, entry->valueEnd,
                         static_cast<std::int64_t>(measured));
}

// Where the dictionary region ends once the /Length value was written anew: it moves by what the
// object grew only where that value stands inside the region. A dictionary that cannot be
// delimited ends its region at the first "stream", and its /Length may stand after that word,
// before the keyword the plain rule takes: the region then stays where it was, or its strings
// would be ciphered one way and not the other (the length is written only on the first pass).
std::size_t regionEndAfterLength(std::size_t regionEnd, const std::optional<LengthEntry>& entry,
                                 std::ptrdiff_t grown) {
  if (grown == 0 || !entry || entry->valueStart >= regionEnd) return regionEnd;
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(regionEnd) + grown);
}

// The declared length by which white space before "endstream" may be left out of the data.
// RC4 data keeps its length: where its last bytes are no white space the whole distance is
// ciphered and settleShortLength writes it as the /Length, or the next pass, meeting ciphered
// last bytes that are white space by chance, would leave them out. A reference written with
// "obj" is left as it stands and cannot be written so: under RC4 it decides nothing here, and
// the whole distance is ciphered both ways. AES data gets its new /Length written in any case.
std::optional<std::int64_t> lengthBeforeBlanks(const std::optional<LengthEntry>& entry,
                                               CipherMethod method) {
  if (!entry) return std::nullopt;
  if (method == CipherMethod::rc4 && entry->valueEnd == entry->valueStart) return std::nullopt;
  return entry->declared;
}

// The method for a stream's data: the document's stream method, except for the streams that
// stay in the clear: metadata streams of a file whose /EncryptMetadata is false, and streams
// whose own /Crypt filter names the Identity filter (ISO 32000-1, 7.6.5 and 7.4.10); and
// embedded files, where the Encrypt dictionary's /EFF names their own method.
CipherMethod streamMethod(const SecurityContext& security, ByteView dictionary) {
  // Files of revisions 2 and 3 know no crypt filters.
  const bool cryptFilters = security.revision >= 4;
  const bool ownEmbeddedFiles = cryptFilters && security.separateEmbeddedFiles;
  // The stream's /Type is looked up only where a type of stream takes a method of its own.
  if (security.metadataInClear || ownEmbeddedFiles) {
    const auto type = entryValue(dictionary, "/Type");
    if (security.metadataInClear && type && asText(*type) == "/Metadata") {
      return CipherMethod::identity;
    }
    if (ownEmbeddedFiles && type && asText(*type) == "/EmbeddedFile") {
      return security.embeddedFileMethod;
    }
  }
  if (!cryptFilters) return security.streamMethod;
  const auto filter = entryValue(dictionary, "/Filter");
  if (filter && findFirst(*filter, "/Crypt")) {
    const auto parameters = entryValue(dictionary, "/DecodeParms");
    const auto name = parameters ? entryValue(*parameters, "/Name") : std::nullopt;
    if (!name || asText(*name) == "/Identity") return CipherMethod::identity;
  }
  return security.streamMethod;
}

// RC4 ciphers the data where it stands.
void cipherDataInPlace(SecurityContext& security, Bytes& bytes, std::size_t start,
                       std::size_t length) {
  setupObjectKey(security);
  const std::span<std::uint8_t> data(bytes.data() + start, length);
  cipherObjectData(security, data, data);
}

// AES gives data of another length: the new data takes the place of the old. False when no IV
// could be drawn.
bool cipherDataReplacing(SecurityContext& security, CipherMethod method, Bytes& bytes,
                         std::size_t start, std::size_t length, std::size_t& newLength) {
  ObjectCipher cipher;
  keyObjectCipher(security, method, cipher);
  if (security.direction == CipherDirection::encrypt &&
      (method == CipherMethod::aesV2 || method == CipherMethod::aesV3)) {
    const auto grown = encryptAesWithin(cipher, bytes, start, length);
    if (!grown) return false;
    newLength = *grown;
    return true;
  }
  Bytes output;
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(start);
  const CipherOutcome outcome =
      runObjectCipher(cipher, security.direction, ByteView(bytes).subspan(start, length), output);
  if (outcome == CipherOutcome::noRandom) return false;
  const std::size_t common = std::min(length, output.size());
  std::copy(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(common), first);
  if (output.size() > length) {
    bytes.insert(first + static_cast<std::ptrdiff_t>(length),
                 output.begin() + static_cast<std::ptrdiff_t>(length), output.end());
  } else {
    bytes.erase(first + static_cast<std::ptrdiff_t>(output.size()),
                first + static_cast<std::ptrdiff_t>(length));
  }
  newLength = output.size();
  return true;
}

// A stream found by its /Length, its "endstream" missing or misspelt, whose /Length refers to
// another object: the entry now states that length directly. Whether the object is a stream
// turns on that length, and the length object may itself be changed by the pass (its strings
// rewritten), so the next pass must not read it again. Returns how many bytes the object grew
// by.
std::ptrdiff_t settleIndirectLength(Bytes& bytes, const std::optional<LengthEntry>& entry) {
  if (!entry || !entry->declared || entry->valueEnd == entry->valueStart) return 0;
  if (entry->lengthObject < 0) return 0;
  return writeLengthOver(bytes, entry->valueStart, entry->valueEnd, *entry->declared);
}

// AES data of a stream without "endstream": encrypted, it is the whole range of its layout,
// everything up to "endobj" (what readers that recover the length take for data) where one
// follows the data, and its ciphertext takes the place of that range, so that those readers
// find exactly the ciphertext there; decrypted, it is the
// /Length that encryption wrote, when it fits.
std::size_t aesRangeByLength(CipherDirection direction, std::optional<std::int64_t> declared,
                             std::size_t measured) {
  if (direction == CipherDirection::decrypt && declared && *declared >= 0 &&
      std::uint64_t(*declared) <= measured) {
    return static_cast<std::size_t>(*declared);
  }
  return measured;
}

bool cipherStreamObject(PdfDocument& document, XrefEntry& row, const StreamLayout& layout,
                        bool byLength, LengthObjects& met) {
  const ByteView bytes = row.bytes;
  const ByteView measured = bytes.subspan(layout.dataStart, layout.endKeyword - layout.dataStart);
  const auto length = findLengthEntry(document, bytes, layout.dataStart, &met);
  const bool ownsLengthObject = claimLengthObject(met, length, row.number);
  SecurityContext& security = document.security;
  security.objectNumber = row.number;
  security.generation = row.generation;
  const CipherMethod method = streamMethod(security, bytes.first(layout.dictionaryEnd));
  const bool replaced = method != CipherMethod::rc4 && method != CipherMethod::identity;
  std::size_t ciphered =
      byLength && replaced
          ? aesRangeByLength(security.direction, length ? length->declared : std::nullopt,
                             measured.size())
          : dataLength(lengthBeforeBlanks(length, method), measured);
  if (replaced && security.direction == CipherDirection::decrypt) {
    ciphered = wholeAesBlocks(measured.first(ciphered));
  }
  std::size_t newLength = ciphered;
  StreamLayout moved = layout;
  if (method == CipherMethod::rc4) {
    cipherDataInPlace(security, row.bytes, layout.dataStart, ciphered);
  } else if (method != CipherMethod::identity) {
    if (!cipherDataReplacing(security, method, row.bytes, layout.dataStart, ciphered, newLength)) {
      return false;
    }
    moved.endKeyword = layout.endKeyword + newLength - ciphered;
  }
  settleEndOfLine(row.bytes, moved);
  // AES data gets its new /Length below; data left in the clear leaves nothing to guess.
  // A stream found by its length settles a short one too: its data runs up to "endobj", and
  // the ciphered last bytes may be white space by chance all the same.
  std::ptrdiff_t grown = 0;
  if (method == CipherMethod::rc4 && shortLengthSettles(length, measured.size(), ciphered)) {
    grown = settleShortLength(row.bytes, length, measured.size(), ciphered);
  } else if (byLength) {
    grown = settleIndirectLength(row.bytes, length);
  }
  cipherDictionaryRegion(document, row, regionEndAfterLength(layout.dictionaryEnd, length, grown));
  if (newLength != ciphered) rewriteLength(document, row, newLength, byLength, ownsLengthObject);
  return true;
}

// A stream whose data the input still holds (a StreamPlace): the row's bytes are the text
// before the data and the tail after it. The walk takes the decisions that cipherStreamObject
// takes on the whole object, on those bytes and on the few data bytes that they look at, read
// from the input; the writer then ciphers the data as it copies it. Where a decision could
// turn on bytes of the data, the row gets its data back and is walked as any other.

// The bytes at [from, from + count) of the data followed by the tail.
bool readDataAndTail(PdfDocument& document, const XrefEntry& row, const StreamPlace& place,
                     std::uint64_t from, std::span<std::uint8_t> out) {
  const ByteView tail = ByteView(row.bytes).subspan(row.bytes.size() - place.tailSize);
  const auto size = std::uint64_t(place.size);
  // The bytes that lie in the data come from the input in one read, the rest from the tail.
  std::size_t inData = 0;
  if (from < size) {
    inData = std::size_t(std::min<std::uint64_t>(out.size(), size - from));
    if (readInputAt(document.input, place.offset + std::int64_t(from), out.data(), inData) !=
        inData) {
      return false;
    }
  }
  const std::size_t rest = out.size() - inData;
  if (rest == 0) return true;
  const std::uint64_t tailFrom = from + inData - size;
  if (tailFrom > tail.size() || rest > tail.size() - std::size_t(tailFrom)) return false;
  std::copy_n(tail.begin() + std::ptrdiff_t(tailFrom), rest, out.begin() + std::ptrdiff_t(inData));
  return true;
}

// The layout of a row whose data was left in the input, when its text alone settles it as it
// would settle the whole object: a dictionary closed by its brackets before the stream
// keyword, which ends right before the data, and "endstream" and "endobj" found in the text.
std::optional<StreamLayout> leftStreamLayout(const XrefTable& table, const XrefEntry& row) {
  const ByteView bytes = row.bytes;
  const std::size_t at = streamDataAt(table, row);
  const ObjectLayout layout = examineObject(bytes);
  StreamLayout stream = layout.stream;
  // A lone CR before the data runs on, in the text alone, into an LF after the data: the data
  // started after the CR all the same (an LF first would have joined the CR in the input).
  if (stream.dataStart == at + 1 && bytes[at - 1] == '\r' && bytes[at] == '\n') {
    stream.dataStart = at;
  }
  if (layout.shape != ObjectShape::stream || !stream.delimited || stream.dataStart != at ||
      stream.endKeyword < at || !findLast(bytes, "endobj")) {
    return std::nullopt;
  }
  return stream;
}

enum class LeftOutcome { ciphered, held, noRandom };

LeftOutcome holdData(PdfDocument& document, XrefEntry& row) {
  holdStreamData(document, row);  // a short read fails the job at the writer
  return LeftOutcome::held;
}

// AES decryption of left data: the length of the plaintext, told by the padding in the last of
// the blocks, as runObjectCipher strips it. None for data that is not an IV and whole blocks.
std::optional<std::uint64_t> decryptedLength(PdfDocument& document, const XrefEntry& row,
                                             const StreamPlace& place, const ObjectCipher& cipher,
                                             std::uint64_t ciphered) {
  constexpr std::uint64_t kBlock = 16;
  if (ciphered <= kBlock || (ciphered - kBlock) % kBlock != 0) return std::nullopt;
  std::array<std::uint8_t, 2 * kBlock> last{};
  if (!readDataAndTail(document, row, place, ciphered - 2 * kBlock, last)) return std::nullopt;
  std::array<std::uint8_t, kBlock> iv;
  std::copy(last.begin(), last.begin() + kBlock, iv.begin());
  const std::span<std::uint8_t> block(last.data() + kBlock, kBlock);
  aesCbcDecrypt(*cipher.aesKey, iv, block, block);
  const std::uint8_t pad = block[kBlock - 1];
  const bool padded =
      pad >= 1 && pad <= kBlock &&
      std::all_of(block.end() - pad, block.end(), [pad](std::uint8_t b) { return b == pad; });
  secureWipe(last.data(), last.size());
  return ciphered - kBlock - (padded ? pad : 0);
}

// The first byte of the data as the writer will write it, or none for empty data: where the
// keyword's end of line is a lone CR, an LF there would complete it (settleEndOfLine).
// beforeEnd is how many bytes of the tail stand before "endstream".
std::optional<std::uint8_t> firstWrittenByte(PdfDocument& document, const XrefEntry& row,
                                             const StreamPlace& place, std::size_t beforeEnd,
                                             std::uint64_t newLength) {
  const ByteView tail = ByteView(row.bytes).subspan(row.bytes.size() - place.tailSize);
  if (newLength == 0) {
    // Nothing written for the data: the next byte is the first of the tail left out of the
    // cipher, unless "endstream" comes right away.
    return place.joined < beforeEnd ? std::optional(tail[place.joined]) : std::nullopt;
  }
  const bool aes = place.method == CipherMethod::aesV2 || place.method == CipherMethod::aesV3;
  if (aes && document.security.direction == CipherDirection::encrypt) return place.iv[0];
  // AES decryption: the IV and the first block.
  std::array<std::uint8_t, 32> head{};
  const std::size_t wanted = aes ? 32 : 1;
  if (!readDataAndTail(document, row, place, 0, std::span<std::uint8_t>(head.data(), wanted))) {
    return std::nullopt;
  }
  SecurityContext& security = document.security;
  switch (place.method) {
    case CipherMethod::identity:
      return head[0];
    case CipherMethod::rc4:
      setupObjectKey(security);
      cipherObjectData(security, std::span<const std::uint8_t>(head.data(), 1),
                       std::span<std::uint8_t>(head.data(), 1));
      return head[0];
    case CipherMethod::aesV2:
    case CipherMethod::aesV3: {
      ObjectCipher cipher;
      keyObjectCipher(security, place.method, cipher);
      std::array<std::uint8_t, 16> iv;
      std::copy(head.begin(), head.begin() + 16, iv.begin());
      const std::span<std::uint8_t> block(head.data() + 16, 16);
      aesCbcDecrypt(*cipher.aesKey, iv, block, block);
      const std::uint8_t first = block[0];
      secureWipe(head.data(), head.size());
      return first;
    }
  }
  return std::nullopt;
}

// settleEndOfLine on left data: the gap after the keyword decides, and for a lone CR the first
// byte the data will have once written.
void settleLeftEndOfLine(PdfDocument& document, XrefEntry& row, const StreamLayout& layout,
                         std::uint64_t newLength) {
  const std::size_t afterKeyword = layout.keyword + 6;
  if (layout.dataStart != afterKeyword + 1 || row.bytes[afterKeyword] != '\r') {
    settleEndOfLine(row.bytes, layout);
    return;
  }
  const StreamPlace& place = document.xref.streamPlaces[std::size_t(row.streamPlace)];
  const auto first =
      firstWrittenByte(document, row, place, layout.endKeyword - layout.dataStart, newLength);
  if (first && *first == '\n') {
    row.bytes.insert(row.bytes.begin() + std::ptrdiff_t(layout.dataStart), '\n');
  }
}

// The new /Length of left data, and the end of line before "endstream" that data of a changed
// length gets when it abuts the keyword (endDataWithEndOfLine on the whole object).
void rewriteLeftLength(PdfDocument& document, XrefEntry& row, std::uint64_t newLength,
                       bool mayRewriteLengthObject) {
  auto layout = leftStreamLayout(document.xref, row);
  if (!layout) {
    const ObjectLayout text = examineObject(row.bytes);
    if (text.shape != ObjectShape::stream) return;
    layout = text.stream;
  }
  StreamPlace& place = document.xref.streamPlaces[std::size_t(row.streamPlace)];
  const std::size_t at = streamDataAt(document.xref, row);
  if (layout->endKeyword - at == place.joined) {
    row.bytes.insert(row.bytes.begin() + std::ptrdiff_t(layout->endKeyword), '\n');
    ++place.tailSize;
  }
  writeLengthEntry(document, row, *layout, newLength, mayRewriteLengthObject);
}

LeftOutcome cipherLeftStream(PdfDocument& document, XrefEntry& row, LengthObjects& met) {
  const auto layout = leftStreamLayout(document.xref, row);
  if (!layout) return holdData(document, row);
  const ByteView bytes = row.bytes;
  const std::size_t at = layout->dataStart;
  const auto dataSize =
      std::uint64_t(document.xref.streamPlaces[std::size_t(row.streamPlace)].size);
  // Lengths of the data are counted in 64 bits whatever the host: only the text is in memory.
  const std::uint64_t measured = dataSize + (layout->endKeyword - at);
  const auto length = findLengthEntry(document, bytes, at, &met);
  const bool ownsLengthObject = claimLengthObject(met, length, row.number);
  SecurityContext& security = document.security;
  security.objectNumber = row.number;
  security.generation = row.generation;
  const CipherMethod method = streamMethod(security, bytes.first(layout->dictionaryEnd));
  // dataLength on the whole object: the declared length where only white space stands between
  // it and "endstream", 1 or 2 bytes of it.
  std::uint64_t ciphered = measured;
  const auto declared = lengthBeforeBlanks(length, method);
  if (declared && *declared >= 0 && std::uint64_t(*declared) < measured &&
      measured - std::uint64_t(*declared) <= 2) {
    std::array<std::uint8_t, 2> rest{};
    const std::span<std::uint8_t> between(rest.data(), measured - std::uint64_t(*declared));
    if (!readDataAndTail(document, row, document.xref.streamPlaces[std::size_t(row.streamPlace)],
                         std::uint64_t(*declared), between)) {
      return holdData(document, row);
    }
    if (allWhiteSpace(between)) ciphered = std::uint64_t(*declared);
  }
  // Data bytes left out of the range would stay behind it in the clear: rare enough to be
  // walked whole.
  if (ciphered < dataSize) return holdData(document, row);
  std::uint64_t newLength = ciphered;
  std::array<std::uint8_t, 16> iv{};
  if (method == CipherMethod::aesV2 || method == CipherMethod::aesV3) {
    ObjectCipher cipher;
    keyObjectCipher(security, method, cipher);
    if (security.direction == CipherDirection::encrypt) {
      if (!drawObjectIv(cipher, iv)) return LeftOutcome::noRandom;
      newLength = 16 + ciphered + (16 - ciphered % 16);
    } else {
      const auto plain =
          decryptedLength(document, row, document.xref.streamPlaces[std::size_t(row.streamPlace)],
                          cipher, ciphered);
      if (!plain) return holdData(document, row);
      newLength = *plain;
    }
  }
  StreamPlace& place = document.xref.streamPlaces[std::size_t(row.streamPlace)];
  place.settled = true;
  place.method = method;
  // The tail bytes taken into the range: fewer than the tail holds, which is in memory.
  place.joined = std::size_t(ciphered - dataSize);
  place.newSize = std::int64_t(newLength);
  place.iv = iv;
  settleLeftEndOfLine(document, row, *layout, newLength);
  std::ptrdiff_t grown = 0;
  if (method == CipherMethod::rc4) {
    grown = settleShortLength(row.bytes, length, measured, ciphered);
  }
  cipherDictionaryRegion(document, row, regionEndAfterLength(layout->dictionaryEnd, length, grown));
  if (newLength != ciphered) {
    rewriteLeftLength(document, row, newLength, ownsLengthObject);
  }
  return LeftOutcome::ciphered;
}

// Rows whose left data a decision could turn on get it back before the walk: the text of one
// row is read while another is walked (an indirect /Length), and it must read as the whole.
void holdDataIfNeeded(PdfDocument& document, XrefEntry& row) {
  // A text left in the input is read for the look and left there again when it is enough.
  const bool left = textIsLeft(document.xref, row);
  holdText(document, row);
  if (!leftStreamLayout(document.xref, row)) {
    holdStreamData(document, row);
  } else if (left) {
    leaveText(document.xref, row);
  }
}

// Whether the text of a stream row settles its layout (leftStreamLayout), read through input
// where the open left it there; the row and the table are only read.
bool layoutSettles(InputStream& input, const XrefTable& table, const XrefEntry& row,
                   XrefEntry& probe) {
  if (!textIsLeft(table, row)) return leftStreamLayout(table, row).has_value();
  readLeftText(input, table, row, probe.bytes);  // a short read fails the job
  probe.streamPlace = row.streamPlace;
  return leftStreamLayout(table, probe).has_value();
}

// The look at the stream rows in shares, one a thread: each share lists the rows whose text
// does not settle their layout, which the document's thread then holds as one thread would.
struct LayoutShares {
  const PdfDocument* document = nullptr;
  std::vector<InputStream> readers;  // the shares' but the last, which the document reads
  std::vector<std::size_t> starts;   // share k is rows [starts[k], starts[k + 1])
  std::vector<std::vector<std::size_t>> unsettled;

  LayoutShares() = default;
  LayoutShares(const LayoutShares&) = delete;
  LayoutShares& operator=(const LayoutShares&) = delete;
  ~LayoutShares() {
    for (InputStream& reader : readers) closeInput(reader);
  }
};

void lookAtShare(LayoutShares& shares, InputStream& input, std::size_t share) {
  const XrefTable& table = shares.document->xref;
  XrefEntry probe;
  for (std::size_t index = shares.starts[share]; index < shares.starts[share + 1]; ++index) {
    const XrefEntry& row = table.entries[index];
    if (row.streamPlace >= 0 && !layoutSettles(input, table, row, probe)) {
      shares.unsettled[share].push_back(index);
    }
  }
}

void lookAtReaderShare(void* context, std::size_t share) {
  auto& shares = *static_cast<LayoutShares*>(context);
  lookAtShare(shares, shares.readers[share], share);
}

// Readers of their own for the other threads: the same file as the document's (not another put
// in its place since the open), read up to the size it had at the open. False when one cannot
// be opened.
bool openShareReaders(const PdfDocument& document, std::vector<InputStream>& readers) {
  for (InputStream& reader : readers) {
    if (!openInput(reader, document.path.c_str()) ||
        !platform::sameFile(reader.file, document.input.file)) {
      return false;
    }
    reader.size = document.input.size;
  }
  return true;
}

// On a large table read from a file, the texts are looked at in shares by as many threads as
// the job may take; what each look leaves to do is done in row order, so the rows end as one
// thread leaves them. False when the work stays on this thread.
bool holdDataInShares(PdfDocument& document) {
  const std::size_t count = document.xref.entries.size();
  const unsigned threads = document.parallel.threads;
  if (threads <= 1 || document.input.file == nullptr || document.path.empty() ||
      count < document.parallel.rowThreshold || count < 2) {
    return false;
  }
  LayoutShares shares;
  shares.document = &document;
  shares.readers.resize(threads - 1);
  if (!openShareReaders(document, shares.readers)) return false;
  for (std::size_t k = 0; k <= threads; ++k) shares.starts.push_back(count * k / threads);
  shares.unsettled.resize(threads);
  platform::ThreadGroup group;
  platform::startThreads(group, 0, threads - 1, lookAtReaderShare, &shares);
  try {
    lookAtShare(shares, document.input, threads - 1);
  } catch (...) {
    // The threads read the shares: they end before the failure leaves.
    try {
      platform::joinThreads(group);
    } catch (...) {
      // What this thread met is the failure reported.
    }
    throw;
  }
  platform::joinThreads(group);
  for (const InputStream& reader : shares.readers) {
    if (reader.failed) document.input.failed = true;
  }
  for (const auto& rows : shares.unsettled) {
    for (const std::size_t index : rows) holdDataIfNeeded(document, document.xref.entries[index]);
  }
  return true;
}

void holdDataWhereNeeded(PdfDocument& document) {
  if (holdDataInShares(document)) return;
  for (XrefEntry& row : document.xref.entries) {
    if (row.streamPlace >= 0) holdDataIfNeeded(document, row);
  }
}

// An object whose "endstream" is missing or misspelt: still a stream when its dictionary is
// followed by the stream keyword and a /Length of 0 or more. Its data is ciphered whole, never its
// strings one by one: everything up to "endobj", which is what readers that recover the length
// take for data (qpdf, MuPDF); readers that go by the /Length decipher the first bytes of that
// range, which with RC4 are the data all the same. A /Length longer than that range does not
// make the object text: written as text, its strings would grow in hexadecimal form, and the
// same /Length could fit the object that decryption reads.
// An object that ends at "%%EOF" (or where the file or the next object's place ends it) has no
// "endobj" after its data: where its /Length puts the data's end right before a misspelt end
// keyword, as the loader follows it, the data is that much and an "endobj" before that end is
// data. Ciphered only up to that "endobj", the data would be followed by it in the output, and a
// reader would end the object there.
std::optional<StreamLayout> streamByLength(const PdfDocument& document, ByteView bytes,
                                           const LengthObjects* met = nullptr) {
  auto layout = streamWithoutEndKeyword(bytes);
  if (!layout) return std::nullopt;
  const auto length = findLengthEntry(document, bytes, layout->dataStart, met);
  if (!length || !length->declared || *length->declared < 0) return std::nullopt;
  const auto lastEndobj = findLast(bytes, "endobj");
  if (lastEndobj && *lastEndobj < layout->dataStart) return std::nullopt;
  layout->endKeyword = lastEndobj.value_or(bytes.size());
  if (std::uint64_t(*length->declared) > bytes.size() - layout->dataStart) return layout;
  const std::size_t dataEnd = layout->dataStart + std::size_t(*length->declared);
  std::size_t at = dataEnd;
  while (at < bytes.size() && isPdfWhiteSpace(bytes[at])) ++at;
  const bool endKeywordThere = bytes.size() - at >= 3 && asText(bytes.subspan(at, 3)) == "end";
  if (endKeywordThere && (!lastEndobj || *lastEndobj < dataEnd)) layout->endKeyword = dataEnd;
  return layout;
}

// The number token that starts at or after position in text: its start and end.
std::optional<std::pair<std::size_t, std::size_t>> numberToken(ByteView text,
                                                               std::size_t position) {
  position = skipBlanks(text, position);
  std::size_t end = position;
  while (end < text.size() &&
         (isDigit(text[end]) || text[end] == '.' || text[end] == '-' || text[end] == '+')) {
    ++end;
  }
  if (end == position) return std::nullopt;
  return std::make_pair(position, end);
}

void replaceNumber(Bytes& bytes, std::pair<std::size_t, std::size_t> token, std::uint64_t value) {
  writeLengthOver(bytes, token.first, token.second, static_cast<std::int64_t>(value));
}

// Whether data ends in "endobj" or "%%EOF": a space, CR, LF or NUL after it would make a mark,
// at which the loader ends an object whose data it reads as text (a stream whose keyword was
// taken by the plain rule, its dictionary not delimited).
bool endsInMarkWord(ByteView data) {
  return (data.size() >= 6 && asText(data.last(6)) == "endobj") ||
         (data.size() >= 5 && asText(data.last(5)) == "%%EOF");
}

// Data whose length changed ends exactly where the cipher put it; an end of line before
// "endstream" (ISO 32000-1, 7.3.8.1) keeps a reader that takes the last end of line off the
// data from taking off a byte of it. Whether one is there is told by the data's length, never
// by its last byte: ciphered data ends in a CR or an LF one time in 128.
// Data read as text that ends in a mark word gets none: the object would end there. Decrypted
// AES data may end so before the end of line that the protection put after its ciphertext;
// those blanks go (the /Length leaves them out of the data), so that the object reads whole.
void endDataWithEndOfLine(Bytes& bytes, const StreamLayout& layout, std::size_t dataLength) {
  const std::size_t dataEnd = layout.dataStart + dataLength;
  if (!layout.delimited && dataEnd <= layout.endKeyword &&
      endsInMarkWord(ByteView(bytes).first(dataEnd))) {
    const ByteView blanks = ByteView(bytes).subspan(dataEnd, layout.endKeyword - dataEnd);
    const bool makeAMark = !blanks.empty() && (blanks[0] == ' ' || blanks[0] == '\r' ||
                                               blanks[0] == '\n' || blanks[0] == 0);
    if (makeAMark && allWhiteSpace(blanks)) {
      bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(dataEnd),
                  bytes.begin() + static_cast<std::ptrdiff_t>(layout.endKeyword));
    }
    return;
  }
  if (dataEnd != layout.endKeyword) return;
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(layout.endKeyword), '\n');
}

// A stream whose dictionary has no /Length gets one: readers find data of a changed length by
// /Length alone (AES data read up to "endstream" loses its last block to a stripped end of
// line), so it is written at the end of the dictionary (after its opening brackets where the
// dictionary cannot be delimited).
void insertLength(Bytes& bytes, const StreamLayout& layout, std::uint64_t length) {
  const std::string text = "/Length " + std::to_string(length) + " ";
  // A delimited dictionary gets it last, before its ">>": right after "<<" the number could
  // join what follows ("<<0 R >>" would read as a reference).
  if (layout.delimited && layout.dictionaryEnd >= 2 && bytes[layout.dictionaryEnd - 1] == '>' &&
      bytes[layout.dictionaryEnd - 2] == '>') {
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(layout.dictionaryEnd - 2),
                 text.begin(), text.end());
    return;
  }
  // After "<<" it goes only where no number follows, with which it would read as a reference;
  // without it the data runs up to "endstream", whole AES blocks as decryption takes them.
  const auto open = findFirst(ByteView(bytes).first(layout.keyword), "<<");
  if (!open) return;
  // White space as the reference rule skips it: NUL and form feed too.
  std::size_t next = *open + 2;
  while (next < bytes.size() && isPdfWhiteSpace(bytes[next])) ++next;
  if (next < bytes.size() &&
      (isDigit(bytes[next]) || bytes[next] == '+' || bytes[next] == '-' || bytes[next] == '.')) {
    return;
  }
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(*open + 2), text.begin(), text.end());
}

}  // namespace

std::size_t skipBlanks(ByteView text, std::size_t position) {
  while (position < text.size() && (text[position] == ' ' || text[position] == '\r' ||
                                    text[position] == '\n' || text[position] == '\t')) {
    ++position;
  }
  return position;
}

std::int32_t readLengthNumber(ByteView text) {
  // The low 32 bits: the value wrapped in 32 bits, as the number was read before lengths had
  // to reach past 2 GiB.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(readWideLengthNumber(text)));
}

namespace {

std::int64_t readWideLengthNumber(ByteView text) {
  std::size_t position = skipBlanks(text, 0);
  if (position >= text.size()) return 0;
  const std::uint8_t first = text[position];
  if (!isDigit(first) && first != '.' && first != '-') return 0;
  // The sign plays no part: a negative length reads as its magnitude.
  if (first == '-') ++position;
  std::size_t end = position;
  while (end < text.size() && (isDigit(text[end]) || text[end] == '.')) ++end;
  constexpr std::size_t kRunLimit = 63;
  return asciiToInteger(text.subspan(position, std::min(end - position, kRunLimit)));
}

}  // namespace

void rewriteStreamLength(PdfDocument& document, XrefEntry& row, std::size_t newLength) {
  rewriteLength(document, row, newLength, false, true);
}

namespace {

// byLength: the stream has no "endstream" and was found by its /Length; its data runs up to
// "endobj". Its dictionary and keyword are found as before, whatever the new data's length.
void rewriteLength(PdfDocument& document, XrefEntry& row, std::size_t newLength, bool byLength,
                   bool mayRewriteLengthObject) {
  ObjectLayout layout = examineObject(row.bytes);
  if (byLength && layout.shape == ObjectShape::text) {
    if (auto stream = streamWithoutEndKeyword(row.bytes)) {
      stream->endKeyword = findLast(row.bytes, "endobj").value_or(row.bytes.size());
      layout = {ObjectShape::stream, *stream};
    }
  }
  if (layout.shape != ObjectShape::stream) return;
  // Data that runs up to "endobj" is what readers recover there: nothing may follow it.
  if (!byLength) endDataWithEndOfLine(row.bytes, layout.stream, newLength);
  writeLengthEntry(document, row, layout.stream, newLength, mayRewriteLengthObject);
}

// Writes newLength as the value of the /Length entry of the dictionary that layout finds in
// the row's bytes, or of the object it refers to; a dictionary without one gets one.
void writeLengthEntry(PdfDocument& document, XrefEntry& row, const StreamLayout& layout,
                      std::uint64_t newLength, bool mayRewriteLengthObject) {
  const ByteView bytes = row.bytes;
  const auto key = findLengthKey(bytes, std::min(bytes.size(), layout.dataStart + 1));
  if (!key) {
    insertLength(row.bytes, layout, newLength);
    return;
  }
  const std::size_t valueStart = *key + kLengthKey.size();
  const ByteView value = bytes.subspan(std::min(bytes.size(), valueStart + 1));
  const auto token = numberToken(bytes, valueStart);
  if (!token) return;
  // Read as findLengthEntry reads it.
  if (!lengthReferenceEnd(value)) {
    replaceNumber(row.bytes, *token, newLength);
    return;
  }
  // An indirect length: the number after "obj" in the object it names.
  // The number written over is the one the pass read there, so the next pass reads what was
  // written.
  XrefEntry* found = findEntry(document.xref, readLengthNumber(value));
  if (found != nullptr) holdText(document, *found);
  const auto held = heldLength(found);
  const auto lengthToken = held ? numberToken(found->bytes, held->start) : std::nullopt;
  if (lengthToken && mayRewriteLengthObject) {
    // A length object's number is read as digits alone: what follows it stays as it is.
    writeLengthOver(found->bytes, lengthToken->first, lengthToken->second,
                    static_cast<std::int64_t>(newLength), false);
    return;
  }
  // A length object that cannot be rewritten (kept in an object stream, or absent), or that
  // another stream's /Length names too: the reference gives way to the length itself, or
  // readers would take the old one.
  // The whole reference as the rule above reads it, so that nothing of it stays behind.
  const std::size_t end = std::min(bytes.size(), valueStart + 1 + *lengthReferenceEnd(value));
  replaceNumber(row.bytes, {token->first, end}, newLength);
}

}  // namespace

ObjectLayout cipherLayout(const PdfDocument& document, ByteView bytes) {
  ObjectLayout layout = examineObject(bytes);
  if (layout.shape != ObjectShape::text) return layout;
  if (const auto stream = streamByLength(document, bytes)) {
    layout.shape = ObjectShape::stream;
    layout.stream = *stream;
  }
  return layout;
}

namespace {

// One row of the pass: its strings and its stream data ciphered, and the /Length objects its
// stream names rewritten where its data changes length. False when the random source failed.
bool cipherRow(PdfDocument& document, XrefEntry& row, LengthObjects& met, Bytes& scratch) {
  holdText(document, row);  // a short read fails the job at the writer
  if (row.bytes.empty()) return true;
  if (document.security.ivSource != nullptr) {
    beginRowIvs(*document.security.ivSource, std::uint64_t(&row - document.xref.entries.data()));
  }
  if (row.streamPlace >= 0) {
    const LeftOutcome outcome = cipherLeftStream(document, row, met);
    if (outcome == LeftOutcome::noRandom || document.security.randomFailed) return false;
    if (outcome == LeftOutcome::ciphered) return true;
  }
  // Bytes without the word "stream" hold no "endstream" either: examineObject and
  // streamByLength would both find text, and one scan tells it.
  if (!findFirst(row.bytes, "stream")) {
    rebuildTextObject(document, row, scratch);
    return !document.security.randomFailed;
  }
  const ObjectLayout layout = examineObject(row.bytes);
  switch (layout.shape) {
    case ObjectShape::text:
      if (const auto stream = streamByLength(document, row.bytes, &met)) {
        if (!cipherStreamObject(document, row, *stream, true, met)) return false;
      } else {
        rebuildTextObject(document, row, scratch);
      }
      break;
    case ObjectShape::stream:
      if (!cipherStreamObject(document, row, layout.stream, false, met)) return false;
      break;
    case ObjectShape::opaque:
      break;
  }
  return !document.security.randomFailed;
}

// Texts larger than this are ciphered by the pass, never by other threads.
constexpr std::size_t kAloneTextLimit = std::size_t{1} << 20;

}  // namespace

// The rows that the ciphering of a later row may read or rewrite: those a stream's /Length
// refers to. Every "/Length" key of a row's text that a reference follows counts, wherever it
// stands, so that the rows found are never fewer than those the pass reads. Each as its index
// and the index of the last row that refers to it (finishLengthScan sorts them).
// With the pass's alone flags (one a row, all set), the flag of each row whose ciphering may
// read or change another row, or be read or changed by another's, is cleared: a row that names
// a /Length object, a row that one names (by finishLengthScan), a row that leaves stream data in
// the input, and one whose text holds the word "stream" (the walk looks at its layout), and one
// whose text is over kAloneTextLimit. The rows left flagged are ciphered by rebuildTextObject
// alone, in any order.
void scanLengthKeys(RowsCipheredAsWritten& pass, InputStream& input, std::size_t first,
                    std::size_t last, LengthScan& scan) {
  const XrefTable& table = pass.document.xref;
  std::vector<std::uint8_t>& alone = pass.alone;
  Bytes leftText;
  for (std::size_t index = first; index < last; ++index) {
    const XrefEntry& row = table.entries[index];
    ByteView bytes = row.bytes;
    if (textIsLeft(table, row)) {
      readLeftText(input, table, row, leftText);
      bytes = leftText;
    }
    // A large text stays with the pass too: the threads hold few texts at once, not few large
    // ones.
    if (!alone.empty() &&
        (row.streamPlace >= 0 || bytes.size() > kAloneTextLimit || findFirst(bytes, "stream"))) {
      alone[index] = 0;
    }
    std::size_t from = 0;
    while (const auto hit = findFirst(bytes.subspan(from), kLengthKey)) {
      from += *hit + kLengthKey.size();
      // The key as findLengthKey takes it, its value read as findLengthEntry and
      // writeLengthEntry read it.
      if (from >= bytes.size() ||
          (bytes[from] != ' ' && bytes[from] != '\r' && bytes[from] != '\n')) {
        continue;
      }
      const ByteView value = bytes.subspan(from + 1);
      if (!lengthReferenceEnd(value)) continue;
      const XrefEntry* named = findEntry(table, readLengthNumber(value));
      if (named == nullptr) continue;
      const auto namedIndex = std::size_t(named - table.entries.data());
      if (namedIndex < index) {
        scan.readers.emplace_back(std::uint32_t(namedIndex), std::uint32_t(index));
      }
      if (!alone.empty()) alone[index] = 0;
      scan.named.push_back(std::uint32_t(namedIndex));
    }
  }
}

// Every row that a /Length refers to, before or after its reader, has its text read back from
// the input if it was left there: the walk reads and rewrites such rows while it walks another.
void finishLengthScan(RowsCipheredAsWritten& pass, std::span<LengthScan> shares) {
  PdfDocument& document = pass.document;
  auto& readers = pass.lastReaders;
  readers.clear();
  for (LengthScan& share : shares) {
    readers.insert(readers.end(), share.readers.begin(), share.readers.end());
    for (const std::uint32_t index : share.named) {
      if (index < pass.alone.size()) pass.alone[index] = 0;
      if (index < pass.named.size()) pass.named[index] = 1;
      holdText(document, document.xref.entries[index]);
    }
  }
  // Sorted by row, the last reader of each row first.
  std::sort(readers.begin(), readers.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  readers.erase(std::unique(readers.begin(), readers.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                readers.end());
}

bool cipherAllObjects(PdfDocument& document) {
  holdDataWhereNeeded(document);
  if (document.cipherAsWritten) {
    document.rowsToCipher = document.xref.entries.size();
    return true;
  }
  // The walk of a row may read any other row's text: every text left in the input is held.
  for (XrefEntry& row : document.xref.entries) holdText(document, row);
  const std::size_t count = document.xref.entries.size();
  Bytes scratch;
  LengthObjects met;
  for (std::size_t index = 0; index < count; ++index) {
    if (!cipherRow(document, document.xref.entries[index], met, scratch)) return false;
  }
  return true;
}

RowsCipheredAsWritten::RowsCipheredAsWritten(PdfDocument& document, bool findAlone)
    : document(document), schedule(document.security), end(document.rowsToCipher) {
  document.rowsToCipher = 0;  // a second write finds them ciphered
  document.security.ivSource = &ivs;
  if (document.parallel.ivKey != nullptr) {
    keyIvSourceWith(ivs, std::span<const std::uint8_t, 32>(document.parallel.ivKey, 32));
  }
  if (findAlone) {
    // The rows are scanned in shares by the threads that then cipher them.
    alone.assign(end, 1);
    named.assign(end, 0);
    return;
  }
  scanAllLengthKeys(*this);
}

void scanAllLengthKeys(RowsCipheredAsWritten& pass) {
  LengthScan scan;
  scanLengthKeys(pass, pass.document.input, 0, pass.end, scan);
  finishLengthScan(pass, std::span<LengthScan>(&scan, 1));
}

RowsCipheredAsWritten::~RowsCipheredAsWritten() {
  document.security.ivSource = nullptr;
  wipeIvSource(ivs);
}

bool cipherRowAlone(PdfDocument& worker, XrefTable& table, std::size_t index, Bytes& scratch) {
  XrefEntry& row = table.entries[index];
  if (textIsLeft(table, row)) {
    Bytes text;
    readLeftText(worker.input, table, row, text);  // a short read fails the job at the writer
    table.leftTextSizes[index] = 0;
    row.bytes.swap(text);
  }
  if (row.bytes.empty()) return true;
  if (worker.security.ivSource != nullptr) beginRowIvs(*worker.security.ivSource, index);
  rebuildTextObject(worker, row, scratch);
  return !worker.security.randomFailed;
}

bool cipherRowsBefore(RowsCipheredAsWritten& pass, std::size_t index) {
  std::size_t through = pass.end;
  if (index < pass.end) {
    through = index + 1;
    const auto& readers = pass.lastReaders;
    const auto named =
        std::lower_bound(readers.begin(), readers.end(), index,
                         [](const auto& reader, std::size_t row) { return reader.first < row; });
    if (named != readers.end() && named->first == index) through = std::size_t(named->second) + 1;
  }
  for (; pass.next < through; ++pass.next) {
    // Rows ciphered alone are the other threads' (cipherRowAlone).
    if (!pass.alone.empty() && pass.alone[pass.next] != 0) continue;
    XrefEntry& row = pass.document.xref.entries[pass.next];
    if (!cipherRow(pass.document, row, pass.met, pass.scratch)) {
      pass.document.security.randomFailed = true;
      return false;
    }
  }
  return true;
}

}  // namespace docseal
