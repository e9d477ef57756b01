#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "document/pdf_document.h"
#include "platform/platform.h"
#include "security/random_pool.h"
#include "transform/object_walker.h"

namespace docseal {

// One thread's share of the rows: its own reader of the input, its own copy of the security
// context (with its own IV source) and its own room for rebuilt texts.
struct RowWorker {
  PdfDocument document;
  IvSource ivs;
  Bytes scratch;
  Bytes copyBuffer;
  // The stream data of its share that it ciphered, by row, in row order.
  std::vector<std::pair<std::size_t, Bytes>> data;
  std::size_t first = 0;  // the rows of the window it ciphers now, [first, last)
  std::size_t last = 0;
  // Its shares of the two windows before, whose texts it made: it frees them once written,
  // so that the writer's thread never frees what this thread allocated.
  std::pair<std::size_t, std::size_t> previous{0, 0};
  std::pair<std::size_t, std::size_t> older{0, 0};
  // Rows after the window whose texts it reads back for the pass, [first, second).
  std::pair<std::size_t, std::size_t> ahead{0, 0};
  bool ivFailed = false;
};

// The rows that the pass leaves alone, ciphered by other threads a window of rows ahead of the
// writer: while the writer writes one window, the workers cipher the next, so that at most two
// windows of ciphered texts are held at once. Each worker takes a contiguous range of a window;
// the writer takes the rows in table order whichever worker ciphered them, so the output is the
// same as when the pass ciphers every row itself.
// With cipherData, the workers also cipher the stream data that rows of their window leave in
// the input (streams of up to 512 KiB whose text no other row's ciphering reads or rewrites):
// the pass ciphers the rows of a window before the workers start on it, which settles how each
// stream's data is ciphered, and the writer writes the ciphered data as it stands.
struct ParallelRows {
  RowsCipheredAsWritten* pass = nullptr;
  bool cipherData = false;
  // The stream data the workers ciphered for the window being written, by row, in row order;
  // data before dataAt is written.
  std::vector<std::pair<std::size_t, Bytes>> data;
  std::size_t dataAt = 0;
  // The stream data of the window written before, freed by the workers of the next window.
  std::vector<std::pair<std::size_t, Bytes>> spent;
  std::size_t used = 0;            // the workers of the running window
  std::size_t written = 0;         // the writer has written the rows before this
  std::size_t writtenAtStart = 0;  // written as the running window started
  std::vector<std::unique_ptr<RowWorker>> workers;
  platform::ThreadGroup group;
  std::size_t ready = 0;    // rows before this are ciphered
  std::size_t pending = 0;  // the workers cipher [ready, pending) now
  bool running = false;

  ParallelRows() = default;
  ParallelRows(const ParallelRows&) = delete;
  ParallelRows& operator=(const ParallelRows&) = delete;
  ~ParallelRows();  // waits for the workers
};

// Whether a pass over document should leave rows to other threads: a table of at least the
// document's row threshold and more than one thread allowed, on an input that is a file.
bool wantsParallelRows(const PdfDocument& document);

// Sets up the workers of pass, whose alone rows they then cipher. False when they cannot be
// set up (the input cannot be opened again as the same file, the IV key cannot be drawn): the
// pass's alone flags are then cleared, and the pass ciphers every row itself.
bool startParallelRows(ParallelRows& rows, RowsCipheredAsWritten& pass);

// Waits until the alone rows before index + 1 are ciphered, starting the workers on the next
// window as each one is done; the rows before index are written. Rethrows what a worker threw; a
// worker's short read of the input sets the document's input.failed. False when a worker could make
// no IV.
bool awaitRowsThrough(ParallelRows& rows, std::size_t index);

// The stream data of row index as a worker ciphered it, or null where the writer copies it
// itself; rows are asked for in rising order, after awaitRowsThrough of each. The workers free
// it once written.
Bytes* cipheredDataOf(ParallelRows& rows, std::size_t index);

// Whether the text of row index, once written, is freed by the workers rather than the writer.
bool workersFreeText(const ParallelRows& rows, std::size_t index);

}  // namespace docseal
