// Store costs, side by side with the plain reads they are measured against.
//
//   BM_SelectTree/100000   loading a tree of 100,000 units (SelectTree)
//   BM_PlainRead/100000    reading the same store files whole with read(2)
//   BM_Import/N            importing a ".knw" file of N units; the "per_unit" counter is the
//                          wall-clock cost of one unit, which must not grow with N
//   BM_ImportIntoFull/N    importing N units into a store that already holds 100,000: what the
//                          lock, the check before the first write and the intent record cost
//                          where the store is big and the import small
//   BM_ExportTree/100000   writing that tree back to a ".knw" file
//   BM_CheckKnowledge/100000  checking both stores of that folder
//
// scripts/bench-store.sh times the same through the real quibrel-store, beside a plain copy.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "base/ErrorLog.h"
#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreCheck.h"

namespace quibrel {
namespace {

std::string TempRoot() {
  std::random_device rd;
  auto path = std::filesystem::temp_directory_path() / ("quibrel-bench-" + std::to_string(rd()));
  std::filesystem::create_directories(path / "knowledge/trees");
  std::filesystem::create_directories(path / "knowledge/units");
  return path.string() + "/";
}

std::string TreeFile(const std::string& root, int units) {
  KnowledgeTree tree;
  tree.name = u"bench";
  std::vector<KnowledgeUnit> list(static_cast<size_t>(units));
  for (int i = 0; i < units; ++i) {
    list[static_cast<size_t>(i)].name = u"Question number " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    list[static_cast<size_t>(i)].description = u"The answer material of a typical unit, a sentence or two long.";
    list[static_cast<size_t>(i)].remaining = i % 4;
  }
  const std::string path = root + "tree" + std::to_string(units) + ".knw";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string bytes = KnowledgeTreeFile::Encode(tree, list);
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  return path;
}

// One store holding one tree of n units, made once per size.
struct Loaded {
  std::string root;
  int32_t tree_id;
};
const Loaded& StoreWith(int units) {
  static std::map<int, Loaded> made;
  auto it = made.find(units);
  if (it != made.end()) return it->second;
  Loaded l{TempRoot(), 0};
  SetProgramFolder(l.root);
  DBTeacher db(0, l.root, std::make_shared<TeachingFlags>());
  l.tree_id = db.ImportTree(TreeFile(l.root, units));
  return made.emplace(units, l).first->second;
}

void BM_SelectTree(benchmark::State& state) {
  const Loaded& l = StoreWith(static_cast<int>(state.range(0)));
  DBTeacher db(0, l.root, std::make_shared<TeachingFlags>());
  for (auto _ : state) {
    db.SelectTree(l.tree_id);
    benchmark::DoNotOptimize(db.unit_list().Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainRead(benchmark::State& state) {
  const Loaded& l = StoreWith(static_cast<int>(state.range(0)));
  const char* files[] = {"knowledge/trees/fs", "knowledge/trees/xidbata", "knowledge/units/fs",
                         "knowledge/units/xidbata"};
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    size_t total = 0;
    for (const char* f : files) {
      int fd = ::open((l.root + f).c_str(), O_RDONLY);
      for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<size_t>(n);
      ::close(fd);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Import(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  const std::string root = TempRoot();
  SetProgramFolder(root);
  const std::string file = TreeFile(root, units);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(root + "knowledge");
    std::filesystem::create_directories(root + "knowledge/trees");
    std::filesystem::create_directories(root + "knowledge/units");
    auto db = std::make_unique<DBTeacher>(0, root, std::make_shared<TeachingFlags>());
    state.ResumeTiming();
    benchmark::DoNotOptimize(db->ImportTree(file));
  }
  state.counters["per_unit"] = benchmark::Counter(static_cast<double>(state.iterations() * units),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::filesystem::remove_all(root);
}

void BM_ImportIntoFull(benchmark::State& state) {
  const int units = static_cast<int>(state.range(0));
  const Loaded& l = StoreWith(100000);
  const std::string file = TreeFile(l.root, units);
  for (auto _ : state) {
    DBTeacher db(0, l.root, std::make_shared<TeachingFlags>());
    benchmark::DoNotOptimize(db.ImportTree(file));
  }
}

void BM_ExportTree(benchmark::State& state) {
  const Loaded& l = StoreWith(static_cast<int>(state.range(0)));
  DBTeacher db(0, l.root, std::make_shared<TeachingFlags>());
  const uint32_t position = db.tree_list().IndexOf(l.tree_id);
  for (auto _ : state) db.ExportTree(position, l.root + "export.knw");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CheckKnowledge(benchmark::State& state) {
  const Loaded& l = StoreWith(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CheckKnowledge(l.root).size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_SelectTree)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Arg(100000)->Unit(benchmark::kMillisecond);
// Wall-clock time: the per-unit figure then includes the file writes, not only the CPU.
BENCHMARK(BM_Import)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportIntoFull)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ExportTree)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckKnowledge)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quibrel
