#include "writer/parallel_rows.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "writer/stream_copy.h"

namespace docseal {
namespace {

// A worker's share of a window: the document's rowsPerShare at most, or texts of this many
// bytes.
constexpr std::size_t kBytesPerShare = std::size_t{1} << 20;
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
void cipherDataOfRow(const ParallelRows& rows, RowWorker& worker, std::size_t index) {
  const XrefTable& table = rows.pass->document.xref;
  const bool failedBefore = worker.document.input.failed;
  Bytes ciphered;
  if (cipherLeftStreamData(worker.document, table, table.entries[index], worker.copyBuffer,
                           ciphered)) {
    worker.data.emplace_back(index, std::move(ciphered));
  } else {
    worker.document.input.failed = failedBefore;
  }
}

// The texts of the rows of range that a worker ciphered and the writer has written.
// Rows from written on are not written yet.
void freeWrittenTexts(ParallelRows& rows, std::pair<std::size_t, std::size_t> range,
                      std::size_t written) {
  if (!rows.pass->document.releaseTextsAsWritten) return;
  std::vector<XrefEntry>& entries = rows.pass->document.xref.entries;
  const std::size_t last = std::min(range.second, written);
  for (std::size_t row = range.first; row < last; ++row) {
    if (workersFreeText(rows, row)) Bytes().swap(entries[row].bytes);
  }
}

// What worker index made two windows before, and its slice of the stream data of the window
// written before: the writer has written both.
void freeWritten(ParallelRows& rows, RowWorker& worker, std::size_t index) {
  freeWrittenTexts(rows, worker.older, rows.writtenAtStart);
  worker.older = {0, 0};
  const std::size_t count = rows.spent.size();
  for (std::size_t k = count * index / rows.used; k < count * (index + 1) / rows.used; ++k) {
    Bytes().swap(rows.spent[k].second);
  }
}

// The texts of rows after the window that the pass ciphers (it settles the next window before
// that window's workers start): read back here, the pass finds them held. Only rows that no
// other thread reads or changes while the window runs: not ciphered alone, not named by a
// /Length (the pass may rewrite those at any time), and past what the pass may cipher for the
// rows the writer writes meanwhile (ParallelRows::ahead is set past it).
void holdTextsAhead(ParallelRows& rows, RowWorker& worker) {
  XrefTable& table = rows.pass->document.xref;
  for (std::size_t row = worker.ahead.first; row < worker.ahead.second; ++row) {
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

// The rows after the window, as many as it holds, past the pass's reach, in one slice a worker.
void setRowsAhead(ParallelRows& rows, std::size_t windowStart, std::size_t at) {
  const std::size_t end = rows.pass->end;
  const std::size_t from = std::min(end, std::max(at, passReach(rows, windowStart)));
  const std::size_t to = std::min(end, at + (at - windowStart));
  const std::size_t count = to > from ? to - from : 0;
  for (std::size_t k = 0; k < rows.used; ++k) {
    rows.workers[k]->ahead = {from + count * k / rows.used, from + count * (k + 1) / rows.used};
  }
}

void cipherShare(void* context, std::size_t index) {
  auto& rows = *static_cast<ParallelRows*>(context);
  RowWorker& worker = *rows.workers[index];
  freeWritten(rows, worker, index);
  XrefTable& table = rows.pass->document.xref;
  const std::vector<std::uint8_t>& alone = rows.pass->alone;
  for (std::size_t row = worker.first; row < worker.last; ++row) {
    if (alone[row] == 0) {
      if (workerCiphersData(rows, row)) cipherDataOfRow(rows, worker, row);
      continue;
    }
    if (!cipherRowAlone(worker.document, table, row, worker.scratch)) {
      worker.ivFailed = true;
      return;
    }
  }
  holdTextsAhead(rows, worker);
}

// Where a share that starts at first ends: after rowsPerShare rows or once the texts to read
// back and the stream data to cipher reach kBytesPerShare, and never past end.
std::size_t shareEnd(const ParallelRows& rows, std::size_t first, std::size_t end) {
  const XrefTable& table = rows.pass->document.xref;
  const std::size_t rowsPerShare = rows.pass->document.parallel.rowsPerShare;
  const std::size_t rowEnd = std::min(end, first + std::max<std::size_t>(rowsPerShare, 1));
  std::size_t bytes = 0;
  std::size_t row = first;
  while (row < rowEnd && bytes < kBytesPerShare) {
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
  std::size_t at = rows.pending;
  std::size_t used = 0;
  for (; used < rows.workers.size() && at < end; ++used) {
    RowWorker& worker = *rows.workers[used];
    worker.older = worker.previous;
    worker.previous = {worker.first, worker.last};
    worker.first = at;
    worker.last = shareEnd(rows, at, end);
    worker.data.clear();
    at = worker.last;
  }
  // The streams' rows are ciphered first: that settles how their data is ciphered.
  if (rows.cipherData && !cipherRowsBefore(*rows.pass, at - 1)) return false;
  const std::size_t windowStart = rows.pending;
  rows.pending = at;
  rows.used = used;
  rows.writtenAtStart = rows.written;
  if (rows.cipherData) setRowsAhead(rows, windowStart, at);
  platform::startThreads(rows.group, 0, used, cipherShare, &rows);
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
  rows.spent = std::move(rows.data);
  rows.data.clear();
  rows.dataAt = 0;
  bool made = true;
  for (const auto& worker : rows.workers) {
    if (worker->document.input.failed) rows.pass->document.input.failed = true;
    made = made && !worker->ivFailed;
    for (auto& ciphered : worker->data) rows.data.push_back(std::move(ciphered));
    worker->data.clear();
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
      freeWrittenTexts(*this, {worker->first, worker->last}, written);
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

Bytes* cipheredDataOf(ParallelRows& rows, std::size_t index) {
  while (rows.dataAt < rows.data.size() && rows.data[rows.dataAt].first < index) ++rows.dataAt;
  if (rows.dataAt < rows.data.size() && rows.data[rows.dataAt].first == index) {
    return &rows.data[rows.dataAt].second;
  }
  return nullptr;
}

bool workersFreeText(const ParallelRows& rows, std::size_t index) {
  if (rows.pass == nullptr || index >= rows.pass->alone.size() || rows.pass->alone[index] == 0) {
    return false;
  }
  const XrefEntry& row = rows.pass->document.xref.entries[index];
  return row.number > 0 && row.offset > 0;
}

}  // namespace docseal
