// The trainer's start on a store of 100,000 units: opening the knowledge database as the
// trainer does, with its check for damage.
//
//   BM_StartUnstamped/100000  a store no sound check or write has stamped yet (or one changed
//                             since): read whole before it opens, as every start did before
//                             stamps were kept
//   BM_StartStamped/100000    the same store as the last sound start or write left it
//
// Each start opens the store afresh (the lists of trees included) and closes it again.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "app/StoreStartup.h"
#include "app/Texts.h"
#include "base/ErrorLog.h"
#include "store/DBTeacher.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreLock.h"
#include "teaching/TeachingFlags.h"

namespace quibrel {
namespace {

// No box may come up at a sound store's start.
class NoBoxes : public app::MessageBoxes {
 public:
  app::BoxAnswer Show(const std::string&, const std::string& text, app::BoxButtons, app::BoxIcon) override {
    std::fprintf(stderr, "unexpected box: %s\n", text.c_str());
    std::abort();
  }
};

// A program folder whose store holds one tree of `units` units, made once per size.
struct Folders {
  std::map<int, std::string> made;
  ~Folders() {
    std::error_code ignored;
    for (const auto& [units, root] : made) std::filesystem::remove_all(root, ignored);
  }
};

const std::string& Folder(int units) {
  static Folders folders;
  std::map<int, std::string>& made = folders.made;
  std::string& root = made[units];
  if (!root.empty()) return root;
  std::random_device rd;
  const auto path = std::filesystem::temp_directory_path() / ("quibrel-bench-start-" + std::to_string(rd()));
  std::filesystem::create_directories(path / "knowledge/trees");
  std::filesystem::create_directories(path / "knowledge/units");
  root = path.string() + "/";
  SetProgramFolder(root);
  KnowledgeTreeFile file;
  file.tree.name = u"bench";
  file.units.resize(static_cast<size_t>(units));
  for (int i = 0; i < units; ++i) {
    file.units[static_cast<size_t>(i)].name = u"Question number " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    file.units[static_cast<size_t>(i)].description = u"The answer material of a typical unit, a sentence or two long.";
    file.units[static_cast<size_t>(i)].remaining = i % 4;
  }
  DBTeacher(0, root, std::make_shared<TeachingFlags>()).ImportParsedTree(file);
  return root;
}

void Start(benchmark::State& state, bool stamped) {
  const std::string& root = Folder(static_cast<int>(state.range(0)));
  NoBoxes boxes;
  const app::Texts texts;
  const auto flags = std::make_shared<TeachingFlags>();
  for (auto _ : state) {
    if (!stamped) {
      state.PauseTiming();
      StoreLock lock(root + "knowledge");
      lock.Acquire(StoreLock::Kind::kExclusive, -1);
      lock.SetStamp("");
      state.ResumeTiming();
    }
    auto database = app::OpenKnowledgeDatabase(root, 30, flags, boxes, texts, 1800000000);
    benchmark::DoNotOptimize(database.get());
  }
}

void BM_StartUnstamped(benchmark::State& state) { Start(state, false); }
void BM_StartStamped(benchmark::State& state) { Start(state, true); }
BENCHMARK(BM_StartUnstamped)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartStamped)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quibrel
