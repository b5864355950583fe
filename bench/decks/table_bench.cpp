// Importing a table: reading a CSV file of N rows and writing its tree into a fresh store, the
// way the Knowledge Manager and `quibrel-store import` do.
//
//   BM_ImportTable/N   read + write; "per_row" is the wall-clock cost of one row, which must
//                      not grow with N; "peak_rss_mb" the process's peak resident memory so far
//                      (run one size alone with --benchmark_filter to read it for that size)
//   BM_ReadTable/N     the read alone

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "base/ErrorLog.h"
#include "decks/DeckStore.h"
#include "store/DBTeacher.h"

namespace quibrel {
namespace {

std::string TempRoot() {
  std::random_device rd;
  auto path = std::filesystem::temp_directory_path() / ("quibrel-bench-" + std::to_string(rd()));
  std::filesystem::create_directories(path / "knowledge/trees");
  std::filesystem::create_directories(path / "knowledge/units");
  return path.string() + "/";
}

// Rows like a vocabulary list: distinct questions, a sentence as the answer, some quoted.
std::string TableFile(const std::string& root, int rows) {
  const std::string path = root + "words" + std::to_string(rows) + ".csv";
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < rows; ++i) {
    out << "word " << i << ",";
    if (i % 10 == 0) out << "\"an answer, with a comma and \"\"quotes\"\"\"";
    else out << "The answer material of a typical unit, a sentence or two long";
    out << "," << i % 4 << "\n";
  }
  return path;
}

double PeakRssMb() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ImportTable(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string root = TempRoot();
  SetProgramFolder(root);
  const std::string file = TableFile(root, rows);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(root + "knowledge");
    std::filesystem::create_directories(root + "knowledge/trees");
    std::filesystem::create_directories(root + "knowledge/units");
    auto db = std::make_unique<DBTeacher>(0, root, std::make_shared<TeachingFlags>());
    state.ResumeTiming();
    const std::optional<decks::DeckImport> deck = decks::ReadDeckOrThrow(file);
    benchmark::DoNotOptimize(decks::WriteDeck(*db, *deck));
  }
  state.counters["per_row"] = benchmark::Counter(static_cast<double>(state.iterations() * rows),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_mb"] = PeakRssMb();
  std::filesystem::remove_all(root);
}

void BM_ReadTable(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string root = TempRoot();
  SetProgramFolder(root);
  const std::string file = TableFile(root, rows);
  for (auto _ : state) benchmark::DoNotOptimize(decks::ReadDeckOrThrow(file));
  state.counters["per_row"] = benchmark::Counter(static_cast<double>(state.iterations() * rows),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::filesystem::remove_all(root);
}

// Wall-clock time: the per-row figure then includes the file writes, not only the CPU.
BENCHMARK(BM_ImportTable)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadTable)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quibrel
