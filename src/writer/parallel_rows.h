#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "document/pdf_document.h"
#include "platform/platform.h"
#include "security/random_pool.h"
#include "transform/object_walker.h"
#include "writer/output_check.h"

namespace docseal {

// A run of a window's rows, [first, last), that one worker claims whole; index is its place
// among the window's chunks.
struct RowChunk {
  std::size_t first = 0;
  std::size_t last = 0;
  std::size_t index = 0;
};

// What a worker made for the rows of one chunk, by row, in row order: the stream data it
// ciphered, and what the output check records of the texts it ciphered.
struct ChunkMade {
  std::vector<std::pair<std::size_t, Bytes>> data;
  std::vector<std::pair<std::size_t, OutputRecord::Object>> headers;
};

// One thread of the rows: its own reader of the input, its own copy of the security context
// (with its own IV source) and its own room for rebuilt texts.
struct RowWorker {
  PdfDocument document;
  IvSource ivs;
  Bytes scratch;
  Bytes copyBuffer;
  // The chunks it claimed in the running window and in the two before, whose texts and data it
  // made: it frees them once written, so that the writer's thread never frees what this thread
  // allocated.
  std::vector<RowChunk> claimed;
  std::vector<RowChunk> previous;
  std::vector<RowChunk> older;
  bool ivFailed = false;
};

// The rows that the pass leaves alone, ciphered by other threads a window of rows ahead of the
// writer: while the writer writes one window, the workers cipher the next, so that at most two
// windows of ciphered texts are held at once. A window is cut into small chunks of rows, which
// the workers claim one at a time as they get free, so that none waits while another still has
// a long share; the writer takes the rows in table order whichever worker ciphered them, so the
// output is the same as when the pass ciphers every row itself.
// With cipherData, the workers also cipher the stream data that rows of their window leave in
// the input (streams of up to 512 KiB whose text no other row's ciphering reads or rewrites):
// the pass ciphers the rows of a window before the workers start on it, which settles how each
// stream's data is ciphered, and the writer writes the ciphered data as it stands.
struct ParallelRows {
  RowsCipheredAsWritten* pass = nullptr;
  bool cipherData = false;
  // The running window: chunk c is rows [chunkStarts[c], chunkStarts[c + 1]), what it makes
  // goes to chunkMade[c]; after them, aheadChunks chunks of the rows in ahead, whose texts the
  // workers read back for the pass. Chunks are claimed in order through nextChunk.
  std::vector<std::size_t> chunkStarts;
  std::vector<ChunkMade> chunkMade;
  std::pair<std::size_t, std::size_t> ahead{0, 0};
  std::size_t aheadChunks = 0;
  std::atomic<std::size_t> nextChunk{0};
  // What the workers made for the window being written, by chunk; the writer has taken the
  // stream data before chunk dataChunk, entry dataAt, and the headers before headerChunk,
  // entry headerAt.
  std::vector<ChunkMade> made;
  std::size_t dataChunk = 0;
  std::size_t dataAt = 0;
  std::size_t headerChunk = 0;
  std::size_t headerAt = 0;
  // The stream data of the window written before, freed by the workers of the next window
  // (each the chunks it made).
  std::vector<ChunkMade> spent;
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

// What the output check records of the text of row index as a worker ciphered it, or null where
// the writer reads it itself; rows are asked for in rising order, after awaitRowsThrough of each.
const OutputRecord::Object* recordedHeaderOf(ParallelRows& rows, std::size_t index);

// Whether the text of row index, once written, is freed by the workers rather than the writer.
bool workersFreeText(const ParallelRows& rows, std::size_t index);

}  // namespace docseal
