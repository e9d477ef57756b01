// Opening a document against reading its bytes: the reader should run close to the speed of
// the file itself. Inputs are the files listed in <dir>/inputs.tsv (made by the shared
// make_inputs.sh); the folder is DOCSEAL_BENCH_DIR, /tmp/docseal-bench by default.
//
//   open_bench                      both measures for every input
//   open_bench --open-once <path>   one open and nothing else, for /usr/bin/time -v (peak RSS)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/open_document.h"

namespace {

std::string benchDir() {
  const char* dir = std::getenv("DOCSEAL_BENCH_DIR");
  return dir != nullptr ? dir : "/tmp/docseal-bench";
}

std::vector<std::string> listInputs() {
  std::ifstream list(benchDir() + "/inputs.tsv");
  std::vector<std::string> names;
  std::string line;
  std::getline(list, line);  // header
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string name;
    if (fields >> name) names.push_back(name);
  }
  return names;
}

// What `cat file > /dev/null` does: large reads, nothing kept.
void readWhole(benchmark::State& state, const std::string& path) {
  std::vector<char> block(1 << 20);
  std::int64_t total = 0;
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      state.SkipWithError("cannot open input");
      return;
    }
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file)) > 0) total += got;
    std::fclose(file);
  }
  state.SetBytesProcessed(total);
}

// The open alone; releasing the document (freeing every row) is timed apart, in release/.
void openWhole(benchmark::State& state, const std::string& path) {
  std::int64_t total = 0;
  for (auto _ : state) {
    auto document = std::make_unique<docseal::PdfDocument>();
    if (docseal::openDocument(*document, path.c_str()) != 1) {
      state.SkipWithError("open failed");
      return;
    }
    total += document->input.size;
    benchmark::DoNotOptimize(document->xref.entries.data());
    state.PauseTiming();
    document.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(total);
}

void releaseWhole(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    state.PauseTiming();
    auto document = std::make_unique<docseal::PdfDocument>();
    docseal::openDocument(*document, path.c_str());
    state.ResumeTiming();
    document.reset();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--open-once") == 0) {
    docseal::PdfDocument document;
    const int opened = docseal::openDocument(document, argv[2]);
    std::printf("open %d rows %zu\n", opened, document.xref.entries.size());
    return opened == 1 ? 0 : 1;
  }
  const auto inputs = listInputs();
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs in %s/inputs.tsv; run make_inputs.sh first\n",
                 benchDir().c_str());
    return 1;
  }
  for (const auto& name : inputs) {
    const std::string path = benchDir() + "/" + name;
    benchmark::RegisterBenchmark(("read/" + name).c_str(), readWhole, path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("open/" + name).c_str(), openWhole, path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("release/" + name).c_str(), releaseWhole, path)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
