// The question handler with a real teaching worker and a main thread that answers its calls.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/QuestionHandler.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingThread.h"
#include "tests/support/TempFolder.h"
#include "tests/teaching/FakeMainThread.h"

namespace quibrel::app {
namespace {

using namespace std::chrono_literals;

// Ends teaching as the database does: stop the worker (it is blocked in its question call, so
// this does not wait), then empty the lists.
struct Database : QuestionHandler::Session, MessageBoxes, PageWindowRunner {
  void StopTeaching() override {
    if (worker) {
      worker->RequestStop();
      worker.reset();
    }
    std::lock_guard<std::mutex> hold(state->lists_lock);
    state->study_list.Resize(0);
    state->review_list.Resize(0);
  }
  std::u16string TaughtTreeName() override { return u"Capitals"; }
  bool StillTaught(int32_t) override { return false; }
  BoxAnswer Show(const std::string& caption, const std::string&, BoxButtons, BoxIcon) override {
    captions.push_back(caption);
    return BoxAnswer::Ok;
  }
  void RunModal(PageMode) override { ++questions; }

  std::shared_ptr<TeachingState> state = std::make_shared<TeachingState>();
  std::unique_ptr<TeachingThread> worker;
  std::vector<std::string> captions;
  int questions = 0;
};

TEST(QuestionHandlerWithWorkerTest, TreeWithOnlyFinishedUnitsEndsTeachingOnTheFirstCycle) {
  testing::ProgramFolderScope scope;
  auto flags = std::make_shared<TeachingFlags>();
  TeachingLocks locks;
  auto main = std::make_shared<testing::FakeMainThread>();
  Database db;
  QuestionHandler handler(*flags, locks, db, db, db,
                          [](std::string_view key) { return std::string(key); });
  {
    std::lock_guard<std::mutex> hold(db.state->lists_lock);
    db.state->review_list.Append(3);
    db.state->review_list.Append(4);
    db.state->picker.SetOptions({{1, 15}, {2, 85}});
  }

  TeachingLink link;
  link.flags = flags;
  link.main_thread = main;
  link.ask = [&handler] { return handler.Handle(); };
  main->Call([&] {
    db.worker = std::make_unique<TeachingThread>(db.state, link);
    flags->set_education_running(true);
    flags->set_teaching_enabled(true);
  });

  const auto end = std::chrono::steady_clock::now() + 5s;
  bool stopped = false;
  while (!stopped && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
    main->Call([&] { stopped = !flags->education_running(); });
  }
  ASSERT_TRUE(stopped);
  // The abandoned worker ends by itself once the handler has returned.
  while (db.state.use_count() > 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(db.state.use_count(), 1);
  main->Call([&] {
    EXPECT_EQ(db.captions, std::vector<std::string>{"no_more_to_study_caption \"Capitals\""});
    EXPECT_EQ(db.questions, 0);
    EXPECT_EQ(db.worker, nullptr);
    EXPECT_FALSE(flags->window_open());
    EXPECT_TRUE(flags->teaching_enabled());
  });
  main->Shutdown();
  EXPECT_EQ(scope.Log(), "");
}


// The Knowledge Manager open while a tree is taught, against a worker drawing at full speed:
// each round the manager selects another tree, removes one of the taught tree's units and adds
// one, and on closing hands teaching back to the taught tree. The worker reads only the teaching
// lists; every question that opens names a unit the taught tree has at that moment.
struct TaughtStore : QuestionHandler::Session, MessageBoxes, PageWindowRunner {
  TaughtStore(const std::string& folder, std::shared_ptr<TeachingFlags> flags)
      : flags(flags), db(0, folder, flags) {}
  void StopTeaching() override { db.StopTeaching(); }
  std::u16string TaughtTreeName() override { return db.TaughtTree() ? db.TaughtTree()->name : u""; }
  bool StillTaught(int32_t unit_id) override { return db.Taught(unit_id); }
  BoxAnswer Show(const std::string&, const std::string&, BoxButtons, BoxIcon) override {
    ++boxes;
    return BoxAnswer::Ok;
  }
  // What the question page reads: the asked unit in the selected tree's list.
  void RunModal(PageMode) override {
    ++questions;
    const int32_t asked = flags->current_unit_id();
    const bool in_taught = db.tree_list()[static_cast<uint32_t>(db.current_tree())].id == db.taught_tree_id();
    bool listed = false;
    for (uint32_t i = 0; i < db.unit_list().Count(); ++i) listed = listed || db.unit_list()[i].id == asked;
    if (!in_taught || !listed) ++strays;
  }
  int32_t NewUnit(int32_t tree, int n) {
    KnowledgeUnit unit;
    unit.tree_id = tree;
    unit.name = u"unit " + std::u16string(1, static_cast<char16_t>(u'a' + n % 26));
    unit.remaining = 1;
    return db.AddUnit(unit);
  }
  int32_t NewTree(const std::u16string& name) {
    KnowledgeTree tree;
    tree.name = name;
    tree.default_count = 1;
    return db.tree_list().Add(tree);
  }

  std::shared_ptr<TeachingFlags> flags;
  DBTeacher db;
  int questions = 0;
  int strays = 0;
  int boxes = 0;
};

TEST(QuestionHandlerWithWorkerTest, TheManagerChangesTreesWhileTheWorkerDraws) {
  testing::ProgramFolderScope scope;
  const std::string folder = scope.folder().str();
  std::filesystem::create_directories(folder + "knowledge/trees");
  std::filesystem::create_directories(folder + "knowledge/units");
  auto flags = std::make_shared<TeachingFlags>();
  TeachingLocks locks;
  auto main = std::make_shared<testing::FakeMainThread>();
  std::unique_ptr<TaughtStore> store;
  std::unique_ptr<QuestionHandler> handler;
  int32_t taught = 0, other = 0;
  std::vector<int32_t> units;
  main->Call([&] {
    store = std::make_unique<TaughtStore>(folder, flags);
    handler = std::make_unique<QuestionHandler>(*flags, locks, *store, *store, *store,
                                                [](std::string_view key) { return std::string(key); });
    taught = store->NewTree(u"taught");
    other = store->NewTree(u"other");
    for (int i = 0; i < 4; ++i) units.push_back(store->NewUnit(taught, i));
    store->db.SelectTree(other);
    store->NewUnit(other, 0);
    TeachingLink link;
    link.flags = flags;
    link.main_thread = main;
    link.ask = [&handler] { return handler->Handle(); };
    link.timing = {1ms, 1ms, 1ms};
    store->db.SetWorkerFactory(
        [link](std::shared_ptr<TeachingState> state) { return std::make_unique<TeachingThread>(state, link); });
    store->db.SelectTree(taught);
    store->db.StartTeaching();
    flags->set_education_running(true);
    flags->set_teaching_enabled(true);
  });

  for (int round = 0; round < 30; ++round) {
    main->Call([&] {
      flags->set_teaching_enabled(false);
      flags->set_window_open(true);
      store->db.SelectTree(other);
      store->db.SelectTree(taught);
      store->db.DeleteUnit(units.front());
      units.erase(units.begin());
      units.push_back(store->NewUnit(taught, round + 4));
      store->db.SelectTree(other);
      ASSERT_TRUE(store->db.FollowTaughtTree());
      flags->set_window_open(false);
      flags->set_teaching_enabled(true);
    });
    std::this_thread::sleep_for(1ms);
  }
  main->Call([&] {
    store->db.StopTeaching();
    flags->set_education_running(false);
  });
  main->Call([&] {
    EXPECT_GT(store->questions, 0);
    EXPECT_EQ(store->strays, 0);
    EXPECT_EQ(store->boxes, 0);
  });
  main->Shutdown();
  EXPECT_EQ(scope.Log(), "");
}

}  // namespace
}  // namespace quibrel::app
