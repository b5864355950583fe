/*
 * Tests QuestionHandler::Handle against a Scene that implements the message boxes, the modal page
 * window runner and the session at once. Scene records every box, window, stop and release, and
 * takes a snapshot of the flags and the teaching lock while the question window runs. Each test
 * sets the shared TeachingFlags, calls Handle, then checks its return value, the recordings and
 * the flags left behind. PutOff is called on the same handler before Handle to test the deferred
 * question.
 */
#include "app/QuestionHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace quibrel::app {
namespace {

// The desktop and the database as the handler sees them, recording what it did and how the
// flags and the teaching lock stood at each step.
struct Scene : MessageBoxes, PageWindowRunner, QuestionHandler::Session {
  // Taken inside RunModal, so a test can check what held while the question window was up and
  // compare it with the state after Handle returns.
  struct Snapshot {
    bool window_open;
    bool teaching_enabled;
    bool lock_held;
    PageMode page_mode;
  };

  // The box is recorded as "caption | text" before the optional throw, so a failing box still
  // shows up in boxes; otherwise the answer is always Ok.
  BoxAnswer Show(const std::string& caption, const std::string& text, BoxButtons,
                 BoxIcon) override {
    boxes.push_back(caption + " | " + text);
    if (fail_box) throw std::runtime_error("box");
    return BoxAnswer::Ok;
  }
  // The mode and snapshot are recorded before the optional throw, so the failure case still shows
  // the state the handler set up.
  void RunModal(PageMode mode) override {
    windows.push_back(mode);
    during_window = Take();
    if (fail_window) throw std::runtime_error("window");
  }
  void ReleaseKept() override { ++releases; }
  void StopTeaching() override {
    ++stops;
    if (fail_stop) throw std::runtime_error("stop");
  }
  std::u16string TaughtTreeName() override { return u"Verbes \u00e9tranges"; }
  // Every unit counts as taught unless a test puts its id in gone.
  bool StillTaught(int32_t unit_id) override { return gone.count(unit_id) == 0; }

  // The lock counts as held when try_lock fails on the other thread; get() waits for that thread,
  // which unlocks after any successful try, so asking leaves the lock free.
  bool LockHeldElsewhere() {
    // Re-entrant on this thread, so ask from another one.
    return !std::async(std::launch::async, [this] {
              if (!locks.teaching.try_lock()) return false;
              locks.teaching.unlock();
              return true;
            }).get();
  }
  Snapshot Take() {
    return {flags.window_open(), flags.teaching_enabled(), LockHeldElsewhere(), flags.page_mode()};
  }

  QuestionHandler Handler() {
    // The same Scene serves as all three collaborators; the translator wraps each key in angle
    // brackets, which is why expected texts read like "<no_more_to_study_message>".
    return QuestionHandler(flags, locks, *this, *this, *this, [](std::string_view key) {
      return "<" + std::string(key) + ">";
    });
  }

  TeachingFlags flags;
  TeachingLocks locks;
  std::vector<std::string> boxes;
  std::vector<PageMode> windows;
  Snapshot during_window{};
  int stops = 0;
  int releases = 0;
  std::set<int32_t> gone;  // the units StillTaught no longer knows
  bool fail_box = false, fail_window = false, fail_stop = false;
};

class QuestionHandlerTest : public ::testing::Test {
 protected:
  // Every TEST_F starts with teaching enabled and education running, the state in which Handle
  // acts on a question.
  QuestionHandlerTest() {
    scene_.flags.set_teaching_enabled(true);
    scene_.flags.set_education_running(true);
  }
  // Declared before scene_, so it is built first and outlives it; tests read its Log() to see what
  // the handler wrote.
  testing::ProgramFolderScope scope_;
  Scene scene_;
};

TEST_F(QuestionHandlerTest, QuestionIsShownHoldingTheTeachingStateAndReleasedAfter) {
  scene_.flags.set_current_unit_id(12);
  // True means the handler dealt with the question; a false return hands it back.
  EXPECT_TRUE(scene_.Handler().Handle());

  ASSERT_EQ(scene_.windows, std::vector<PageMode>{PageMode::Question});
  EXPECT_TRUE(scene_.during_window.window_open);
  EXPECT_FALSE(scene_.during_window.teaching_enabled);
  EXPECT_TRUE(scene_.during_window.lock_held);
  EXPECT_EQ(scene_.during_window.page_mode, PageMode::Question);

  EXPECT_FALSE(scene_.flags.window_open());
  EXPECT_TRUE(scene_.flags.teaching_enabled());
  EXPECT_FALSE(scene_.LockHeldElsewhere());
  EXPECT_TRUE(scene_.boxes.empty());
  EXPECT_EQ(scene_.stops, 0);
  EXPECT_TRUE(scene_.flags.education_running());
}

// A question put off comes back as the next one, once, and only while its unit is still taught.
TEST_F(QuestionHandlerTest, AQuestionPutOffIsTheNextOneWhileItsUnitIsStillTaught) {
  QuestionHandler handler = scene_.Handler();
  struct Case {
    bool put_off_taught;
    int32_t drawn;
    int32_t asked;
  };
  // The third case shows a pending put-off unit does not replace a "nothing left" draw of -1. That
  // draw also ends education, which the loop resets before the next case.
  const Case cases[] = {{true, 12, 7}, {false, 12, 12}, {true, -1, -1}};  // the last: nothing left
  for (const Case& c : cases) {
    SCOPED_TRACE(c.put_off_taught);
    // An empty gone keeps unit 7 taught; {7} makes StillTaught(7) false.
    scene_.gone = c.put_off_taught ? std::set<int32_t>{} : std::set<int32_t>{7};
    handler.PutOff(7);
    scene_.flags.set_current_unit_id(c.drawn);
    EXPECT_TRUE(handler.Handle());
    EXPECT_EQ(scene_.flags.current_unit_id(), c.asked);
    scene_.flags.set_current_unit_id(12);
    // A second draw of 12 must stay 12, so a put-off unit is given at most once, even when it was
    // never asked.
    EXPECT_TRUE(handler.Handle());
    EXPECT_EQ(scene_.flags.current_unit_id(), 12) << "put off twice";
    scene_.flags.set_education_running(true);
  }
}

// A unit removed in the manager after the worker drew it is not asked: the handler hands the
// question back untouched, so the worker draws again.
TEST_F(QuestionHandlerTest, AUnitNoLongerTaughtIsNotAsked) {
  scene_.gone = {12};
  scene_.flags.set_current_unit_id(12);
  // Nothing is shown and the flags stay as they were.
  EXPECT_FALSE(scene_.Handler().Handle());
  EXPECT_TRUE(scene_.windows.empty());
  EXPECT_TRUE(scene_.boxes.empty());
  EXPECT_FALSE(scene_.flags.window_open());
  EXPECT_TRUE(scene_.flags.teaching_enabled());
}

TEST_F(QuestionHandlerTest, NothingLeftToStudyNamesTheTreeAndEndsTeaching) {
  scene_.flags.set_current_unit_id(-1);
  EXPECT_TRUE(scene_.Handler().Handle());

  ASSERT_EQ(scene_.boxes.size(), 1u);
  // The tree name follows the caption in quotes, converted from UTF-16 to UTF-8.
  EXPECT_EQ(scene_.boxes[0],
            "<no_more_to_study_caption> \"Verbes \xc3\xa9tranges\" | <no_more_to_study_message>");
  EXPECT_EQ(scene_.stops, 1);
  EXPECT_EQ(scene_.releases, 1);  // no next question: the last one's web engine goes
  EXPECT_TRUE(scene_.windows.empty());
  EXPECT_FALSE(scene_.flags.education_running());
  EXPECT_EQ(scene_.flags.current_unit_id(), -1);
  EXPECT_FALSE(scene_.flags.window_open());
  EXPECT_TRUE(scene_.flags.teaching_enabled());
  // Ending teaching this way writes nothing to the log.
  EXPECT_EQ(scope_.Log(), "");
}

TEST_F(QuestionHandlerTest, FailureIsLoggedAndLeavesTeachingPaused) {
  struct Case {
    const char* name;
    int32_t unit_id;
    // Points at the one fail flag each case turns on.
    bool Scene::*fail;
  } cases[] = {
      {"question window", 4, &Scene::fail_window},
      {"message box", -1, &Scene::fail_box},
      {"stopping", -1, &Scene::fail_stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scope and scene per case keep logs and counters apart; education_running is left at
    // its default here.
    testing::ProgramFolderScope scope;
    Scene scene;
    scene.flags.set_teaching_enabled(true);
    scene.flags.set_current_unit_id(c.unit_id);
    scene.*c.fail = true;
    // Handle still reports the question as handled when a step throws.
    EXPECT_TRUE(scene.Handler().Handle());
    EXPECT_FALSE(scene.flags.window_open());
    // Teaching stays disabled after a failure, while the window flag and the lock are restored.
    EXPECT_FALSE(scene.flags.teaching_enabled());
    EXPECT_FALSE(scene.LockHeldElsewhere());
    EXPECT_NE(scope.Log().find(".\\MainWindow line 171: Unknown tasking error occured"),
              std::string::npos);
  }
}

TEST_F(QuestionHandlerTest, QuestionArrivingWhileAWindowIsOpenOrInAQuietTimeIsDeferredUntouched) {
  for (bool window_open : {true, false}) {
    SCOPED_TRACE(window_open ? "window open" : "quiet");
    scene_.flags.set_window_open(window_open);
    // Each pass sets exactly one of the two reasons to defer: an open window, or a quiet time with
    // no window.
    scene_.flags.set_quiet(!window_open);
    for (int32_t unit : {-1, 1}) {
      scene_.flags.set_current_unit_id(unit);
      // Both an ordinary unit and -1 are handed back before any box, window or stop.
      EXPECT_FALSE(scene_.Handler().Handle());
    }
    EXPECT_TRUE(scene_.boxes.empty());
    EXPECT_TRUE(scene_.windows.empty());
    EXPECT_EQ(scene_.stops, 0);
    EXPECT_EQ(scene_.flags.window_open(), window_open);
    EXPECT_TRUE(scene_.flags.teaching_enabled());
    EXPECT_TRUE(scene_.flags.education_running());
  }
}

}  // namespace
}  // namespace quibrel::app
