// Several computers edit, answer and remove at random while their journals travel late, cut
// off, twice or as conflict copies, and merges get killed; journals outgrow a small compaction
// size, so snapshots are written, started from and old journal parts dropped along the way, and
// a computer joins late from them. After each round every computer must hold the same trees,
// units and counts, with every answer counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/AnswerRules.h"
#include "sync/Journal.h"
#include "sync/Snapshot.h"
#include "sync/SyncEngine.h"
#include "tests/sync/MemoryEnv.h"

namespace quibrel {
namespace {

using testing::MemoryEnv;

// An in-memory store: user actions change `now` directly, as the trainer writes its store.
class FakeRecords : public LocalRecords {
 public:
  LocalSnapshot now;
  int32_t next_tree = 1, next_unit = 1;
  int backups = 0;

  LocalSnapshot Read() override { return now; }
  std::vector<int32_t> Apply(const MergeWrite& write) override {
    LocalSnapshot s = now;
    std::vector<int32_t> ids, unit_ids;
    std::vector<int32_t> tree_ids;
    for (const auto& t : write.trees) {
      if (t.tree.id == 0) {
        LocalTree made = t.tree;
        made.id = next_tree++;
        made.unit_ids.clear();
        s.trees.push_back(made);
        ids.push_back(made.id);
      }
      tree_ids.push_back(t.tree.id ? t.tree.id : s.trees.back().id);
    }
    for (size_t i = 0; i < write.trees.size(); ++i) {
      LocalTree& tree = *Tree(s, tree_ids[i]);
      const LocalTree& want = write.trees[i].tree;
      tree.name = want.name;
      tree.description = want.description;
      tree.default_count = want.default_count;
      tree.repeat_percent = want.repeat_percent;
      tree.unit_ids.clear();
      for (LocalUnit u : write.trees[i].units) {
        u.tree_id = tree.id;
        if (u.id == 0) {
          u.id = next_unit++;
          unit_ids.push_back(u.id);
          s.units.push_back(u);
        } else {
          *Unit(s, u.id) = u;
        }
        tree.unit_ids.push_back(u.id);
      }
    }
    for (int32_t id : write.removed_units) s.units.erase(Unit(s, id));
    for (int32_t id : write.removed_trees) s.trees.erase(Tree(s, id));
    now = std::move(s);
    ids.insert(ids.end(), unit_ids.begin(), unit_ids.end());
    return ids;
  }
  void Backup() override { ++backups; }

  static std::vector<LocalTree>::iterator Tree(LocalSnapshot& s, int32_t id) {
    auto it = std::find_if(s.trees.begin(), s.trees.end(), [&](const LocalTree& t) { return t.id == id; });
    if (it == s.trees.end()) throw std::logic_error("no tree " + std::to_string(id));
    return it;
  }
  static std::vector<LocalUnit>::iterator Unit(LocalSnapshot& s, int32_t id) {
    auto it = std::find_if(s.units.begin(), s.units.end(), [&](const LocalUnit& u) { return u.id == id; });
    if (it == s.units.end()) throw std::logic_error("no unit " + std::to_string(id));
    return it;
  }

  // The store as text, independent of local ids: trees in name order, units in list order.
  std::string Dump() const {
    std::vector<std::string> trees;
    for (const LocalTree& t : now.trees) {
      std::string d = Narrow(t.name) + "|" + Narrow(t.description) + "|" + std::to_string(t.default_count) + "|" +
                      std::to_string(t.repeat_percent) + ":";
      for (int32_t id : t.unit_ids) {
        const LocalUnit& u = *std::find_if(now.units.begin(), now.units.end(),
                                           [&](const LocalUnit& x) { return x.id == id; });
        d += " [" + Narrow(u.name) + "|" + Narrow(u.description) + "|" + std::to_string(u.remaining) + "]";
      }
      trees.push_back(d);
    }
    std::sort(trees.begin(), trees.end());
    std::string out;
    for (const std::string& t : trees) out += t + "\n";
    return out + std::to_string(now.units.size()) + " units\n";
  }
  static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
};

struct Computer {
  std::string root;
  FakeRecords records;
  std::unique_ptr<SyncEngine> engine;
  bool online = true;
  int kill_at = 0;  // 0 none, 1 before the store's write, 2 after it
};

class Simulation {
 public:
  Simulation(uint32_t seed, int computers) : random_(seed) {
    for (int i = 0; i < computers; ++i) Join();
  }

  // A new computer with an empty store and an empty sync folder, which its sync engine fills.
  void Join() {
    auto c = std::make_unique<Computer>();
    c->root = "c" + std::to_string(computers_.size());
    env_.MakeFolder(c->root);
    env_.MakeFolder(c->root + "/sync");
    env_.MakeFolder(c->root + "/state");
    computers_.push_back(std::move(c));
    Start(*computers_.back(), static_cast<uint64_t>(computers_.size()));
  }

  void Start(Computer& c, uint64_t device = 0) {
    SyncEngine::Options o;
    o.state_folder = c.root + "/state";
    o.sync_folder = c.root + "/sync";
    o.device_name = u"computer";
    o.now_ms = [this] { return clock_ms_; };
    o.new_device = device;
    // A few rounds of traffic: compaction happens in most runs.
    o.compact_at_bytes = 1500;
    Computer* self = &c;
    o.kill_point = [self](const char* point) {
      if ((self->kill_at == 1 && std::string(point) == "before-write") ||
          (self->kill_at == 2 && std::string(point) == "after-write"))
        throw std::runtime_error("killed");
    };
    c.engine = std::make_unique<SyncEngine>(env_, c.records, std::move(o));
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int percent) { return Pick(100) < percent; }
  std::u16string Text(const char* prefix) {
    std::string s = prefix + std::to_string(Pick(1000));
    return std::u16string(s.begin(), s.end());
  }

  // One user action on computer c.
  void Act(Computer& c) {
    LocalSnapshot& s = c.records.now;
    const int what = Pick(10);
    if (s.trees.empty() || what == 0) {
      LocalTree t;
      t.id = c.records.next_tree++;
      t.name = Text("tree");
      t.default_count = 1 + Pick(4);
      s.trees.push_back(t);
      return;
    }
    LocalTree& tree = s.trees[static_cast<size_t>(Pick(static_cast<int>(s.trees.size())))];
    if (what <= 2 || tree.unit_ids.empty()) {
      LocalUnit u;
      u.id = c.records.next_unit++;
      u.tree_id = tree.id;
      u.name = Text("unit");
      u.remaining = tree.default_count;
      s.units.push_back(u);
      tree.unit_ids.push_back(u.id);
      return;
    }
    const int32_t unit_id = tree.unit_ids[static_cast<size_t>(Pick(static_cast<int>(tree.unit_ids.size())))];
    LocalUnit& unit = *FakeRecords::Unit(s, unit_id);
    switch (what) {
      case 3:
      case 4:
      case 5: {  // an answer, recorded as the trainer records it
        const bool right = Chance(60);
        unit.remaining = right ? answer_rules::AfterRight(unit.remaining) : answer_rules::AfterWrong(unit.remaining);
        if (c.engine->RecordAnswer(unit_id, right)) answers_ += 1;
        return;
      }
      case 6:
        (Chance(50) ? unit.name : unit.description) = Text("edit");
        return;
      case 7: {  // a move to another tree
        LocalTree& to = s.trees[static_cast<size_t>(Pick(static_cast<int>(s.trees.size())))];
        if (to.id == tree.id) return;
        tree.unit_ids.erase(std::find(tree.unit_ids.begin(), tree.unit_ids.end(), unit_id));
        to.unit_ids.push_back(unit_id);
        unit.tree_id = to.id;
        return;
      }
      case 8:
        tree.unit_ids.erase(std::find(tree.unit_ids.begin(), tree.unit_ids.end(), unit_id));
        s.units.erase(FakeRecords::Unit(s, unit_id));
        return;
      default:
        if (Chance(30)) {  // the whole tree goes
          for (int32_t id : tree.unit_ids) s.units.erase(FakeRecords::Unit(s, id));
          s.trees.erase(FakeRecords::Tree(s, tree.id));
        } else {
          tree.name = Text("renamed");
        }
    }
  }

  // Journals from one computer's folder to another's: whole, cut off, stale or as a conflict copy.
  // Snapshots and progress files are replaced whole, so they arrive whole or not yet.
  void Deliver(Computer& from, Computer& to, bool whole) {
    for (const std::string& name : {SnapshotFileName(from.engine->device()), ProgressFileName(from.engine->device())}) {
      const std::string bytes = env_.Bytes(from.root + "/sync/" + name);
      if (!bytes.empty() && (whole || Chance(60))) env_.Put(to.root + "/sync/" + name, bytes);
    }
    const std::string name = JournalFileName(from.engine->device());
    const std::string bytes = env_.Bytes(from.root + "/sync/" + name);
    if (bytes.empty()) return;
    if (whole) {
      env_.Put(to.root + "/sync/" + name, bytes);
      return;
    }
    switch (Pick(4)) {
      case 0:
        return;  // not yet
      case 1:
        env_.Put(to.root + "/sync/" + name, bytes.substr(0, static_cast<size_t>(Pick(static_cast<int>(bytes.size())))));
        return;
      case 2:
        env_.Put(to.root + "/sync/" + name.substr(0, 16) + ".sync-conflict-20261216-120000-ABC.journal", bytes);
        return;
      default:
        env_.Put(to.root + "/sync/" + name, bytes);
    }
  }

  void SyncOne(Computer& c, bool may_kill) {
    c.kill_at = may_kill && Chance(10) ? 1 + Pick(2) : 0;
    try {
      c.engine->Sync();
    } catch (const std::runtime_error&) {
      c.kill_at = 0;
      Start(c);  // the program starts again from its files
    }
    c.kill_at = 0;
  }

  // A round: actions and partial traffic, then everyone online and in step.
  void Round() {
    for (auto& c : computers_) c->online = Chance(75);
    for (int step = 0; step < 6; ++step) {
      clock_ms_ += 1 + Pick(3000);
      Computer& c = *computers_[static_cast<size_t>(Pick(static_cast<int>(computers_.size())))];
      for (int n = Pick(4); n > 0; --n) Act(c);
      SyncOne(c, true);
      for (auto& from : computers_)
        for (auto& to : computers_)
          if (from != to && from->online && to->online) Deliver(*from, *to, false);
      for (auto& other : computers_)
        if (other->online && Chance(50)) SyncOne(*other, true);
    }
    // Back online: two passes carry every change to everyone.
    for (int pass = 0; pass < 3; ++pass) {
      clock_ms_ += 10;
      for (auto& c : computers_) SyncOne(*c, false);
      for (auto& from : computers_)
        for (auto& to : computers_)
          if (from != to) Deliver(*from, *to, true);
    }
    for (auto& c : computers_) SyncOne(*c, false);
  }

  // The first seq of computer c's own journal: above 1 once it dropped events a snapshot holds.
  uint32_t FirstSeq(const Computer& c) const {
    return DecodeJournal(env_.Bytes(c.root + "/sync/" + JournalFileName(c.engine->device())), clock_ms_)
        .header.first_seq;
  }

  std::vector<std::unique_ptr<Computer>> computers_;
  uint64_t answers_ = 0;

 private:
  std::mt19937 random_;
  MemoryEnv env_;
  int64_t clock_ms_ = int64_t{1'800'000'000} * 1000;
};

// QUIBREL_SYNC_SEEDS runs fewer (or more) seeds: the sanitizer builds run a tenth, which keeps
// their stage minutes shorter and still walks every kind of round.
uint32_t Seeds() {
  const char* text = std::getenv("QUIBREL_SYNC_SEEDS");
  const long seeds = text ? std::strtol(text, nullptr, 10) : 250;
  return seeds > 0 ? static_cast<uint32_t>(seeds) : 250;
}

TEST(SyncSimulator, ComputersConvergeAndKeepEveryAnswer) {
  int compacted = 0;
  const uint32_t seeds = Seeds();
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    Simulation sim(seed, 3 + static_cast<int>(seed % 3));
    for (int round = 0; round < 8; ++round) {
      // A computer that joins after journals were compacted starts from a snapshot.
      if (round == 5 && seed % 2 == 0) sim.Join();
      sim.Round();
      const std::string first = sim.computers_[0]->records.Dump();
      for (auto& c : sim.computers_) {
        ASSERT_EQ(c->records.Dump(), first) << "seed " << seed << ", round " << round << ", computer " << c->root;
        ASSERT_EQ(c->engine->model().answer_events(), sim.answers_) << "seed " << seed << ", round " << round;
      }
    }
    for (auto& c : sim.computers_)
      if (sim.FirstSeq(*c) > 1) {
        ++compacted;
        break;
      }
  }
  // Without this the rounds above could pass with compaction never happening.
  EXPECT_GT(compacted, static_cast<int>(seeds / 5));
}

}  // namespace
}  // namespace quibrel
