// The store's backup copy, side by side with plain copies of the same files.
//
//   BM_PlainCopy/100000        std::filesystem::copy of the knowledge folder (no flush)
//   BM_PlainCopyFlushed/100000 the same, each file then flushed with fsync
//   BM_Backup/100000           StoreBackups::Take: the copy, each file and folder flushed, renamed
//   BM_BackupUnchanged/100000  TakeIfChanged on an unchanged store: the check that skips the copy
//
// The store holds one imported tree of 100,000 units. Wall-clock time, since the copies are
// I/O; the copy made by one iteration is removed outside the timing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>

#include "base/ErrorLog.h"
#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreBackups.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;

// The store's folder, removed when the benchmark program ends.
struct Scratch {
  std::string root;
  ~Scratch() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// One store of `units` units, made once.
const std::string& Store(int units) {
  static Scratch scratch;
  std::string& root = scratch.root;
  if (!root.empty()) return root;
  std::random_device rd;
  root = (fs::temp_directory_path() / ("quibrel-backup-bench-" + std::to_string(rd()))).string() + "/";
  fs::create_directories(root + "knowledge/trees");
  fs::create_directories(root + "knowledge/units");
  SetProgramFolder(root);
  KnowledgeTree tree;
  tree.name = u"bench";
  std::vector<KnowledgeUnit> list(static_cast<size_t>(units));
  for (int i = 0; i < units; ++i) {
    list[static_cast<size_t>(i)].name = u"Question number " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    list[static_cast<size_t>(i)].description = u"The answer material of a typical unit, a sentence or two long.";
  }
  const std::string file = root + "tree.knw";
  const std::string bytes = KnowledgeTreeFile::Encode(tree, list);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  (void)!::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  DBTeacher db(0, root, std::make_shared<TeachingFlags>());
  db.ImportTree(file);
  fs::remove(file);
  return root;
}

void Flush(const fs::path& folder) {
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    int fd = ::open(e.path().c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
  }
}

void PlainCopy(benchmark::State& state, bool flush) {
  const std::string& root = Store(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    fs::copy(root + "knowledge", root + "plain", fs::copy_options::recursive);
    if (flush) Flush(root + "plain");
    state.PauseTiming();
    fs::remove_all(root + "plain");
    state.ResumeTiming();
  }
}
void BM_PlainCopy(benchmark::State& state) { PlainCopy(state, false); }
void BM_PlainCopyFlushed(benchmark::State& state) { PlainCopy(state, true); }

void BM_Backup(benchmark::State& state) {
  const std::string& root = Store(static_cast<int>(state.range(0)));
  StoreBackups backups(root + "knowledge");
  std::time_t now = 1800000000;
  for (auto _ : state) {
    const std::string name = backups.Take(now++);
    state.PauseTiming();
    fs::remove_all(backups.backups_folder() + "/" + name);
    state.ResumeTiming();
  }
}

void BM_BackupUnchanged(benchmark::State& state) {
  const std::string& root = Store(static_cast<int>(state.range(0)));
  StoreBackups backups(root + "knowledge");
  const std::string name = backups.Take(1700000000);
  for (auto _ : state) benchmark::DoNotOptimize(backups.TakeIfChanged(1800000000));
  fs::remove_all(backups.backups_folder());
}

BENCHMARK(BM_PlainCopy)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopyFlushed)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Backup)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BackupUnchanged)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quibrel
