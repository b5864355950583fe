// The question handler with a real teaching worker and a main thread that answers its calls.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/QuestionHandler.h"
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
  auto main = std::make_shared<testing::FakeMainThread>();
  Database db;
  QuestionHandler handler(*flags, ProcessTeachingLocks(), db, db, db,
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

}  // namespace
}  // namespace quibrel::app
