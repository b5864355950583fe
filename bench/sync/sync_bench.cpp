// A merge of another computer's 10,000 changes (a tree, 4,999 new units and 5,000 answers) into
// an empty store on disk: reading and checking the journal, the replay and the one write of
// the store. The target is under one second. Beside it, a new computer starting from a snapshot
// of those changes, whose journal dropped them: reading and checking the snapshot instead of
// replaying the events.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "sync/Journal.h"
#include "sync/JournalFormat.h"
#include "sync/Snapshot.h"
#include "sync/StoreReplica.h"
#include "sync/SyncEngine.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

constexpr int64_t kNow = int64_t{1'800'000'000} * 1000;
constexpr uint64_t kOther = 0xfeed;

std::string ForeignJournal(uint32_t changes) {
  std::string bytes = EncodeJournalStart({kOther, u"laptop"});
  uint32_t seq = 0;
  auto next = [&](EventKind kind) {
    Event e;
    e.kind = kind;
    e.device = kOther;
    e.seq = ++seq;
    e.hlc = static_cast<uint64_t>(kNow - 100000 + seq) << journal_format::kHlcCounterBits;
    e.target = e.id();
    return e;
  };
  Event tree = next(EventKind::kTreeCreate);
  tree.text = u"vocabulary";
  tree.number = 3;
  bytes += EncodeEventRecord(tree);
  const uint32_t units = (changes - 1) / 2 + ((changes - 1) % 2);
  for (uint32_t i = 0; i < units; ++i) {
    Event u = next(EventKind::kUnitCreate);
    u.other = tree.id();
    u.text = u"word " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    u.text2 = u"meaning of the word, a line of text";
    u.number = 3;
    bytes += EncodeEventRecord(u);
  }
  while (seq < changes) {
    Event a = next(EventKind::kAnswer);
    a.target = {kOther, 2 + (seq % units)};
    a.field = seq % 3 != 0;
    bytes += EncodeEventRecord(a);
  }
  return bytes;
}

// The sync folder's files: the journal whole, or (from_snapshot) a snapshot of its events and
// the journal without them.
std::map<std::string, std::string> ForeignFolder(uint32_t changes, bool from_snapshot) {
  const std::string journal = ForeignJournal(changes);
  if (!from_snapshot) return {{JournalFileName(kOther), journal}};
  const JournalContent content = DecodeJournal(journal, kNow);
  std::vector<const Event*> events;
  for (const Event& e : content.events) events.push_back(&e);
  Snapshot snapshot;
  snapshot.device = kOther;
  snapshot.cut = content.events.back().hlc;
  snapshot.frontier[kOther] = changes;
  snapshot.model = SyncModel::Replay(std::move(events));
  std::string why;
  return {{JournalFileName(kOther), EncodeJournalStart({kOther, u"laptop", changes + 1})},
          {SnapshotFileName(kOther), EncodeSnapshot(snapshot, &why)}};
}

void Merge(benchmark::State& state, bool from_snapshot) {
  const uint32_t changes = static_cast<uint32_t>(state.range(0));
  const std::map<std::string, std::string> files = ForeignFolder(changes, from_snapshot);
  for (auto _ : state) {
    testing::TempFolder temp;
    const std::string program = temp.str() + "program/";
    std::filesystem::create_directories(program + "knowledge/trees");
    std::filesystem::create_directories(program + "knowledge/units");
    for (const auto& [name, bytes] : files) temp.Write("sync/" + name, bytes);
    KnowledgeStore store(program);
    StoreReplica replica(store, program);
    SyncEngine::Options options;
    options.state_folder = program;
    options.sync_folder = temp.str() + "sync";
    options.now_ms = [] { return kNow; };
    SyncEngine engine(StoreEnv::Posix(), replica, options);
    const auto start = std::chrono::steady_clock::now();
    const SyncReport report = engine.Sync();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (report.received != changes || !report.problems.empty()) state.SkipWithError("the merge did not take it all");
  }
  state.SetItemsProcessed(state.iterations() * changes);
}

void BM_MergeForeignChanges(benchmark::State& state) { Merge(state, false); }
void BM_StartFromSnapshot(benchmark::State& state) { Merge(state, true); }
BENCHMARK(BM_MergeForeignChanges)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartFromSnapshot)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quibrel
