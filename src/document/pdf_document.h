#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "document/bytes.h"
#include "document/input_stream.h"
#include "security/keys.h"

namespace docseal {

struct PdfDocument;

// One row of the object table. The rows are sorted by object number; in a table without gaps
// (every file with a modest highest number) row i is object i, but a file that lists a few
// objects under large numbers keeps only the rows it lists: find a row with findEntry.
struct XrefEntry {
  // The fields are laid out so that a row takes 64 bytes: files hold hundreds of thousands.
  std::int32_t number = -1;
  std::int32_t generation = -1;
  // Negative: absent (no cross-reference data filled it). Above 0: present, bytes loaded.
  // 0: no object here (free, compressed, or completed after the chain was read).
  std::int64_t offset = -1;
  std::int64_t newOffset = -1;
  // The object from its offset through "endobj", ciphered in place; without its stream data
  // when streamPlace names where that data was left in the input.
  Bytes bytes;
  // For a compressed object ('c'): the number of the object stream that holds it and its
  // index among that stream's objects. Its bytes stay empty; the stream is the object.
  std::int32_t objectStream = 0;
  std::int32_t streamIndex = 0;
  // Index in XrefTable::streamPlaces of the stream data this row leaves in the input; -1 when
  // its bytes hold the whole object.
  std::int32_t streamPlace = -1;
  // 'n' or 'f' as the cross-reference data gives it; 'c' for an object kept in an object
  // stream (a type-2 row of a cross-reference stream); 0xFF while the row is absent.
  std::uint8_t type = 0xFF;
};

// Stream data left in the input while the object's text is held: the writer copies it from
// there, ciphering on the way, so that a stream never has to fit in memory. The row's bytes
// are the text before the data and, after it, the tail: the end of line and "endstream" and
// whatever follows through "endobj".
struct StreamPlace {
  std::int64_t offset = 0;   // first data byte in the input
  std::int64_t size = 0;     // data bytes in the input
  std::size_t tailSize = 0;  // the row's bytes after the data
  // How the walker settled the cipher: the method, how many bytes at the start of the tail
  // it takes into the ciphered range after the input's, the length of the ciphered data and,
  // for AES encryption, the IV drawn for it. Unsettled, the data is copied as it stands.
  bool settled = false;
  CipherMethod method = CipherMethod::identity;
  std::size_t joined = 0;
  std::int64_t newSize = 0;
  std::array<std::uint8_t, 16> iv{};
};

// Why openDocument refused a file; none while it has not. The tool names it to the user.
enum class OpenFailure : std::uint8_t {
  none,
  cannotRead,            // the system would not open or read the file: see openError
  notPdf,                // no "%PDF-" header: another kind of file, or an empty one
  damaged,               // a PDF whose tail, tables or objects cannot be followed
  unsupportedStructure,  // a PDF of a form not read (its version, its tables, its size)
};

struct XrefTable {
  std::vector<XrefEntry> entries;
  std::vector<StreamPlace> streamPlaces;
  // By row index: the size of the text that the open left in the input for that row, whose
  // bytes stay empty until holdText reads it back; 0 where the bytes hold the row's text.
  // Empty unless the document was opened with leaveTextsInInput.
  std::vector<std::uint32_t> leftTextSizes;
  Bytes trailerId;  // first element of the trailer's /ID
  std::int32_t encryptRevision = 0;
  std::int32_t encryptKeyLength = 0;  // bytes
  std::int32_t encryptPermissions = 0;
  Bytes encryptO;
  Bytes encryptU;
  PdfDocument* document = nullptr;
  std::int32_t rootObject = 0;
  std::int32_t infoObject = -1;
  std::int32_t encryptObject = -1;
  bool encrypted = false;

  // What the security handler needs to refuse an Encrypt dictionary it cannot honour.
  std::string encryptFilter;           // /Filter name without the slash; empty when absent
  std::int32_t encryptVersion = 0;     // /V; 0 when absent
  std::int32_t encryptLengthBits = 0;  // /Length as written; 0 when absent
  // The text of an Encrypt dictionary written directly in the trailer (/Encrypt << ... >>),
  // empty when the trailer refers to an object.
  Bytes directEncryptDictionary;

  // How the file is built, for reports: the kind of cross-reference data, how many sections
  // the /Prev chain held, objects kept inside object streams and the streams holding them,
  // whether the file is linearized and whether its tables had to be rebuilt.
  bool usesXrefStreams = false;
  std::int32_t sectionCount = 0;
  std::int32_t compressedObjectCount = 0;
  std::int32_t objectStreamCount = 0;
  bool linearized = false;
  bool repaired = false;
};

// The row of object number, or nullptr when the table has none.
XrefEntry* findEntry(XrefTable& table, std::int64_t number);
const XrefEntry* findEntry(const XrefTable& table, std::int64_t number);

// Where the data of the row's stream begins in its bytes: past the end when they hold it all.
std::size_t streamDataAt(const XrefTable& table, const XrefEntry& row);

// Reads the stream data that row left in the input back into its bytes, which then hold the
// whole object. False when the input gave fewer bytes than promised (input.failed is set).
bool holdStreamData(PdfDocument& document, XrefEntry& row);

// Whether the row's text was left in the input by the open and not read back since.
bool textIsLeft(const XrefTable& table, const XrefEntry& row);

// Reads the text that the open left in the input for row into text. False when the input gave
// fewer bytes than before (input.failed is set). The input's read position moves.
bool readLeftText(PdfDocument& document, const XrefEntry& row, Bytes& text);

// The same through another reader of the same input (a thread's own): input moves and, on a
// short read, gets failed set; the table is only read.
bool readLeftText(InputStream& input, const XrefTable& table, const XrefEntry& row, Bytes& text);

// Reads the text that the open left in the input back into the row's bytes, where it then
// stays until the writer frees it; a row whose bytes hold its text is left as it is. False when
// the input gave fewer bytes than before (input.failed is set). The read position moves.
bool holdText(PdfDocument& document, XrefEntry& row);

// Frees the bytes of a row read back by holdText and not changed since: its text is in the
// input again, to be read back when needed.
void leaveText(XrefTable& table, XrefEntry& row);

// The number one past the highest row: what a new object gets, and the output's /Size.
std::int32_t nextObjectNumber(const XrefTable& table);

// The last object stream decoded, kept so that a run of look-ups into one stream decodes it
// once: its number, its decoded data and where each of its objects starts in that data.
struct DecodedObjectStream {
  std::int32_t number = -1;
  Bytes data;
  std::vector<std::pair<std::int64_t, std::size_t>> objects;  // number, start in data
  bool loading = false;                                       // a stream is being read to decode it
};

// How a job may spread the work of its rows over threads. The output is the same byte for byte
// whatever these say; they only decide how long it takes.
struct ParallelWork {
  // Threads at most, the calling one included; 1 keeps all the work on it.
  unsigned threads = 1;
  // Tables of fewer rows are worked on by the calling thread alone: threads cost more than
  // they save there.
  std::size_t rowThreshold = 20000;
  // Rows a thread takes at a time at most (fewer where their texts are large).
  std::size_t rowsPerShare = 4096;
  // The key of the AES IVs, for a test that compares two runs; null: drawn by the job.
  const std::uint8_t* ivKey = nullptr;  // 32 bytes
};

struct PdfDocument {
  static constexpr std::size_t kScratchSize = 1024;

  // Working text buffer; the byte after the 1024 is always 0.
  std::array<std::uint8_t, kScratchSize + 1> scratch{};
  std::string path;
  double version = 0;
  // Where "%PDF-" starts: bytes before it (a mail header, a byte-order mark) move every offset
  // of the file by this much, as readers take them.
  std::int64_t headerOffset = 0;
  SecurityContext security{};
  InputStream input;
  XrefTable xref;
  DecodedObjectStream objectStreamCache;
  OpenFailure openFailure = OpenFailure::none;
  int openError = 0;  // errno when the file could not be opened or read, else 0
  // Set by the writer when the output it wrote was found not to hold every object of the
  // document (its table not leading each object's number to that object): nothing replaced.
  bool outputIncomplete = false;
  // Set by a job that writes the document once: the writer frees each object's text once it is
  // written, so that the check of the output and the table need not share memory with them.
  bool releaseTextsAsWritten = false;
  // Set by such a job before the open: the open checks and counts every object but leaves its
  // text in the input (XrefTable::leftTextSizes); the walk and the writer read each one back
  // when they reach it, so that the texts of all objects are never in memory at once.
  bool leaveTextsInInput = false;
  // Set by such a job before its set-up: the set-up leaves the ciphering of the objects to the
  // writer, which ciphers each one right before it writes it, rowsToCipher rows in all.
  bool cipherAsWritten = false;
  std::size_t rowsToCipher = 0;
  ParallelWork parallel;
  // Set on a reader that loads objects on another thread for the document it names: the
  // loader looks rows up in that document's table (only read), and sets loadNeedsOwner instead of
  // decoding an object stream, which only the document's own reader does.
  const PdfDocument* loadsFor = nullptr;
  bool loadNeedsOwner = false;

  PdfDocument();
  ~PdfDocument();  // closes the input and wipes the key material
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;
};

}  // namespace docseal
