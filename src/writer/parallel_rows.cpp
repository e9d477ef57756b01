#include "writer/parallel_rows.h"

#include <algorithm>
#include <cstdint>

namespace docseal {
namespace {

// A worker's share of a window: the document's rowsPerShare at most, or texts of this many
// bytes.
constexpr std::size_t kBytesPerShare = std::size_t{1} << 20;

void cipherShare(void* context, std::size_t index) {
  auto& rows = *static_cast<ParallelRows*>(context);
  RowWorker& worker = *rows.workers[index];
  XrefTable& table = rows.pass->document.xref;
  const std::vector<std::uint8_t>& alone = rows.pass->alone;
  for (std::size_t row = worker.first; row < worker.last; ++row) {
    if (alone[row] == 0) continue;
    if (!cipherRowAlone(worker.document, table, row, worker.scratch)) {
      worker.ivFailed = true;
      return;
    }
  }
}

// Where a share that starts at first ends: after rowsPerShare rows or once the texts to read
// back reach kBytesPerShare, and never past end.
std::size_t shareEnd(const XrefTable& table, std::size_t first, std::size_t end,
                     std::size_t rowsPerShare) {
  const std::size_t rowEnd = std::min(end, first + std::max<std::size_t>(rowsPerShare, 1));
  std::size_t bytes = 0;
  std::size_t row = first;
  while (row < rowEnd && bytes < kBytesPerShare) {
    if (row < table.leftTextSizes.size()) bytes += table.leftTextSizes[row];
    bytes += table.entries[row].bytes.size();
    ++row;
  }
  return std::max(row, first + 1);
}

void startWindow(ParallelRows& rows) {
  const XrefTable& table = rows.pass->document.xref;
  const std::size_t end = rows.pass->end;
  std::size_t at = rows.pending;
  std::size_t used = 0;
  for (; used < rows.workers.size() && at < end; ++used) {
    RowWorker& worker = *rows.workers[used];
    worker.first = at;
    worker.last = shareEnd(table, at, end, rows.pass->document.parallel.rowsPerShare);
    at = worker.last;
  }
  rows.pending = at;
  platform::startThreads(rows.group, 0, used, cipherShare, &rows);
  rows.running = true;
}

// Joins the running window; what the workers met is carried to the document.
bool finishWindow(ParallelRows& rows) {
  rows.running = false;
  platform::joinThreads(rows.group);
  rows.ready = rows.pending;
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

}  // namespace

ParallelRows::~ParallelRows() {
  if (running) {
    try {
      platform::joinThreads(group);
    } catch (...) {
      // The write has failed already (or is failing): what a worker threw changes nothing.
    }
  }
  for (const auto& worker : workers) wipeIvSource(worker->ivs);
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
    rows.workers.clear();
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
  return true;
}

bool awaitRowsThrough(ParallelRows& rows, std::size_t index) {
  if (rows.pass == nullptr) return true;
  const std::size_t end = rows.pass->end;
  while (index >= rows.ready && rows.ready < end) {
    if (rows.running && !finishWindow(rows)) return false;
    if (rows.pending < end) startWindow(rows);
  }
  return true;
}

}  // namespace docseal
