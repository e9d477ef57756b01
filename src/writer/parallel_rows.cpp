#include "writer/parallel_rows.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "writer/stream_copy.h"

namespace docseal {
namespace {

// A window holds one share a worker: the document's rowsPerShare rows at most, or texts and
// stream data of this many bytes.
constexpr std::size_t kBytesPerShare = std::size_t{1} << 20;
// The chunks the workers claim, this many to a share: small enough that the last chunks of a
// window end close together, large enough that claiming one costs nothing next to its rows.
constexpr std::size_t kChunksPerShare = 8;
// Stream data larger than this is copied by the writer, never held by other threads.
constexpr std::int64_t kDataLimit = std::int64_t{512} << 10;

// Whether a worker ciphers the stream data that row index leaves in the input: the writer
// writes the row, and no other row's ciphering reads or rewrites its text.
bool workerCiphersData(const ParallelRows& rows, std::size_t index) {
  if (!rows.cipherData) return false;
  // A named row first: the pass may be rewriting it on the writer's thread.
  if (index >= rows.pass->named.size() || rows.pass->named[index] != 0) return false;
  const XrefTable& table = rows.pass->document.xref;
  const XrefEntry& row = table.entries[index];
  return row.streamPlace >= 0 && row.number > 0 && row.offset > 0 &&
         table.streamPlaces[std::size_t(row.streamPlace)].size <= kDataLimit;
}

// A short read is left for the writer, which copies that stream itself and meets it where one
// thread meets it.
void cipherDataOfRow(const ParallelRows& rows, RowWorker& worker, std::size_t index,
                     ChunkMade& made) {
  const XrefTable& table = rows.pass->document.xref;
  const bool failedBefore = worker.document.input.failed;
  Bytes ciphered;
  if (cipherLeftStreamData(worker.document, table, table.entries[index], worker.copyBuffer,
                           ciphered)) {
    made.data.emplace_back(index, std::move(ciphered));
  } else {
    worker.document.input.failed = failedBefore;
  }
}

// The texts of the rows of chunks that a worker ciphered and the writer has written.
// Rows from written on are not written yet.
void freeWrittenTexts(ParallelRows& rows, const std::vector<RowChunk>& chunks,
                      std::size_t written) {
  if (!rows.pass->document.releaseTextsAsWritten) return;
  std::vector<XrefEntry>& entries = rows.pass->document.xref.entries;
  for (const RowChunk& chunk : chunks) {
    const std::size_t last = std::min(chunk.last, written);
    for (std::size_t row = chunk.first; row < last; ++row) {
      if (workersFreeText(rows, row)) Bytes().swap(entries[row].bytes);
    }
  }
}

// What the worker made two windows before, texts and stream data: the writer has written both
// (the data is the window written before's, rows.spent).
void freeWritten(ParallelRows& rows, RowWorker& worker) {
  freeWrittenTexts(rows, worker.older, rows.writtenAtStart);
  for (const RowChunk& chunk : worker.older) {
    if (chunk.index < rows.spent.size()) rows.spent[chunk.index] = ChunkMade();
  }
  worker.older.clear();
}

// The texts of rows after the window that the pass ciphers (it settles the next window before
// that window's workers start): read back here, the pass finds them held. Only rows that no
// other thread reads or changes while the window runs: not ciphered alone, not named by a
// /Length (the pass may rewrite those at any time), and past what the pass may cipher for the
// rows the writer writes meanwhile (ParallelRows::ahead is set past it).
void holdTextsAhead(ParallelRows& rows, RowWorker& worker, std::size_t chunk) {
  XrefTable& table = rows.pass->document.xref;
  const auto [from, to] = rows.ahead;
  const std::size_t count = to - from;
  const std::size_t first = from + count * chunk / rows.aheadChunks;
  const std::size_t last = from + count * (chunk + 1) / rows.aheadChunks;
  for (std::size_t row = first; row < last; ++row) {
    if (rows.pass->alone[row] != 0 || rows.pass->named[row] != 0) continue;
    XrefEntry& entry = table.entries[row];
    if (!textIsLeft(table, entry) || table.leftTextSizes[row] > kBytesPerShare) continue;
    Bytes text;
    readLeftText(worker.document.input, table, entry, text);  // a short read fails the job
    table.leftTextSizes[row] = 0;
    entry.bytes.swap(text);
  }
}

// Where the pass may cipher up to while the writer writes the rows before through: the last
// row that names one of the rows not yet written, when that lies further.
std::size_t passReach(const ParallelRows& rows, std::size_t through) {
  std::size_t reach = std::max(rows.pass->next, through);
  const auto& readers = rows.pass->lastReaders;
  auto named =
      std::lower_bound(readers.begin(), readers.end(), rows.written,
                       [](const auto& reader, std::size_t row) { return reader.first < row; });
  for (; named != readers.end() && named->first < through; ++named) {
    reach = std::max(reach, std::size_t(named->second) + 1);
  }
  return reach;
}

// The rows after the window, as many as it holds, past the pass's reach, in chunks of about
// a chunk's rows.
void setRowsAhead(ParallelRows& rows, std::size_t windowStart, std::size_t at) {
  const std::size_t end = rows.pass->end;
  const std::size_t from = std::min(end, std::max(at, passReach(rows, windowStart)));
  const std::size_t to = std::min(end, at + (at - windowStart));
  rows.ahead = {from, std::max(from, to)};
  const std::size_t chunkRows =
      std::max<std::size_t>(rows.pass->document.parallel.rowsPerShare / kChunksPerShare, 1);
  rows.aheadChunks = (rows.ahead.second - from + chunkRows - 1) / chunkRows;
}

// The rows of one chunk of the running window. False when a row could get no IV.
bool cipherChunk(ParallelRows& rows, RowWorker& worker, std::size_t index) {
  const RowChunk chunk{rows.chunkStarts[index], rows.chunkStarts[index + 1], index};
  worker.claimed.push_back(chunk);
  XrefTable& table = rows.pass->document.xref;
  const std::vector<std::uint8_t>& alone = rows.pass->alone;
  ChunkMade& made = rows.chunkMade[index];
  for (std::size_t row = chunk.first; row < chunk.last; ++row) {
    if (alone[row] == 0) {
      if (workerCiphersData(rows, row)) cipherDataOfRow(rows, worker, row, made);
      continue;
    }
    if (!cipherRowAlone(worker.document, table, row, worker.scratch)) return false;
    // The text is written as it stands now: the check's record of it is made here.
    if (workersFreeText(rows, row)) {
      made.headers.emplace_back(row, objectRecord(0, table.entries[row].bytes));
    }
  }
  return true;
}

// A worker claims the window's chunks one after another until none is left, the rows to read
// back last.
void cipherShare(void* context, std::size_t index) {
  auto& rows = *static_cast<ParallelRows*>(context);
  RowWorker& worker = *rows.workers[index];
  freeWritten(rows, worker);
  const std::size_t chunks = rows.chunkStarts.size() - 1;
  const std::size_t total = chunks + rows.aheadChunks;
  for (;;) {
    // The chunks and the table were set before the threads started, and what the workers make
    // is read after the join: the counter only has to hand each chunk out once.
    const std::size_t chunk = rows.nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= total) return;
    if (chunk >= chunks) {
      holdTextsAhead(rows, worker, chunk - chunks);
    } else if (!cipherChunk(rows, worker, chunk)) {
      worker.ivFailed = true;
      return;
    }
  }
}

// Where a run of rows that starts at first ends: after rowsLimit rows or once the texts to
// read back and the stream data to cipher reach bytesLimit, and never past end.
std::size_t runEnd(const ParallelRows& rows, std::size_t first, std::size_t end,
                   std::size_t rowsLimit, std::size_t bytesLimit) {
  const XrefTable& table = rows.pass->document.xref;
  const std::size_t rowEnd = std::min(end, first + std::max<std::size_t>(rowsLimit, 1));
  std::size_t bytes = 0;
  std::size_t row = first;
  while (row < rowEnd && bytes < bytesLimit) {
    if (row < table.leftTextSizes.size()) bytes += table.leftTextSizes[row];
    bytes += table.entries[row].bytes.size();
    if (workerCiphersData(rows, row)) {
      bytes += std::size_t(table.streamPlaces[std::size_t(table.entries[row].streamPlace)].size);
    }
    ++row;
  }
  return std::max(row, first + 1);
}

// False when the pass, ciphering the window's rows ahead of the workers, could make no IV.
bool startWindow(ParallelRows& rows) {
  const std::size_t end = rows.pass->end;
  const std::size_t rowsPerShare = rows.pass->document.parallel.rowsPerShare;
  const std::size_t windowStart = rows.pending;
  // A share a worker, cut into chunks as the shares are cut.
  rows.chunkStarts.assign(1, windowStart);
  std::size_t at = windowStart;
  for (std::size_t share = 0; share < rows.workers.size() && at < end; ++share) {
    const std::size_t shareEnd = runEnd(rows, at, end, rowsPerShare, kBytesPerShare);
    while (at < shareEnd) {
      at = runEnd(rows, at, shareEnd, rowsPerShare / kChunksPerShare,
                  kBytesPerShare / kChunksPerShare);
      rows.chunkStarts.push_back(at);
    }
  }
  rows.chunkMade.clear();
  rows.chunkMade.resize(rows.chunkStarts.size() - 1);
  for (const auto& worker : rows.workers) {
    worker->older = std::move(worker->previous);
    worker->previous = std::move(worker->claimed);
    worker->claimed.clear();
  }
  // The streams' rows are ciphered first: that settles how their data is ciphered.
  if (rows.cipherData && !cipherRowsBefore(*rows.pass, at - 1)) return false;
  rows.pending = at;
  rows.writtenAtStart = rows.written;
  rows.aheadChunks = 0;
  if (rows.cipherData) setRowsAhead(rows, windowStart, at);
  rows.nextChunk.store(0, std::memory_order_relaxed);
  // Every worker starts, if only to free what it made two windows before.
  platform::startThreads(rows.group, 0, rows.workers.size(), cipherShare, &rows);
  rows.running = true;
  return true;
}

// Joins the running window; what the workers met is carried to the document, the stream data
// they ciphered to the writer.
bool finishWindow(ParallelRows& rows) {
  rows.running = false;
  platform::joinThreads(rows.group);
  rows.ready = rows.pending;
  // Written by now: the workers of the next window free it.
  rows.spent = std::move(rows.made);
  rows.made = std::move(rows.chunkMade);
  rows.chunkMade.clear();
  rows.dataChunk = 0;
  rows.dataAt = 0;
  rows.headerChunk = 0;
  rows.headerAt = 0;
  bool made = true;
  for (const auto& worker : rows.workers) {
    if (worker->document.input.failed) rows.pass->document.input.failed = true;
    made = made && !worker->ivFailed;
  }
  return made;
}

bool usesAesEncryption(const SecurityContext& security) {
  const auto aes = [](CipherMethod method) {
    return method == CipherMethod::aesV2 || method == CipherMethod::aesV3;
  };
  return security.direction == CipherDirection::encrypt &&
         (aes(security.stringMethod) || aes(security.streamMethod) ||
          aes(security.embeddedFileMethod));
}

// The scan of the pass's rows for /Length references, one contiguous share a thread.
struct ScanShares {
  ParallelRows* rows = nullptr;
  std::vector<LengthScan> scans;
  std::vector<std::size_t> starts;  // share k is rows [starts[k], starts[k + 1])
};

void scanShare(void* context, std::size_t index) {
  auto& shares = *static_cast<ScanShares*>(context);
  scanLengthKeys(*shares.rows->pass, shares.rows->workers[index]->document.input,
                 shares.starts[index], shares.starts[index + 1], shares.scans[index]);
}

// The workers scan the first shares, the writer's thread the last, through their own readers.
void scanInShares(ParallelRows& rows) {
  RowsCipheredAsWritten& pass = *rows.pass;
  const std::size_t workers = rows.workers.size();
  ScanShares shares;
  shares.rows = &rows;
  shares.scans.resize(workers + 1);
  for (std::size_t k = 0; k <= workers + 1; ++k) {
    shares.starts.push_back(pass.end * k / (workers + 1));
  }
  platform::startThreads(rows.group, 0, workers, scanShare, &shares);
  try {
    scanLengthKeys(pass, pass.document.input, shares.starts[workers], pass.end,
                   shares.scans[workers]);
  } catch (...) {
    // The threads read the shares: they end before the failure leaves.
    try {
      platform::joinThreads(rows.group);
    } catch (...) {
      // What this thread met is the failure reported.
    }
    throw;
  }
  platform::joinThreads(rows.group);
  for (const auto& worker : rows.workers) {
    if (worker->document.input.failed) pass.document.input.failed = true;
  }
  finishLengthScan(pass, shares.scans);
}

}  // namespace

ParallelRows::~ParallelRows() {
  if (running) {
    try {
      platform::joinThreads(group);
    } catch (...) {
      // The write has failed already (or is failing): what a worker threw changes nothing.
    }
  }
  for (const auto& worker : workers) {
    wipeIvSource(worker->ivs);
    // The last windows' texts, which no later window frees.
    if (pass != nullptr) {
      freeWrittenTexts(*this, worker->older, written);
      freeWrittenTexts(*this, worker->previous, written);
      freeWrittenTexts(*this, worker->claimed, written);
    }
  }
}

bool wantsParallelRows(const PdfDocument& document) {
  return document.parallel.threads > 1 && document.input.file != nullptr &&
         !document.path.empty() && document.rowsToCipher >= document.parallel.rowThreshold &&
         document.rowsToCipher > 1;
}

bool startParallelRows(ParallelRows& rows, RowsCipheredAsWritten& pass) {
  PdfDocument& document = pass.document;
  const auto refuse = [&] {
    pass.alone.clear();
    pass.named.clear();
    rows.workers.clear();
    scanAllLengthKeys(pass);
    return false;
  };
  // The IVs of every thread come from one key: it is drawn before any of them starts.
  if (usesAesEncryption(document.security) && !keyIvSource(pass.ivs)) return refuse();
  // The writer's own thread writes; the others cipher.
  const unsigned count = std::max(1u, document.parallel.threads - 1);
  for (unsigned k = 0; k < count; ++k) {
    auto worker = std::make_unique<RowWorker>();
    // The same file, read through a reader of its own (not another file put in its place since
    // the open), up to the size it had at the open: a file that shrank since reads short here
    // as it does for the writer.
    if (!openInput(worker->document.input, document.path.c_str()) ||
        !platform::sameFile(worker->document.input.file, document.input.file)) {
      return refuse();
    }
    worker->document.input.size = document.input.size;
    worker->document.security = document.security;
    worker->ivs = pass.ivs;
    worker->document.security.ivSource =
        document.security.ivSource != nullptr ? &worker->ivs : nullptr;
    rows.workers.push_back(std::move(worker));
  }
  rows.pass = &pass;
  scanInShares(rows);
  return true;
}

bool awaitRowsThrough(ParallelRows& rows, std::size_t index) {
  if (rows.pass == nullptr) return true;
  rows.written = std::max(rows.written, index);
  const std::size_t end = rows.pass->end;
  while (index >= rows.ready && rows.ready < end) {
    if (rows.running && !finishWindow(rows)) return false;
    if (rows.pending < end && !startWindow(rows)) return false;
  }
  return true;
}

namespace {

// The entry of row index in the list member of the chunks, from the place (chunk, entry) where
// the last look stopped, which moves on: rows are asked for in rising order.
template <class Value>
Value* madeFor(std::vector<ChunkMade>& made,
               std::vector<std::pair<std::size_t, Value>> ChunkMade::*member, std::size_t& chunk,
               std::size_t& at, std::size_t index) {
  for (; chunk < made.size(); ++chunk, at = 0) {
    auto& entries = made[chunk].*member;
    while (at < entries.size() && entries[at].first < index) ++at;
    if (at < entries.size()) return entries[at].first == index ? &entries[at].second : nullptr;
  }
  return nullptr;
}

}  // namespace

Bytes* cipheredDataOf(ParallelRows& rows, std::size_t index) {
  return madeFor(rows.made, &ChunkMade::data, rows.dataChunk, rows.dataAt, index);
}

const OutputRecord::Object* recordedHeaderOf(ParallelRows& rows, std::size_t index) {
  return madeFor(rows.made, &ChunkMade::headers, rows.headerChunk, rows.headerAt, index);
}

bool workersFreeText(const ParallelRows& rows, std::size_t index) {
  if (rows.pass == nullptr || index >= rows.pass->alone.size() || rows.pass->alone[index] == 0) {
    return false;
  }
  const XrefEntry& row = rows.pass->document.xref.entries[index];
  return row.number > 0 && row.offset > 0;
}

}  // namespace docseal
