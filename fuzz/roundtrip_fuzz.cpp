// Protect, then decrypt, and compare every object with the original.
//
// The invariant. RC4 is its own inverse and every stream and string is ciphered from a fresh
// keystream, so decrypting what was protected must give back the value of everything that was
// ciphered; what comes back differs from the input only in how strings are written:
//  - an object without a stream has each string token rewritten as the hexadecimal string of
//    its value, so it must equal the input object with exactly that rewrite applied (the value
//    of each token as the decoders read it, uppercase digits, <> for an empty value);
//  - a stream object keeps its stream keyword, data, "endstream" and everything after them
//    byte for byte, but for an LF that may complete the end of line after a keyword that has
//    none or a lone CR (ISO 32000-1, 7.3.8.1: a reader would otherwise take ciphered data that
//    starts with CR or LF for that end of line); in its dictionary every string keeps its kind
//    (literal or hexadecimal) and its value but may be written differently (escapes, padding
//    spaces), so the dictionary must read as the same run of bytes and string values, with the
//    blanks after a string ignored;
//  - an object that holds "endstream" but no stream keyword before it is never touched.
// AES data changes length, and its stream's /Length with it: under AES the /Length values of
// stream dictionaries are left out of the comparison, and an object that a stream's /Length
// names may come back with another number after "obj" (ISO 32000-1, 7.3.8.2: /Length may be an
// indirect object, which then holds the new length).
// Protection and decryption run as the jobs run them (processBytes: an open that leaves large
// stream data in the input and a writer that copies it through the cipher). Before the
// decryption, the protected file must read back as the rows of the same protection made on the
// whole document in memory (protect). Every key length is run (RC4 40 and 128, AES-256); the
// passwords and the password given for decryption come from the input, the random bytes from a
// starting value taken from it. An encrypted input is decrypted instead (checkDecryption). Objects
// whose input text is not complete are left out of the comparison: one that does not end in
// "endobj" is no whole object (it ends at "%%EOF" or the end of the file, and whether its strings
// are ciphered turns on an "endobj" that may stand inside one of them), and an object without a
// stream whose string is never closed loses its "endobj" to that string, by the rules of the string
// rewrite.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/driver.h"
#include "api/memory_job.h"
#include "document/byte_search.h"
#include "document/bytes.h"
#include "document/number_text.h"
#include "document/open_document.h"
#include "document/pdf_document.h"
#include "document/string_token.h"
#include "fuzz_support.h"
#include "security/keys.h"
#include "security/setup.h"
#include "transform/object_layout.h"
#include "transform/object_walker.h"

namespace {

using docseal::Bytes;
using docseal::ByteView;
using docseal::fuzz::check;

constexpr char kOwner[] = "owner";

// One piece of object text: a run of bytes outside strings, or one string's value.
struct Piece {
  enum class Kind { bytes, literal, hex } kind;
  Bytes content;
  bool operator==(const Piece&) const = default;
};

// How object text reads: runs of other bytes and string tokens, found as the string rewrite
// finds them (a comment runs to its end of line, << opens a dictionary, every other < and every
// ( opens a string). closed is false when a string runs to the end of the text.
struct Reading {
  std::vector<Piece> pieces;
  bool closed = true;
};

Reading readText(ByteView text) {
  Reading reading;
  Bytes run;
  auto flushRun = [&] {
    if (!run.empty()) reading.pieces.push_back({Piece::Kind::bytes, run});
    run.clear();
  };
  std::size_t position = 0;
  while (position < text.size()) {
    const std::uint8_t byte = text[position];
    if (byte == '%') {
      const std::size_t end = docseal::skipComment(text, position);
      run.insert(run.end(), text.begin() + position, text.begin() + end);
      position = end;
      continue;
    }
    if (byte == '<' && position + 1 < text.size() && text[position + 1] == '<') {
      run.insert(run.end(), {'<', '<'});
      position += 2;
      continue;
    }
    if (byte != '(' && byte != '<') {
      run.push_back(byte);
      ++position;
      continue;
    }
    flushRun();
    Bytes value;
    const bool literal = byte == '(';
    const std::size_t close = literal ? docseal::decodeLiteralString(value, position, text)
                                      : docseal::decodeHexString(value, position, text);
    reading.pieces.push_back({literal ? Piece::Kind::literal : Piece::Kind::hex, value});
    if (close >= text.size()) {
      reading.closed = false;
      return reading;
    }
    position = close + 1;
  }
  flushRun();
  return reading;
}

// The text with every string written as the hexadecimal string of its value.
Bytes withHexStrings(const Reading& reading) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  Bytes text;
  for (const Piece& piece : reading.pieces) {
    if (piece.kind == Piece::Kind::bytes) {
      text.insert(text.end(), piece.content.begin(), piece.content.end());
      continue;
    }
    text.push_back('<');
    for (const std::uint8_t byte : piece.content) {
      text.push_back(static_cast<std::uint8_t>(kDigits[byte >> 4]));
      text.push_back(static_cast<std::uint8_t>(kDigits[byte & 0x0F]));
    }
    text.push_back('>');
  }
  return text;
}

// The pieces with the spaces that follow a string dropped: a rewritten string pads its old room.
std::vector<Piece> withoutPadding(std::vector<Piece> pieces) {
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].kind != Piece::Kind::bytes || pieces[i - 1].kind == Piece::Kind::bytes) continue;
    Bytes& run = pieces[i].content;
    run.erase(run.begin(),
              std::find_if(run.begin(), run.end(), [](std::uint8_t b) { return b != ' '; }));
  }
  std::erase_if(pieces,
                [](const Piece& p) { return p.kind == Piece::Kind::bytes && p.content.empty(); });
  return pieces;
}

bool endsWith(ByteView bytes, std::string_view word) {
  return bytes.size() >= word.size() && docseal::asText(bytes.last(word.size())) == word;
}

// Written out, a row that ends in neither "endobj" nor "%%EOF" runs on into what follows it.
bool readsBackAlone(ByteView bytes) {
  return endsWith(bytes, "endobj") || endsWith(bytes, "%%EOF");
}

// A row cut off by "%%EOF" is no whole object: whether its strings are ciphered turns on an
// "endobj" anywhere in its text, which may stand inside one of those strings.
bool isComplete(ByteView bytes) { return endsWith(bytes, "endobj"); }

// Shows both texts of the object that failed, so that a crash file explains itself.
void showObject(const char* label, ByteView bytes) {
  std::fprintf(stderr, "%s (%zu bytes): ", label, bytes.size());
  for (const std::uint8_t byte : bytes.first(std::min<std::size_t>(bytes.size(), 600))) {
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      std::fputc(byte, stderr);
    } else {
      std::fprintf(stderr, "\\x%02X", byte);
    }
  }
  std::fputc('\n', stderr);
}

struct Labels {
  const char* first;
  const char* second;
};
constexpr Labels kRoundTrip{"input", "decrypted"};
constexpr Labels kReadBack{"written", "read back"};

void checkObject(bool condition, const char* what, ByteView first, ByteView second,
                 Labels labels = kRoundTrip) {
  if (!condition) {
    showObject(labels.first, first);
    showObject(labels.second, second);
  }
  check(condition, what);
}

// The bytes from the stream keyword to the data: the same, or with an LF put after an end of
// line that lacked one, or with the blanks between the keyword and the data (or their absence)
// written as one LF.
bool keywordComesBack(ByteView original, ByteView back) {
  if (std::ranges::equal(original, back)) return true;
  constexpr std::size_t kAfterKeyword = 6;
  if (kAfterKeyword <= original.size() && back.size() == kAfterKeyword + 1 && back.back() == '\n' &&
      std::ranges::equal(original.first(kAfterKeyword), back.first(kAfterKeyword))) {
    return true;
  }
  return back.size() == original.size() + 1 && back.back() == '\n' &&
         (original.empty() || original.back() != '\n') &&
         std::ranges::equal(original, back.first(original.size()));
}

// An AES stream's data is written anew: when the input had no end of line before its end
// keyword ("endstream", or "endobj" where that is missing), one is put there, so that the
// ciphered data cannot run into the keyword. keyword is where it stands in original.
bool dataComesBack(ByteView original, ByteView back, bool aes, std::size_t keyword) {
  if (std::ranges::equal(original, back)) return true;
  if (!aes || back.size() != original.size() + 1 || keyword >= original.size()) return false;
  return back[keyword] == '\n' &&
         std::ranges::equal(original.first(keyword), back.first(keyword)) &&
         std::ranges::equal(original.subspan(keyword), back.subspan(keyword + 1));
}

// Where the value after a /Length key ends: a number, or "number generation R".
std::size_t afterLengthValue(ByteView run, std::size_t position) {
  const auto skipBlanks = [&](std::size_t at) {
    while (at < run.size() && docseal::isPdfWhiteSpace(run[at])) ++at;
    return at;
  };
  const auto skipDigits = [&](std::size_t at) {
    while (at < run.size() &&
           (std::isdigit(run[at]) != 0 || run[at] == '.' || run[at] == '-' || run[at] == '+')) {
      ++at;
    }
    return at;
  };
  // A generation and an "R" after the value would pair with a number written in its place: the
  // walker writes the length over them too ("1 0 R 0 R" holds one such pair).
  const auto pastPairs = [&](std::size_t end) {
    for (;;) {
      std::size_t at = skipBlanks(end);
      if (at >= run.size() || (run[at] != '0' && run[at] != '1')) return end;
      const bool blankAfter = at + 1 < run.size() && docseal::isPdfWhiteSpace(run[at + 1]);
      if (!blankAfter && at + 1 < run.size() &&
          std::string_view("()<>[]{}/%").find(char(run[at + 1])) != std::string_view::npos) {
        return end;
      }
      at = blankAfter ? skipBlanks(at + 1) : at + 2;
      if (at < run.size() && run[at] == 'R') {
        end = at + 1;
      } else if (at + 3 <= run.size() && docseal::asText(run.subspan(at, 3)) == "obj") {
        end = at + 3;
      } else {
        return end;
      }
    }
  };
  // A reference as the walker reads one: the byte after the generation may be passed over
  // unless it is a delimiter.
  const std::size_t valueAt = std::min(run.size(), position + 1);
  if (const auto end = docseal::referenceEnd(run.subspan(valueAt));
      end && *end >= 2 && run[valueAt + *end - 1] == 'R' &&
      std::string_view("()<>[]{}/%").find(char(run[valueAt + *end - 2])) ==
          std::string_view::npos) {
    return pastPairs(valueAt + *end);
  }
  // Otherwise a number: "5 2 R" is none of the walker's references (a generation of 0 or 1).
  return pastPairs(skipDigits(skipBlanks(position)));
}

// The runs outside strings without blanks and without the /Length entry: an AES protection
// writes the length of its ciphered data (a direct number where there was none, or a reference
// it could not follow).
std::vector<Piece> withoutLengthEntry(std::vector<Piece> pieces) {
  for (Piece& piece : pieces) {
    if (piece.kind != Piece::Kind::bytes) continue;
    Bytes kept;
    const Bytes& run = piece.content;
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (docseal::asText(ByteView(run).subspan(i)).starts_with("/Length")) {
        i = afterLengthValue(run, i + 7) - 1;
        continue;
      }
      if (!docseal::isPdfWhiteSpace(run[i])) kept.push_back(run[i]);
    }
    piece.content = std::move(kept);
  }
  std::erase_if(pieces,
                [](const Piece& p) { return p.kind == Piece::Kind::bytes && p.content.empty(); });
  return pieces;
}

// Whether a /Length value reads as a reference to the walker: the byte it passes over before
// the R or "obj" is no delimiter.
bool walkerReference(ByteView value) {
  const auto end = docseal::referenceEnd(value);
  if (!end) return false;
  const std::size_t word = value[*end - 1] == 'R' ? 1 : 3;
  return *end > word && std::string_view("()<>[]{}/%").find(char(value[*end - word - 1])) ==
                            std::string_view::npos;
}

// The /Length a stream dictionary states directly, or none.
std::optional<std::int32_t> directLength(ByteView dictionary) {
  const auto key = docseal::findLengthKey(dictionary, dictionary.size());
  if (!key) return std::nullopt;
  const ByteView value = dictionary.subspan(*key + 7);
  if (walkerReference(value.subspan(std::min<std::size_t>(1, value.size())))) return std::nullopt;
  return docseal::readLengthNumber(value);
}

// The /Length a stream dictionary declares: direct, or the number after "obj" in the object a
// reference names.
std::optional<std::int32_t> declaredLength(const docseal::PdfDocument& document,
                                           ByteView dictionary) {
  if (const auto direct = directLength(dictionary)) return direct;
  const auto key = docseal::findLengthKey(dictionary, dictionary.size());
  if (!key) return std::nullopt;
  const auto* row =
      docseal::findEntry(document.xref, docseal::readLengthNumber(dictionary.subspan(*key + 7)));
  if (row == nullptr) return std::nullopt;
  const auto obj = docseal::findFirst(row->bytes, "obj");
  if (!obj) return std::nullopt;
  // As the walker and the loader read it, its low 32 bits as readLengthNumber keeps them.
  const auto held = docseal::readHeldLength(ByteView(row->bytes).subspan(*obj + 3));
  if (!held) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(held->value));
}

// A stream dictionary that comes back with the same strings and other bytes, but for its
// /Length under RC4, which must then be a direct number: a length 1 or 2 short of the data is
// written as the data's whole length (the length that was ciphered); a stream without
// "endstream" found by its /Length states the length it declared, an indirect one made direct,
// or that whole length.
bool lengthSettled(const std::vector<Piece>& original, const std::vector<Piece>& back,
                   ByteView backDictionary, std::size_t backDataLength,
                   std::optional<std::int32_t> declared, bool byLength) {
  if (withoutLengthEntry(original) != withoutLengthEntry(back)) return false;
  const auto stated = directLength(backDictionary);
  if (!stated) return false;
  // A stream without "endstream" states the length it declared, or, where that was 1 or 2
  // short of its data, the data's whole length, as any other stream does.
  if (byLength && declared && *stated == *declared) return true;
  return static_cast<std::size_t>(*stated) == backDataLength;
}

// The objects that stream dictionaries name for their /Length.
std::vector<std::int32_t> lengthObjects(const docseal::PdfDocument& document) {
  std::vector<std::int32_t> numbers;
  for (const docseal::XrefEntry& row : document.xref.entries) {
    if (row.bytes.empty()) continue;
    const docseal::ObjectLayout layout = docseal::cipherLayout(document, row.bytes);
    if (layout.shape != docseal::ObjectShape::stream) continue;
    const ByteView dictionary = ByteView(row.bytes).first(layout.stream.keyword);
    const auto key = docseal::findLengthKey(dictionary, dictionary.size());
    if (!key) continue;
    const ByteView value = dictionary.subspan(*key + 7);
    if (!walkerReference(value.subspan(std::min<std::size_t>(1, value.size())))) continue;
    numbers.push_back(docseal::readLengthNumber(value));
  }
  return numbers;
}

// Whether back is expected with another number after "obj": what an AES protection, and its
// decryption, write into an object that gives a stream's /Length, for the data changes length.
bool sameButTheNumberAfterObj(ByteView expected, ByteView back) {
  const auto obj = docseal::findFirst(expected, "obj");
  if (!obj) return false;
  // The number token as the walker takes it: digits, points and signs.
  const auto digitsFrom = [](ByteView text, std::size_t at) {
    while (at < text.size() &&
           (std::isdigit(text[at]) != 0 || text[at] == '.' || text[at] == '-' || text[at] == '+')) {
      ++at;
    }
    return at;
  };
  // Where the walker reads the object's number, and so writes a new one.
  const auto held = docseal::readHeldLength(expected.subspan(*obj + 3));
  if (!held) return false;
  const std::size_t start = *obj + 3 + held->start;
  const std::size_t end = digitsFrom(expected, start);
  const std::size_t backEnd = digitsFrom(back, std::min(start, back.size()));
  return end > start && backEnd > start && back.size() >= start &&
         std::ranges::equal(expected.first(start), back.first(start)) &&
         std::ranges::equal(expected.subspan(end), back.subspan(backEnd));
}

void compareObject(const docseal::PdfDocument& originalDocument, ByteView original,
                   const docseal::PdfDocument& backDocument, ByteView back, bool aes,
                   bool givesALength) {
  const docseal::ObjectLayout layout = docseal::cipherLayout(originalDocument, original);
  switch (layout.shape) {
    case docseal::ObjectShape::opaque:
      checkObject(std::ranges::equal(original, back), "an object left alone comes back unchanged",
                  original, back);
      return;
    case docseal::ObjectShape::text: {
      const Reading reading = readText(original);
      if (!reading.closed) return;
      const Bytes expected = withHexStrings(reading);
      const bool same = std::ranges::equal(expected, back) ||
                        (aes && givesALength && sameButTheNumberAfterObj(expected, back));
      if (!same) showObject("rewritten", expected);
      checkObject(same,
                  "an object without a stream comes back with its strings in hexadecimal form",
                  original, back);
      return;
    }
    case docseal::ObjectShape::stream: {
      const docseal::ObjectLayout backLayout = docseal::cipherLayout(backDocument, back);
      checkObject(backLayout.shape == docseal::ObjectShape::stream,
                  "a stream comes back as a stream", original, back);
      // The dictionary is compared up to the keyword: where it cannot be delimited, the bytes
      // between its region and the keyword stand in the clear, and the /Length that a
      // protection writes may stand among them.
      const std::size_t end = layout.stream.keyword;
      const std::size_t backEnd = backLayout.stream.keyword;
      checkObject(keywordComesBack(original.subspan(end, layout.stream.dataStart - end),
                                   back.subspan(backEnd, backLayout.stream.dataStart - backEnd)),
                  "a stream's keyword and its end of line come back", original, back);
      checkObject(dataComesBack(original.subspan(layout.stream.dataStart),
                                back.subspan(backLayout.stream.dataStart), aes,
                                layout.stream.endKeyword - layout.stream.dataStart),
                  "a stream's data and end come back unchanged", original, back);
      auto originalPieces = withoutPadding(readText(original.first(end)).pieces);
      auto backPieces = withoutPadding(readText(back.first(backEnd)).pieces);
      if (aes) {
        originalPieces = withoutLengthEntry(std::move(originalPieces));
        backPieces = withoutLengthEntry(std::move(backPieces));
      }
      checkObject(
          originalPieces == backPieces ||
              (!aes && lengthSettled(originalPieces, backPieces, back.first(backEnd),
                                     backLayout.stream.endKeyword - backLayout.stream.dataStart,
                                     declaredLength(originalDocument, original.first(end)),
                                     !docseal::findLast(original, "endstream"))),
          "a stream dictionary's strings come back with their values", original, back);
      return;
    }
  }
}

void compareDocuments(const docseal::PdfDocument& original, ByteView backBytes, bool aes) {
  docseal::PdfDocument back;
  check(docseal::openDocument(back, backBytes) == 1, "the decrypted output opens");
  check(!back.xref.encrypted, "the decrypted output is not encrypted");
  check(back.xref.rootObject == original.xref.rootObject, "the catalog stays the same object");
  // Object 0 is never an object of the file: a trailer that names it (or no number) has none.
  const auto infoOf = [](const docseal::PdfDocument& d) { return std::max(d.xref.infoObject, 0); };
  check(infoOf(back) == infoOf(original), "the info stays the same object");
  // Object 0 heads the free list and is never written, whatever the input's table says of it.
  // Rows are found by number: either table may be held densely or sparsely.
  const std::vector<std::int32_t> givingLengths =
      aes ? lengthObjects(original) : std::vector<std::int32_t>{};
  for (const docseal::XrefEntry& row : original.xref.entries) {
    if (row.number <= 0 || row.offset <= 0 || row.bytes.empty()) continue;
    const docseal::XrefEntry* again = docseal::findEntry(back.xref, row.number);
    if (again == nullptr || again->offset <= 0 || again->generation != row.generation) {
      std::fprintf(stderr, "object %d: offset %lld generation %d, back %lld and %d\n", row.number,
                   (long long)row.offset, row.generation,
                   (long long)(again != nullptr ? again->offset : -1),
                   again != nullptr ? again->generation : -1);
    }
    check(again != nullptr && again->offset > 0, "every present object comes back");
    check(again->generation == row.generation, "an object keeps its generation");
    if (!isComplete(row.bytes)) continue;
    compareObject(original, row.bytes, back, again->bytes, aes,
                  std::ranges::find(givingLengths, row.number) != givingLengths.end());
  }
}

// Choices taken from the input, so that the fuzzer reaches each of them: every byte counts.
// Folded over pointers, whose comparisons the coverage does not trace: a counted loop would
// trace one for every byte of the input.
std::uint8_t choiceByte(const std::uint8_t* data, std::size_t size) {
  return std::accumulate(data, data + size, std::uint8_t{0},
                         [](std::uint8_t folded, std::uint8_t byte) {
                           return static_cast<std::uint8_t>(folded ^ byte);
                         });
}

// The key lengths in bytes of a protection: 40-bit and 128-bit RC4, and AES-256.
constexpr std::int32_t kKeyLengths[] = {5, 16, docseal::kAes256KeyLength};

// The key lengths a run protects with. The saved inputs, run as tests, take every one; under
// libFuzzer a run takes one, chosen by the input as its passwords and permissions are (a sum
// of its bytes, apart from the folded choice byte), so that a run costs a third and the
// mutations of an input still meet all three.
std::span<const std::int32_t> keyLengthsFor(const std::uint8_t* data, std::size_t size) {
#ifdef DOCSEAL_FUZZ_ENGINE
  const std::size_t sum = std::accumulate(data, data + size, std::size_t{0});
  return std::span<const std::int32_t>(kKeyLengths).subspan(sum % std::size(kKeyLengths), 1);
#else
  static_cast<void>(data);
  static_cast<void>(size);
  return kKeyLengths;
#endif
}

// How many objects a table holds: in the file, or kept in an object stream.
std::size_t presentRows(const docseal::XrefTable& table) {
  return static_cast<std::size_t>(
      std::ranges::count_if(table.entries, [](const docseal::XrefEntry& row) {
        return row.number > 0 && (row.offset > 0 || row.type == 'c');
      }));
}

// The document as the whole open of the input made it, made again without a second open: the
// input (copied, as an open copies it), the version and header place its head gave, and the table
// with every row's bytes and the object stream decoded last. The job reopens the input on its own,
// and must write the rows that a protection of this copy gives.
void copyOpened(const docseal::PdfDocument& opened, ByteView input, docseal::PdfDocument& copy) {
  check(docseal::openInput(copy.input, input), "the input can be read again");
  copy.version = opened.version;
  copy.headerOffset = opened.headerOffset;
  copy.xref = opened.xref;
  copy.xref.document = &copy;
  copy.objectStreamCache = opened.objectStreamCache;
}

// Protects the input as a job does (the open that leaves stream data in the input, and the
// writer that copies it, ciphering on the way), with random bytes drawn from a stream started by a
// choice taken from the input, so that a failing input fails again when run once more (and the key
// derivations of a few hundred starting values are remembered from one run to the next). The same
// protection, made again from the same starting value on the whole document in memory, gives the
// rows the job must have written: the protected file must read back as those rows, byte for byte (a
// difference is a fault of the writer, the stream copy or the loader, not of the ciphers).
Bytes protect(const docseal::PdfDocument& original, ByteView input, std::int32_t keyLength,
              std::int32_t permissions, const char* user, std::uint8_t choice) {
  const auto granted =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(permissions) | 0xFFFFFFC0u);
  const auto salt = static_cast<std::uint64_t>(keyLength);
  docseal::fuzz::startRandomStream(&choice, 1, salt);
  Bytes sealed;
  const docseal::JobResult result = docseal::processBytes(docseal::JobMode::encrypt, input, &sealed,
                                                          granted, keyLength, user, kOwner);
  if (!succeeded(result)) std::fprintf(stderr, "job status %d\n", int(result.status));
  check(succeeded(result), "the protected file is written");

  docseal::fuzz::startRandomStream(&choice, 1, salt);
  docseal::PdfDocument job;
  copyOpened(original, input, job);
  check(docseal::prepareEncryption(job, granted, keyLength, docseal::passwordFromText(kOwner),
                                   docseal::passwordFromText(user)) == 1,
        "a readable file that is not encrypted can be protected");
  docseal::PdfDocument written;
  check(docseal::openDocument(written, sealed) == 1, "the protected output opens");
  const auto& rows = job.xref.entries;
  // A table may be held densely (row i is object i) or sparsely, as the reader finds it best
  // for the numbers and the file's size: the objects that are there are what must agree. An
  // output that lists compressed objects ends with a cross-reference stream of its own, which
  // reads back as a free row.
  check(presentRows(written.xref) == presentRows(job.xref), "the protected output has every row");
  for (const docseal::XrefEntry& row : rows) {
    if (row.number <= 0 || row.offset <= 0 || !readsBackAlone(row.bytes)) continue;
    const docseal::XrefEntry* again = docseal::findEntry(written.xref, row.number);
    check(again != nullptr, "the protected output has every row");
    checkObject(std::ranges::equal(row.bytes, again->bytes),
                "the protected output reads back as written", row.bytes, again->bytes, kReadBack);
  }
  check(written.xref.encrypted, "the protected output opens encrypted");
  // Other passwords are refused by the job's own check, on the output as it was read back.
  check(
      docseal::prepareJob(written, docseal::JobMode::decrypt, 0, 0, "not the user", "not the owner")
              .status == docseal::JobStatus::wrongPasswords,
      "the protected output refuses other passwords");
  return sealed;
}

void roundTrip(const docseal::PdfDocument& original, ByteView input, std::int32_t keyLength,
               std::uint8_t choice) {
  const char* user = (choice & 1) != 0 ? "" : "user";
  const auto permissions = static_cast<std::int32_t>(choice >> 2);
  const bool byOwner = (choice & 2) != 0;
  docseal::fuzz::checkContext() = std::to_string(keyLength * 8) + "-bit key, user password \"" +
                                  user + "\", decrypted with the " + (byOwner ? "owner" : "user") +
                                  " password, permissions " + std::to_string(permissions);
  const Bytes sealed = protect(original, input, keyLength, permissions, user, choice);
  // Either password alone opens it (the input picks which): the user password, or the owner
  // password beside a wrong one.
  Bytes decrypted;
  check(succeeded(docseal::processBytes(docseal::JobMode::decrypt, sealed, &decrypted, 0, 0,
                                        byOwner ? "wrong" : user, byOwner ? kOwner : "wrong")),
        "the protected output decrypts");
  compareDocuments(original, decrypted, keyLength == docseal::kAes256KeyLength);
}

// The passwords of the encrypted inputs: the empty user password reaches the deciphering path
// of any file protected without one, the other two that of the inputs.
struct PasswordPair {
  const char* owner;
  const char* user;
};
constexpr PasswordPair kPasswords[] = {{"", ""}, {"owner", "user"}};

// An encrypted input decrypts as a job, with each pair that opens it, into a file that opens
// unencrypted; the password test answers as decryption does, and a refused job writes nothing.
void checkDecryption(ByteView input) {
  for (const PasswordPair& pair : kPasswords) {
    Bytes output{'x'};
    const bool decrypted = succeeded(docseal::processBytes(docseal::JobMode::decrypt, input,
                                                           &output, 0, 0, pair.user, pair.owner));
    check(decrypted != output.empty(), "a refused job writes nothing, a done one something");
    // The password test differs from decryption only in where the output goes: once will do.
    if (&pair == kPasswords) {
      check(succeeded(docseal::processBytes(docseal::JobMode::decrypt, input, nullptr, 0, 0,
                                            pair.user, pair.owner)) == decrypted,
            "the password test answers as decryption does");
    }
    if (!decrypted) continue;
    docseal::PdfDocument back;
    check(docseal::openDocument(back, output) == 1, "the decrypted output opens");
    check(!back.xref.encrypted, "the decrypted output is not encrypted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  docseal::PdfDocument original;
  if (docseal::openDocument(original, input) != 1) return 0;
  {
    // The two questions of an inspection answer from the tables alone.
    docseal::PdfDocument tables;
    check(docseal::openDocument(tables, input, docseal::OpenDepth::tables) == 1 &&
              tables.xref.encrypted == original.xref.encrypted,
          "a file that opens whole has readable tables");
  }
  if (original.xref.encrypted) {
    checkDecryption(input);
    return 0;
  }
  // An unencrypted file is refused by decryption and leaves nothing in its output.
  Bytes output{'x'};
  check(docseal::processBytes(docseal::JobMode::decrypt, input, &output, 0, 0, "", "").status ==
                docseal::JobStatus::notEncrypted &&
            output.empty(),
        "only an encrypted file is decrypted");
  const std::uint8_t choice = choiceByte(data, size);
  for (const std::int32_t keyLength : keyLengthsFor(data, size)) {
    roundTrip(original, input, keyLength, choice);
  }
  return 0;
}
