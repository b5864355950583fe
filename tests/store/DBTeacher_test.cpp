#include "store/DBTeacher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/Errors.h"
#include "store/KnowledgeTreeFile.h"
#include "store/StoreCheck.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

std::vector<int32_t> List(const VectorXP<int32_t>& ids) { return {ids.begin(), ids.end()}; }

// A worker that only waits for its stop request, to show when the database starts and ends one.
class IdleWorker : public OrvelThread {
 public:
  explicit IdleWorker(std::atomic<int>* alive) : OrvelThread(-1, false), alive_(alive) {
    ++*alive_;
    Resume();
  }
  ~IdleWorker() override {
    EndThread();
    --*alive_;
  }

 protected:
  void Run(ThreadControl& self) override {
    while (!self.SleepUntil(WakeSignal::Clock::now() + std::chrono::seconds(5))) {
    }
  }

 private:
  std::atomic<int>* alive_;
};

class DBTeacherTest : public ::testing::Test {
 protected:
  DBTeacherTest() {
    std::filesystem::create_directories(scope_.folder().str() + "knowledge/trees");
    std::filesystem::create_directories(scope_.folder().str() + "knowledge/units");
    Open();
  }
  void Open() {
    db_.reset();
    db_ = std::make_unique<DBTeacher>(30, scope_.folder().str(), flags_);
  }
  // A tree with units whose remaining counts are given; returns the tree id.
  int32_t MakeTree(std::initializer_list<int32_t> remaining, int32_t default_count = 3,
                   int32_t repeat = 15) {
    KnowledgeTree tree;
    tree.name = u"tree";
    tree.default_count = default_count;
    tree.repeat_percent = repeat;
    int32_t tree_id = db_->tree_list().Add(tree);
    char16_t name = u'a';
    for (int32_t r : remaining) {
      KnowledgeUnit unit;
      unit.tree_id = tree_id;
      unit.name = std::u16string(1, name++);
      unit.remaining = r;
      db_->AddUnit(unit);
    }
    return tree_id;
  }
  KnowledgeTree StoredTree(int32_t id) {
    KnowledgeTree tree;
    db_->trees().GetById(id, tree);
    return tree;
  }
  KnowledgeUnit StoredUnit(int32_t id) {
    KnowledgeUnit unit;
    db_->units().GetById(id, unit);
    return unit;
  }
  std::vector<int32_t> Study() { return List(db_->teaching_state()->study_list); }
  std::vector<int32_t> Review() { return List(db_->teaching_state()->review_list); }

  testing::ProgramFolderScope scope_;
  std::shared_ptr<TeachingFlags> flags_ = std::make_shared<TeachingFlags>();
  std::unique_ptr<DBTeacher> db_;
};

TEST_F(DBTeacherTest, StartingBuildsTheListsAndThePercentage) {
  int32_t tree = MakeTree({2, 0, 1});  // units a=1, b=2, c=3
  db_->SelectTree(tree);
  db_->StartTeaching();
  EXPECT_EQ(Study(), (std::vector<int32_t>{1, 1, 3}));
  EXPECT_EQ(Review(), (std::vector<int32_t>{2}));
  EXPECT_DOUBLE_EQ(StoredTree(tree).remaining_percent, 3.0 / 9.0 * 100.0);
  EXPECT_EQ(db_->tree_list()[0].remaining_total, 3);
  EXPECT_EQ(db_->teaching_state()->picker.Weights(), (std::vector<uint32_t>{3, 17}));
  EXPECT_EQ(StoredTree(tree).LearnedPercent(), 66);
}

TEST_F(DBTeacherTest, StartingAnEmptyTreeChangesNothing) {
  int32_t tree = MakeTree({});
  const std::string before = testing::FileBytes(scope_.folder().str() + "knowledge/trees/fs");
  std::atomic<int> alive{0};
  db_->SetWorkerFactory([&](auto) { return std::make_unique<IdleWorker>(&alive); });
  db_->SelectTree(tree);
  db_->StartTeaching();
  EXPECT_FALSE(db_->worker_running());
  EXPECT_TRUE(Study().empty());
  EXPECT_EQ(testing::FileBytes(scope_.folder().str() + "knowledge/trees/fs"), before);
}

TEST_F(DBTeacherTest, WrongAnswersRaiseWithoutBound) {
  int32_t tree = MakeTree({3});
  db_->SelectTree(tree);
  db_->StartTeaching();
  for (int i = 0; i < 3; ++i) db_->AnswerWrong(1);
  EXPECT_EQ(StoredUnit(1).remaining, 6);
  EXPECT_EQ(Study(), std::vector<int32_t>(6, 1));
  EXPECT_DOUBLE_EQ(StoredTree(tree).remaining_percent, 200.0);
  // The stored share runs past 100; the share shown stays a share.
  EXPECT_EQ(StoredTree(tree).LearnedPercent(), 0);
}

TEST_F(DBTeacherTest, AnswersMoveUnitsBetweenTheLists) {
  int32_t tree = MakeTree({1, 0, 2});  // a=1, b=2, c=3
  db_->SelectTree(tree);
  db_->StartTeaching();  // study [1, 3, 3], review [2]

  db_->AnswerWrong(3);  // its occurrences stay together
  EXPECT_EQ(Study(), (std::vector<int32_t>{1, 3, 3, 3}));

  db_->AnswerWrong(2);  // finished -> end of study_list with remaining 1
  EXPECT_EQ(Study(), (std::vector<int32_t>{1, 3, 3, 3, 2}));
  EXPECT_TRUE(Review().empty());
  EXPECT_EQ(StoredUnit(2).remaining, 1);

  db_->AnswerCorrect(1);  // reaches 0 -> review
  EXPECT_EQ(Study(), (std::vector<int32_t>{3, 3, 3, 2}));
  EXPECT_EQ(Review(), (std::vector<int32_t>{1}));
  EXPECT_EQ(StoredUnit(1).remaining, 0);
  // total went 3 -> 4 -> 5 -> 4 over 3 units of default 3
  EXPECT_DOUBLE_EQ(StoredTree(tree).remaining_percent, 4.0 / 9.0 * 100.0);

  // A correct answer to a finished unit changes nothing at all, not even a modified time.
  const std::string trees = testing::FileBytes(scope_.folder().str() + "knowledge/trees/fs");
  const std::string units = testing::FileBytes(scope_.folder().str() + "knowledge/units/fs");
  db_->AnswerCorrect(1);
  EXPECT_EQ(testing::FileBytes(scope_.folder().str() + "knowledge/trees/fs"), trees);
  EXPECT_EQ(testing::FileBytes(scope_.folder().str() + "knowledge/units/fs"), units);
  EXPECT_EQ(Review(), (std::vector<int32_t>{1}));
}

TEST_F(DBTeacherTest, ATakenBackAnswerLeavesTheStoreAndTheListsAsBefore) {
  struct Case {
    const char* what;
    int32_t unit;
    bool correct;
  };
  const Case cases[] = {
      {"correct, unit stays unfinished", 3, true},
      {"correct, unit finishes", 1, true},
      {"wrong, unfinished unit", 3, false},
      {"wrong, finished unit leaves review", 2, false},
  };
  int32_t tree = MakeTree({1, 0, 2});  // a=1, b=2, c=3
  db_->SelectTree(tree);
  db_->StartTeaching();
  // A second later than the records were written, so a restamped modified time would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // Each case takes its answer back, so the next one starts from the same store.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string trees_path = scope_.folder().str() + "knowledge/trees/fs";
    const std::string units_path = scope_.folder().str() + "knowledge/units/fs";
    const std::string trees = testing::FileBytes(trees_path);
    const std::string units = testing::FileBytes(units_path);
    const std::vector<int32_t> study = Study(), review = Review();
    const KnowledgeUnit unit_before = StoredUnit(c.unit);
    const KnowledgeTree tree_before = StoredTree(tree);

    const DBTeacher::AnswerUndo undo = db_->BeforeAnswer(c.unit);
    c.correct ? db_->AnswerCorrect(c.unit) : db_->AnswerWrong(c.unit);
    ASSERT_NE(testing::FileBytes(units_path), units);
    db_->TakeBackAnswer(undo);

    EXPECT_EQ(testing::FileBytes(trees_path), trees);
    EXPECT_EQ(testing::FileBytes(units_path), units);
    EXPECT_EQ(Study(), study);
    EXPECT_EQ(Review(), review);
    EXPECT_EQ(StoredUnit(c.unit).modified, unit_before.modified);
    EXPECT_EQ(StoredTree(tree).remaining_total, tree_before.remaining_total);
    EXPECT_DOUBLE_EQ(db_->tree_list()[0].remaining_percent, tree_before.remaining_percent);
  }
}

TEST_F(DBTeacherTest, AnswersForUnitsMissingFromTheListsTouchNoOtherUnit) {
  int32_t tree = MakeTree({1, 1});
  db_->SelectTree(tree);
  db_->StartTeaching();  // study [1, 2]
  KnowledgeUnit edited = db_->unit_list()[1];
  edited.remaining = 3;  // edited while teaching ran: the lists still say 1
  db_->unit_list().Update(edited);
  db_->AnswerCorrect(2);
  db_->AnswerCorrect(2);
  EXPECT_EQ(Study(), (std::vector<int32_t>{1})) << "unit 1 keeps its place";
  db_->StopTeaching();
  db_->AnswerWrong(1);
  EXPECT_EQ(Study(), (std::vector<int32_t>{1}));
}

TEST_F(DBTeacherTest, ResetGivesExactlyOneHundredPercent) {
  int32_t tree = MakeTree({5, 0});
  db_->SelectTree(tree);
  db_->StartTeaching();
  db_->AnswerWrong(1);
  db_->ResetUnits();
  EXPECT_EQ(StoredUnit(1).remaining, 3);
  EXPECT_EQ(StoredUnit(2).remaining, 3);
  EXPECT_EQ(StoredTree(tree).remaining_percent, 100.0);
  EXPECT_EQ(Study().size(), 6u) << "the lists wait for the next start";
  EXPECT_EQ(Review(), (std::vector<int32_t>{2}));
}

TEST_F(DBTeacherTest, StartAndStopOwnTheWorker) {
  int32_t tree = MakeTree({1});
  std::atomic<int> alive{0};
  db_->SetWorkerFactory([&](auto) { return std::make_unique<IdleWorker>(&alive); });
  db_->SelectTree(tree);
  db_->StartTeaching();
  EXPECT_EQ(alive.load(), 1);
  flags_->set_current_unit_id(1);
  db_->StopTeaching();
  EXPECT_EQ(alive.load(), 0);
  EXPECT_TRUE(Study().empty());
  EXPECT_EQ(flags_->current_unit_id(), -1);
  EXPECT_EQ(db_->current_tree(), 0) << "the tree stays selected";
  db_->StopTeaching();  // without a worker: still empties and clears
  EXPECT_EQ(flags_->current_unit_id(), -1);
}

// The manager selects and changes trees while one is taught; closing it puts the taught tree
// back under the answers, with the lists as its records stand now.
TEST_F(DBTeacherTest, TeachingFollowsItsTreeAfterTheSelectionMoved) {
  const int32_t taught = MakeTree({2, 0, 1});  // a=1, b=2, c=3
  const int32_t other = MakeTree({1});         // d=4
  db_->SelectTree(taught);
  db_->StartTeaching();
  flags_->set_current_unit_id(3);
  db_->DeleteUnit(3);  // removed in the manager after it was drawn
  db_->SelectTree(other);
  const KnowledgeTree other_before = StoredTree(other);

  EXPECT_EQ(db_->taught_tree_id(), taught);
  EXPECT_TRUE(db_->FollowTaughtTree());
  EXPECT_EQ(db_->tree_list()[static_cast<uint32_t>(db_->current_tree())].id, taught);
  EXPECT_EQ(Study(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(Review(), (std::vector<int32_t>{2}));
  db_->AnswerCorrect(1);
  EXPECT_EQ(StoredUnit(1).remaining, 1);
  EXPECT_EQ(StoredTree(other).remaining_total, other_before.remaining_total);

  db_->SelectTree(other);
  db_->DeleteTree(taught);
  EXPECT_FALSE(db_->FollowTaughtTree());
  EXPECT_EQ(db_->taught_tree_id(), -1);
  EXPECT_TRUE(Study().empty());
  EXPECT_EQ(flags_->current_unit_id(), -1);
  EXPECT_FALSE(db_->FollowTaughtTree()) << "nothing taught";
}

TEST_F(DBTeacherTest, UnitsJoinAndLeaveTheirTree) {
  int32_t first = MakeTree({1, 1});    // units 1, 2
  int32_t second = MakeTree({1});      // unit 3
  EXPECT_EQ(List(db_->tree_list()[0].unit_ids), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(List(StoredTree(second).unit_ids), (std::vector<int32_t>{3}));

  db_->SelectTree(first);
  db_->DeleteUnit(2);
  EXPECT_EQ(List(StoredTree(first).unit_ids), (std::vector<int32_t>{1}));
  try {
    db_->DeleteUnit(2);
    FAIL();
  } catch (const ErrorMessage& e) {
    EXPECT_STREQ(e.what(), "Can't retrive the needed object");
  }

  // A deleted unit is skipped by the next selection of a tree that still lists it.
  KnowledgeTree stale = db_->tree_list()[0];
  stale.unit_ids = {1, 2};
  db_->tree_list().Update(stale);
  db_->SelectTree(first);
  EXPECT_EQ(db_->unit_list().Count(), 1u);

  // Deleting a tree before the current one keeps the same tree current; deleting the current
  // one clears it. A listed unit that is already gone does not stop the others from going.
  db_->SelectTree(second);
  EXPECT_EQ(db_->current_tree(), 1);
  db_->DeleteTree(first);
  EXPECT_EQ(db_->current_tree(), 0);
  EXPECT_FALSE(db_->units().store().OpenById(1));
  db_->DeleteTree(second);
  EXPECT_EQ(db_->current_tree(), -1);
  EXPECT_FALSE(db_->units().store().OpenById(3));
}

TEST_F(DBTeacherTest, ConstructionLoadsEveryReadableTreeInIdOrder) {
  MakeTree({}), MakeTree({}), MakeTree({});
  db_->tree_list().Remove(2);
  // Tree 3's record is torn: its length claims more than its entry holds.
  Open();
  EXPECT_EQ(List(db_->tree_list().Ids()), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(db_->unit_list().Count(), 0u);
  db_.reset();
  testing::PatchI32(scope_.folder().str() + "knowledge/trees/fs", 2 * 682 + 12, 9);
  Open();
  EXPECT_EQ(List(db_->tree_list().Ids()), (std::vector<int32_t>{1}));
  EXPECT_EQ(db_->skipped_trees(), std::vector<int32_t>{3});
}

// Units lost with the end of the cluster file are counted, so a page can say how many of the
// tree's units it cannot show.
TEST_F(DBTeacherTest, UnreadableUnitsAreCountedNotSilentlyDropped) {
  const int32_t tree = MakeTree({1, 1, 1});
  db_.reset();
  testing::Truncate(scope_.folder().str() + "knowledge/units/fs", 682 + 10);
  Open();
  EXPECT_EQ(db_->unreadable_units(tree), 0u) << "not selected yet";
  db_->SelectTree(tree);
  EXPECT_EQ(db_->unit_list().Count(), 1u);
  EXPECT_EQ(db_->unreadable_units(tree), 2u);
}

TEST_F(DBTeacherTest, UnitNameOrderIgnoresCase) {
  KnowledgeTree tree;
  int32_t tree_id = db_->tree_list().Add(tree);
  for (auto name : {u"b", u"A", u"a", u"\u0436", u"\u0416z"}) {
    KnowledgeUnit unit;
    unit.tree_id = tree_id;
    unit.name = name;
    db_->AddUnit(unit);
  }
  db_->SelectTree(tree_id);
  db_->unit_list().Sort(DBTeacher::UnitNameLess);
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < db_->unit_list().Count(); ++i) names.push_back(db_->unit_list()[i].name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"a", u"b", u"\u0436", u"\u0416z"}));
}

TEST_F(DBTeacherTest, MissingStoreFolderFailsConstructionWithStoreCode) {
  std::filesystem::remove_all(scope_.folder().str() + "knowledge/units");
  db_.reset();
  try {
    Open();
    FAIL();
  } catch (const ErrorCode& e) {
    EXPECT_EQ(e.code(), 16);
  }
}

// Another program imports while this one is open: the next write here sees the new tree first,
// and the unit it adds takes an id of its own.
TEST_F(DBTeacherTest, AWriteAfterAnotherProgramsImportSeesItAndTakesFreshIds) {
  const int32_t mine = MakeTree({1, 1});
  std::vector<KnowledgeUnit> units(3);
  scope_.folder().Write("other.knw", KnowledgeTreeFile::Encode(KnowledgeTree(), units));
  DBTeacher other(0, scope_.folder().str(), std::make_shared<TeachingFlags>());
  const int32_t theirs = other.ImportTree(scope_.folder().str() + "other.knw");

  KnowledgeUnit unit;
  unit.tree_id = mine;
  const int32_t added = db_->AddUnit(unit);
  EXPECT_EQ(added, 6) << "ids 3-5 went to the other program's units";
  EXPECT_EQ(db_->tree_list().ById(theirs).unit_ids.Count(), 3u);
  EXPECT_TRUE(CheckKnowledge(scope_.folder().str()).empty());
  // A reader that only looks again also sees it.
  const int32_t third = other.ImportTree(scope_.folder().str() + "other.knw");
  EXPECT_TRUE(db_->Refresh());
  EXPECT_NO_THROW(db_->tree_list().ById(third));
  EXPECT_FALSE(db_->Refresh());
}

// Selecting the tree already shown reads its units again only when something else may have
// changed them: another program's write, seen or not, or an order of this program's own.
TEST_F(DBTeacherTest, ReselectingATreeReadsItsUnitsAgainOnlyWhenTheyMayHaveChanged) {
  const int32_t tree = MakeTree({1, 2, 3});
  db_->SelectTree(tree);
  DBTeacher other(0, scope_.folder().str(), std::make_shared<TeachingFlags>());
  other.SelectTree(tree);
  auto rename_in_other = [&](const std::u16string& name) {
    KnowledgeUnit unit = other.unit_list()[0];
    unit.name = name;
    other.unit_list().Update(unit);
  };

  // This program's own edits are in its list: nothing is read again.
  KnowledgeUnit mine = db_->unit_list()[1];
  mine.name = u"mine";
  db_->unit_list().Update(mine);
  const KnowledgeUnit* kept = &db_->unit_list()[0];
  db_->SelectTree(tree);
  EXPECT_EQ(&db_->unit_list()[0], kept);
  EXPECT_EQ(db_->unit_list()[1].name, u"mine");

  // Another program's edit, not yet looked for.
  rename_in_other(u"theirs");
  db_->SelectTree(tree);
  EXPECT_EQ(db_->unit_list()[0].name, u"theirs");

  // Another program's edit of a unit whose tree keeps its ids, after a look that kept the list.
  rename_in_other(u"theirs again");
  EXPECT_TRUE(db_->Refresh());
  db_->SelectTree(tree);
  EXPECT_EQ(db_->unit_list()[0].name, u"theirs again");

  // A list sorted here goes back to the tree's order.
  db_->unit_list().Sort([](const XObject& a, const XObject& b) { return a.id > b.id; });
  db_->SelectTree(tree);
  EXPECT_EQ(List(db_->unit_list().Ids()), List(db_->tree_list().ById(tree).unit_ids));
}

// Imported tree settings are bounded as the tree page bounds them, and teaching copes with any
// stored value.
TEST_F(DBTeacherTest, ImportedSettingsAreBounded) {
  struct Case {
    int32_t repeat, count;
    double percent;
    int32_t want_repeat, want_count;
    double want_percent;
  } cases[] = {
      {INT32_MIN, INT32_MIN, -1.0, 0, 0, 100.0},
      {INT32_MAX, INT32_MAX, 1e300, 100, DBTeacher::kMaxStudyWeight, 100.0},
      {40, 5, 25.5, 40, 5, 25.5},
  };
  for (const Case& c : cases) {
    KnowledgeTree tree;
    tree.repeat_percent = c.repeat;
    tree.default_count = c.count;
    tree.remaining_percent = c.percent;
    std::vector<KnowledgeUnit> units(2);
    scope_.folder().Write("t.knw", KnowledgeTreeFile::Encode(tree, units));
    const int32_t id = db_->ImportTree(scope_.folder().str() + "t.knw");
    const KnowledgeTree& got = db_->tree_list().ById(id);
    EXPECT_EQ(got.repeat_percent, c.want_repeat);
    EXPECT_EQ(got.default_count, c.want_count);
    EXPECT_EQ(got.remaining_percent, c.want_percent);
  }
  // A stored share beyond 0..100 (the page allows any whole number) teaches without overflow.
  const int32_t tree = MakeTree({1}, 3, INT32_MIN);
  db_->SelectTree(tree);
  db_->StartTeaching();
  db_->StopTeaching();
}

// A unit store cut short or filled close to its 2 GiB limit: an import that cannot fit is
// refused before anything is written.
TEST_F(DBTeacherTest, AnImportThatCannotFitIsRefusedUpFront) {
  const std::string fs = scope_.folder().str() + "knowledge/units/fs";
  const int64_t cluster = 682;
  std::filesystem::resize_file(fs, static_cast<uintmax_t>((INT32_MAX / cluster - 100) * cluster));
  std::vector<KnowledgeUnit> units(200);
  scope_.folder().Write("t.knw", KnowledgeTreeFile::Encode(KnowledgeTree(), units));
  const auto size = std::filesystem::file_size(fs);
  try {
    db_->ImportTree(scope_.folder().str() + "t.knw");
    ADD_FAILURE() << "imported past the limit";
  } catch (const ErrorMessage& e) {
    EXPECT_NE(std::string(e.what()).find("does not fit"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::filesystem::file_size(fs), size);
  EXPECT_EQ(db_->tree_list().Count(), 0u);
  EXPECT_EQ(std::filesystem::file_size(scope_.folder().str() + "knowledge/trees/xidbata"), 0u);
}

// The trees of one package go in together: all of them, in order, or (when together they cannot
// fit, though each alone would) none.
TEST_F(DBTeacherTest, APackageOfTreesGoesInWholeOrNotAtAll) {
  std::vector<KnowledgeTreeFile> package(2);
  package[0].tree.name = u"first";
  package[1].tree.name = u"second";
  package[0].units.resize(60);
  package[1].units.resize(70);
  package[1].units[3].name = u"<b>";
  const std::vector<int32_t> ids = db_->ImportParsedTrees(package);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(db_->tree_list().ById(ids[0]).name, u"first");
  EXPECT_EQ(db_->tree_list().ById(ids[1]).unit_ids.Count(), 70u);
  db_->SelectTree(ids[1]);
  EXPECT_EQ(db_->unit_list()[3].name, u"&lt;b&gt;");
  EXPECT_EQ(db_->unit_list()[3].tree_id, ids[1]);
  EXPECT_TRUE(CheckKnowledge(scope_.folder().str()).empty());

  const std::string fs = scope_.folder().str() + "knowledge/units/fs";
  const int64_t cluster = 682;
  std::filesystem::resize_file(fs, static_cast<uintmax_t>((INT32_MAX / cluster - 100) * cluster));
  const auto size = std::filesystem::file_size(fs);
  EXPECT_THROW(db_->ImportParsedTrees(package), ErrorMessage);
  EXPECT_EQ(std::filesystem::file_size(fs), size);
  EXPECT_EQ(db_->tree_list().Count(), 2u);
}

}  // namespace
}  // namespace quibrel
