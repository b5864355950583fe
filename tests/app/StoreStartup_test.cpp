#include "app/StoreStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/Texts.h"
#include "base/Errors.h"
#include "store/DBTeacher.h"
#include "store/StoreCheck.h"
#include "store/StoreLock.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ScriptedDesktop.h"
#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

constexpr std::time_t kNow = 1800000000;

class StoreStartupTest : public ::testing::Test {
 public:
  StoreStartupTest() {
    std::filesystem::create_directories(root_ + "knowledge/trees");
    std::filesystem::create_directories(root_ + "knowledge/units");
    DBTeacher db(0, root_, flags_);
    KnowledgeTree tree;
    tree.name = u"kept";
    db.tree_list().Add(tree);
    // Units 1-3 in clusters 0, 682 and 1364 of the units' cluster file.
    for (int i = 0; i < 3; ++i) {
      KnowledgeUnit unit;
      unit.tree_id = 1;
      unit.name = u"u";
      db.AddUnit(unit);
    }
    texts_.SetNarrow("repair_store_caption", "Store damaged");
    texts_.SetNarrow("repair_store_message", "Repair?");
    texts_.SetNarrow("repair_done_message", "Repaired; the copy is:");
    texts_.SetNarrow("restore_newest_message", "Restore instead?");
    texts_.SetNarrow("restore_backup_done", "Restored; the replaced store is:");
    texts_.SetNarrow("store_not_opened_message", "Not opened: start again to repair or restore.");
  }
  std::string Units(const std::string& file) const { return root_ + "knowledge/units/" + file; }
  std::string Trees(const std::string& file) const { return root_ + "knowledge/trees/" + file; }
  // The units tree 1 lists, as a database opened afresh reads them.
  size_t ListedUnits() {
    DBTeacher db(0, root_, flags_);
    return db.tree_list().ById(1).unit_ids.Count();
  }
  // The geometry file a full disk left empty: the store no longer mounts.
  void Break() { quibrel::testing::Truncate(root_ + "knowledge/trees/fsclsize", 0); }

  quibrel::testing::ProgramFolderScope scope_;
  std::string root_ = scope_.folder().str();
  quibrel::testing::ScriptedDesktop desktop_;
  Texts texts_;
  std::shared_ptr<TeachingFlags> flags_ = std::make_shared<TeachingFlags>();
};

TEST_F(StoreStartupTest, ASoundStoreOpensWithoutABox) {
  auto db = OpenKnowledgeDatabase(root_, 30, flags_, desktop_, texts_, kNow);
  EXPECT_EQ(db->tree_list().Count(), 1u);
  EXPECT_TRUE(desktop_.boxes().empty());
}

// A new program folder ships its store folders empty: the first start makes the files.
TEST_F(StoreStartupTest, ANeverUsedStoreOpensWithoutABox) {
  std::filesystem::remove_all(root_ + "knowledge");
  std::filesystem::create_directories(root_ + "knowledge/trees");
  std::filesystem::create_directories(root_ + "knowledge/units");
  auto db = OpenKnowledgeDatabase(root_, 30, flags_, desktop_, texts_, kNow);
  EXPECT_EQ(db->tree_list().Count(), 0u);
  EXPECT_TRUE(desktop_.boxes().empty());
}

// A start that found the store sound stamps it, so the next start need not read it whole; a
// start that found damage leaves no stamp, so the damage is met again.
TEST_F(StoreStartupTest, OnlyASoundStartIsStamped) {
  {
    // As a version before stamps left the store.
    StoreLock lock(root_ + "knowledge");
    ASSERT_TRUE(lock.Acquire(StoreLock::Kind::kExclusive, 0));
    lock.SetStamp("");
  }
  OpenKnowledgeDatabase(root_, 30, flags_, desktop_, texts_, kNow).reset();
  EXPECT_TRUE(desktop_.boxes().empty());
  {
    StoreLock lock(root_ + "knowledge");
    EXPECT_FALSE(lock.Stamp().empty());
    EXPECT_EQ(lock.Stamp(), lock.FilesStamp());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  quibrel::testing::Patch(Units("xidrbata"), 0, quibrel::testing::Le32(1) + quibrel::testing::Le32(2));
  for (int start = 0; start < 2; ++start) {
    desktop_.Answer(BoxAnswer::No);
    OpenKnowledgeDatabase(root_, 30, flags_, desktop_, texts_, kNow).reset();
    EXPECT_EQ(desktop_.boxes().size(), static_cast<size_t>(start + 1)) << "start " << start << " offers the repair";
  }
  StoreLock lock(root_ + "knowledge");
  EXPECT_NE(lock.Stamp(), lock.FilesStamp());
}

TEST_F(StoreStartupTest, AStoreThatDoesNotMountIsRepairedWhenTheUserAgrees) {
  Break();
  desktop_.Answer(BoxAnswer::Yes);
  auto db = OpenKnowledgeDatabase(root_, 30, flags_, desktop_, texts_, kNow);
  EXPECT_EQ(db->tree_list().Count(), 1u);
  EXPECT_EQ(db->period(), 30);
  ASSERT_EQ(desktop_.boxes().size(), 2u);
  EXPECT_EQ(desktop_.boxes()[0].caption, "Store damaged");
  EXPECT_EQ(desktop_.boxes()[0].buttons, BoxButtons::YesNo);
  EXPECT_NE(desktop_.boxes()[0].text.find("Repair?\n\n"), std::string::npos);
  EXPECT_NE(desktop_.boxes()[1].text.find("Repaired; the copy is:\n" + root_ + "backups/knowledge-before-repair-"),
            std::string::npos) << desktop_.boxes()[1].text;
  db.reset();
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
}

TEST_F(StoreStartupTest, NoEndsAsBeforeAndChangesNothing) {
  Break();
  desktop_.Answer(BoxAnswer::No);
  try {
    OpenKnowledgeDatabase(root_, 30, flags_, desktop_, Texts(), kNow);
    ADD_FAILURE() << "a store that does not mount opened";
  } catch (const ErrorMessage& e) {
    EXPECT_NE(std::string(e.what()).find("to repair it or to put a backup back"), std::string::npos) << e.what();
  }
  ASSERT_EQ(desktop_.boxes().size(), 1u);
  EXPECT_NE(desktop_.boxes()[0].text.find("Repair it now?"), std::string::npos) << "English without texts";
  EXPECT_EQ(desktop_.boxes()[0].text.find("Файловая"), std::string::npos) << desktop_.boxes()[0].text;
  EXPECT_FALSE(std::filesystem::exists(root_ + "backups"));
  EXPECT_EQ(std::filesystem::file_size(root_ + "knowledge/trees/fsclsize"), 0u);
}

// Every damage the check names is met at start with the offer to repair, whether the store
// still mounts or not; the repair keeps every unit that reads, in its own tree.
struct StartDamage {
  const char* name;
  std::function<void(StoreStartupTest&)> damage;
  size_t units_kept;
};
void PrintTo(const StartDamage& d, std::ostream* os) { *os << d.name; }

class StoreStartupDamage : public StoreStartupTest, public ::testing::WithParamInterface<StartDamage> {};

TEST_P(StoreStartupDamage, IsOfferedARepairThatKeepsEveryReadableUnit) {
  // Damage comes later than the last write: past a tick of the file system's coarse clock, so
  // that a change of the same length still shows in the files' times.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  GetParam().damage(*this);
  ASSERT_FALSE(CheckKnowledge(root_).empty()) << "the case must damage the store";
  desktop_.Answer(BoxAnswer::Yes);
  auto db = OpenKnowledgeDatabase(root_, 30, flags_, desktop_, texts_, kNow);
  ASSERT_EQ(desktop_.boxes().size(), 2u);
  EXPECT_EQ(desktop_.boxes()[0].buttons, BoxButtons::YesNo);
  EXPECT_EQ(desktop_.boxes()[0].text.rfind("Repair?\n\n", 0), 0u) << desktop_.boxes()[0].text;
  // Both boxes in the trainer's language (here the English fallback of the summary's texts):
  // counts of what was found and done, never a record's technical line nor a code's Russian.
  for (const auto& box : desktop_.boxes()) {
    EXPECT_LT(std::count(box.text.begin(), box.text.end(), '\n'), 12) << box.text;
    EXPECT_EQ(box.text.find('\xD0'), std::string::npos) << box.text;
    EXPECT_EQ(box.text.find("record "), std::string::npos) << box.text;
  }
  EXPECT_NE(desktop_.boxes()[0].text.find("Problems found by the check"), std::string::npos) << desktop_.boxes()[0].text;
  EXPECT_NE(desktop_.boxes()[1].text.find("Kept: trees 1, units " + std::to_string(GetParam().units_kept) + "."),
            std::string::npos) << desktop_.boxes()[1].text;
  EXPECT_NE(desktop_.boxes()[1].text.find("Each change is listed in the error log."), std::string::npos);
  // The check's own lines went to the log.
  EXPECT_NE(scope_.Log().find("The knowledge store is damaged:"), std::string::npos);
  EXPECT_EQ(db->tree_list().ById(1).unit_ids.Count(), GetParam().units_kept);
  db.reset();
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
}

using quibrel::testing::Patch;
using quibrel::testing::Truncate;
const StartDamage kStartDamages[] = {
    {"UnitsClusterFileCutToHalf", [](StoreStartupTest& t) { Truncate(t.Units("fs"), 3 * 682 / 2); }, 1},
    {"UnitsClusterFileEmptied", [](StoreStartupTest& t) { Truncate(t.Units("fs"), 0); }, 0},
    {"GeometryOneByteChanged", [](StoreStartupTest& t) { Patch(t.Units("fsclsize"), 1, "\x03"); }, 3},
    {"GeometryImpossible", [](StoreStartupTest& t) { Patch(t.Trees("fsclsize"), 3, "\x7f"); }, 3},
    {"GeometryFileEmpty", [](StoreStartupTest& t) { t.Break(); }, 3},
    {"DeletedIdListDisagrees", [](StoreStartupTest& t) {
       Patch(t.Units("xidrbata"), 0, quibrel::testing::Le32(1) + quibrel::testing::Le32(2)); }, 3},
    {"JunkNameDirectory", [](StoreStartupTest& t) { quibrel::testing::PatchI32(t.Units("xtdata"), 0, 0x7fffffff); }, 3},
    {"LockIsALink", [](StoreStartupTest& t) {
       std::filesystem::create_symlink("/dev/null", t.root_ + "knowledge/lock.link");
       std::filesystem::rename(t.root_ + "knowledge/lock.link", t.root_ + "knowledge/lock"); }, 3},
};
INSTANTIATE_TEST_SUITE_P(Cases, StoreStartupDamage, ::testing::ValuesIn(kStartDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreStartupTest, DecliningTheRepairOffersTheNewestSoundBackup) {
  StoreBackups(root_ + "knowledge").Take(kNow - 100);
  Truncate(Units("fs"), 0);
  desktop_.Answer(BoxAnswer::No);
  desktop_.Answer(BoxAnswer::Yes);
  auto db = OpenKnowledgeDatabase(root_, 30, flags_, desktop_, texts_, kNow);
  ASSERT_EQ(desktop_.boxes().size(), 3u);
  EXPECT_EQ(desktop_.boxes()[1].text, "Restore instead?");
  EXPECT_EQ(desktop_.boxes()[2].text.rfind("Restored; the replaced store is:\nknowledge-", 0), 0u)
      << desktop_.boxes()[2].text;
  EXPECT_NE(desktop_.boxes()[2].text.find("Your knowledge now holds: trees 1, units 3."), std::string::npos)
      << desktop_.boxes()[2].text;
  EXPECT_EQ(db->tree_list().ById(1).unit_ids.Count(), 3u);
  db.reset();
  EXPECT_EQ(CheckKnowledge(root_), std::vector<std::string>{});
}

// Declined both ways, a store that still mounts is read, but nothing is written into it.
TEST_F(StoreStartupTest, DecliningEverythingOpensAMountableStoreThatRefusesWrites) {
  Patch(Units("xidrbata"), 0, quibrel::testing::Le32(1) + quibrel::testing::Le32(2));
  const std::string before = quibrel::testing::FileBytes(Units("fs"));
  desktop_.Answer(BoxAnswer::No);
  auto db = OpenKnowledgeDatabase(root_, 30, flags_, desktop_, texts_, kNow);
  EXPECT_EQ(desktop_.boxes().size(), 1u) << "no backup, so no second offer";
  KnowledgeUnit unit;
  unit.tree_id = 1;
  EXPECT_THROW(db->AddUnit(unit), ErrorMessage);
  EXPECT_EQ(quibrel::testing::FileBytes(Units("fs")), before);
}

TEST_F(StoreStartupTest, AutomaticCopiesAtStartThenAtMostDailyAndOnlyWhenChanged) {
  AutomaticBackups backups(root_ + "knowledge");
  StoreBackups list(root_ + "knowledge");
  struct Step {
    std::time_t at;
    bool change_before;
    bool copy;
  };
  const Step steps[] = {
      {kNow, false, true},                       // start-up: no copy yet
      {kNow + 3600, true, false},                // changed, but not a day later
      {kNow + AutomaticBackups::kDay, false, true},  // a day later, changed meanwhile
      {kNow + 2 * AutomaticBackups::kDay, false, false},  // a day later, unchanged
  };
  int n = 0;
  for (const Step& s : steps) {
    if (s.change_before) {
      DBTeacher db(0, root_, std::make_shared<TeachingFlags>());
      KnowledgeTree tree;
      db.tree_list().Add(tree);
    }
    EXPECT_EQ(!backups.Tick(s.at).empty(), s.copy) << "step " << n++;
  }
  EXPECT_EQ(list.List().size(), 2u);

  // A copy that cannot be written is logged and does not end the trainer.
  std::filesystem::remove_all(root_ + "backups");
  scope_.folder().Write("backups", "not a folder");
  AutomaticBackups failing(root_ + "knowledge");
  EXPECT_EQ(failing.Tick(kNow), "");
  EXPECT_NE(scope_.Log().find("Automatic backup failed"), std::string::npos);
}

}  // namespace
}  // namespace quibrel::app
