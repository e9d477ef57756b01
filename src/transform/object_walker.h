#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/bytes.h"
#include "document/pdf_document.h"
#include "security/object_cipher.h"
#include "security/random_pool.h"
#include "transform/object_layout.h"

namespace docseal {

// Ciphers the stream data and the strings of every object in place, with each object's key,
// by the methods and in the direction of the document's SecurityContext. RC4 is its own
// inverse: the same pass encrypts and decrypts. AES data changes length, and the stream's
// /Length (direct, or the object it refers to) is rewritten to match. False when the system's
// random source failed to give an AES IV; the document is then unusable.
// With document.cipherAsWritten, only the stream data that the walk of a row must see whole is
// read back here; the rows are then ciphered by the writer, each right before it is written
// (RowsCipheredAsWritten), in the same order and with the same results.
bool cipherAllObjects(PdfDocument& document);

// The objects that stream dictionaries name for their /Length, as one pass meets them: the
// length each held then, and the stream that met it first. Only that stream may rewrite it: a
// length object that several streams name would otherwise hold the last one's length for all
// of them, and a stream met later would read a length the pass wrote for another.
struct LengthObject {
  std::optional<std::int64_t> declared;
  std::int32_t firstStream = 0;
};
using LengthObjects = std::unordered_map<std::int32_t, LengthObject>;

// The pass over the rows that cipherAllObjects left to the writer: the rows are ciphered in
// table order, as far as the row about to be written needs, so that the ciphered texts of a
// document are never all held at once. A row is ciphered before it is written, and so is every
// later row whose stream may read or rewrite it as its /Length object. While the pass lives,
// AES encryption draws its IVs from its pool and AESV3 keys come from its schedule.
// With findAlone, the pass also finds the rows that other threads may cipher apart from it
// (cipherRowAlone), and leaves them to those; the scan of its rows (scanLengthKeys) is then
// left to the caller, which must end it before the pass ciphers a row.
struct RowsCipheredAsWritten {
  explicit RowsCipheredAsWritten(PdfDocument& document, bool findAlone = false);
  ~RowsCipheredAsWritten();
  RowsCipheredAsWritten(const RowsCipheredAsWritten&) = delete;
  RowsCipheredAsWritten& operator=(const RowsCipheredAsWritten&) = delete;

  PdfDocument& document;
  IvSource ivs;
  PassKeySchedule schedule;
  std::size_t next = 0;  // rows before this are ciphered
  std::size_t end = 0;   // rows from this on are not part of the pass
  LengthObjects met;
  Bytes scratch;  // room for rebuilt texts, kept from row to row
  // The rows that a later row's ciphering may read or rewrite, each with the last such row,
  // in rising order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lastReaders;
  // By row, 1 where the row is ciphered alone by another thread, not by the pass; empty when
  // the pass ciphers every row.
  std::vector<std::uint8_t> alone;
  // By row, 1 where a /Length of some row names the row, whose text another row's ciphering may
  // then read or rewrite; filled with alone.
  std::vector<std::uint8_t> named;
};

// What the scan of a share of the pass's rows for "/Length" references found: each row that a
// later row's /Length names, with that row, and every row a /Length names, as often as named.
struct LengthScan {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> readers;
  std::vector<std::uint32_t> named;
};

// Scans rows [first, last) of the pass, reading the texts left in the input through input (the
// document's, or another thread's reader of the same file); with the pass's alone flags, clears
// those of the rows scanned that cannot be ciphered alone. Reads the table and changes nothing
// but those flags, so that shares may be scanned on threads of their own.
void scanLengthKeys(RowsCipheredAsWritten& pass, InputStream& input, std::size_t first,
                    std::size_t last, LengthScan& scan);

// Ends the scan whose shares, in row order, cover the pass's rows: the pass's last readers, its
// alone and named flags of the rows named, and those rows' texts held.
void finishLengthScan(RowsCipheredAsWritten& pass, std::span<LengthScan> shares);

// The whole scan on the calling thread: what a pass with findAlone does not scan itself.
void scanAllLengthKeys(RowsCipheredAsWritten& pass);

// Ciphers row index of table, one the pass left alone, as the pass would: its text read back
// through worker's input, its strings ciphered with worker's security context (a copy of the
// document's, with an IV source of its own). Touches no other row. False when no IV could be
// made.
bool cipherRowAlone(PdfDocument& worker, XrefTable& table, std::size_t index, Bytes& scratch);

// Ciphers the rows that must be ciphered before row index is written (all of the pass's rows
// for an index past them). False when the random source failed (security.randomFailed is set).
bool cipherRowsBefore(RowsCipheredAsWritten& pass, std::size_t index);

// How cipherAllObjects takes an object's bytes: as examineObject lays them out, except that an
// object whose "endstream" is missing or misspelt is a stream when its delimited dictionary is
// followed by the stream keyword and a /Length that is a number, 0 or more; its data then runs up
// to "endobj", or, in an object without "endobj" after the data its /Length gives, to the end of
// that data where a misspelt end keyword follows it. Whether the data fits its /Length plays no
// part: the text of the object changes length when its strings are written anew.
ObjectLayout cipherLayout(const PdfDocument& document, ByteView bytes);

// Writes newLength as the /Length of the stream object row: in its dictionary, or in the
// object a /Length reference names; a dictionary without /Length gets one. The data is made to
// end with an end of line before "endstream". A /Length that is no number is left as it is.
void rewriteStreamLength(PdfDocument& document, XrefEntry& row, std::size_t newLength);

// The stream length number at the start of text (blanks skipped, a minus sign passed over,
// digits before any point); 0 when no number stands there.
std::int32_t readLengthNumber(ByteView text);

// First position at or after position that is not a space, CR, LF or tab.
std::size_t skipBlanks(ByteView text, std::size_t position);

}  // namespace docseal
