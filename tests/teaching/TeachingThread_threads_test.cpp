#include "teaching/TeachingThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/teaching/FakeMainThread.h"

namespace quibrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Question {
  int32_t unit_id;
  Clock::time_point at;
};

// A teaching session as the program runs it: the state, the flags, a main thread that answers
// the worker's question calls, and the worker, which only the main thread creates and destroys.
class TeachingSession : public ::testing::Test {
 protected:
  ~TeachingSession() override {
    StopTeaching();
    main_->Shutdown();
  }

  void SetLists(std::vector<int32_t> study, std::vector<int32_t> review, int32_t repeat_percent) {
    std::lock_guard<std::mutex> hold(state_->lists_lock);
    for (int32_t id : study) state_->study_list.Append(id);
    for (int32_t id : review) state_->review_list.Append(id);
    state_->picker.SetOptions({{1, repeat_percent}, {2, 100 - repeat_percent}});
  }

  void Start(int32_t period, TeachingTiming timing = {}) {
    state_->period.store(period);
    flags_->set_teaching_enabled(true);
    TeachingLink link;
    link.flags = flags_;
    link.main_thread = main_;
    link.ask = [this] { return Ask(); };
    link.timing = timing;
    link.warm_up = warm_up_;
    link.question_soon = [this](bool near) {
      std::lock_guard<std::mutex> hold(mutex_);
      told_.push_back({near, questions_.size(), Clock::now()});
    };
    OnMain([&] { worker_ = std::make_unique<TeachingThread>(state_, link); });
  }

  // What the program's stop does: stop the worker without waiting if it is blocked in its
  // question call, then empty the lists.
  void StopTeachingOnMain() {
    if (worker_) {
      worker_->RequestStop();
      worker_.reset();
    }
    std::lock_guard<std::mutex> hold(state_->lists_lock);
    state_->study_list.Resize(0);
    state_->review_list.Resize(0);
    flags_->set_current_unit_id(-1);
  }
  void StopTeaching() { OnMain([this] { StopTeachingOnMain(); }); }

  template <typename Fn>
  void OnMain(Fn fn) {
    main_->Call(fn);
  }

  // The question handler; runs on the main thread.
  bool Ask() {
    Question q{flags_->current_unit_id(), Clock::now()};
    bool taken = handler_ ? handler_(q) : true;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      questions_.push_back(q);
    }
    asked_.notify_all();
    return taken;
  }

  bool WaitForQuestions(size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> hold(mutex_);
    return asked_.wait_for(hold, limit, [&] { return questions_.size() >= n; });
  }
  std::vector<Question> Questions() {
    std::lock_guard<std::mutex> hold(mutex_);
    return questions_;
  }
  bool WorkerFinished() {
    bool finished = false;
    OnMain([&] { finished = !worker_ || worker_->Finished(); });
    return finished;
  }
  // True once no worker thread holds the state any more.
  bool StateReleased(std::chrono::milliseconds limit = 5s) {
    const auto end = Clock::now() + limit;
    while (state_.use_count() > 1 && Clock::now() < end) std::this_thread::sleep_for(1ms);
    return state_.use_count() == 1;
  }

  testing::ProgramFolderScope scope_;
  std::shared_ptr<TeachingFlags> flags_ = std::make_shared<TeachingFlags>();
  std::shared_ptr<testing::FakeMainThread> main_ = std::make_shared<testing::FakeMainThread>();
  std::shared_ptr<TeachingState> state_ = std::make_shared<TeachingState>();
  std::unique_ptr<TeachingThread> worker_;  // main thread only
  std::function<bool(const Question&)> handler_;

  // What the worker said of the next question's nearness, and how many had been asked then.
  struct Told {
    bool near;
    size_t asked;
    Clock::time_point at;
  };
  std::vector<Told> Announced() {
    std::lock_guard<std::mutex> hold(mutex_);
    return told_;
  }

  int32_t warm_up_ = 5;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::vector<Question> questions_;
  std::vector<Told> told_;
};

// Pauses the worker after `n` questions, as a failing handler leaves it.
std::function<bool(const Question&)> PauseAfter(TeachingFlags& flags, size_t n) {
  return [&flags, n, count = size_t{0}](const Question&) mutable {
    if (++count >= n) flags.set_teaching_enabled(false);
    return true;
  };
}

TEST_F(TeachingSession, ReviewShareIsExactPerPassAndStudyDrawsFollowRemaining) {
  // Unit 1 needs 3 more answers, unit 2 one; units 3 and 4 are finished.
  SetLists({1, 1, 1, 2}, {3, 4}, 15);
  constexpr size_t kQuestions = 1000;  // 50 passes of 20
  handler_ = PauseAfter(*flags_, kQuestions);
  Start(0);
  ASSERT_TRUE(WaitForQuestions(kQuestions));
  StopTeaching();

  std::map<int32_t, int> by_unit;
  for (const Question& q : Questions()) ++by_unit[q.unit_id];
  ASSERT_EQ(Questions().size(), kQuestions);
  EXPECT_EQ(by_unit.size(), 4u) << "an id from outside both lists was asked";
  EXPECT_EQ(by_unit[3] + by_unit[4], 150);
  EXPECT_EQ(by_unit[1] + by_unit[2], 850);
  const double ratio = static_cast<double>(by_unit[1]) / by_unit[2];
  EXPECT_GT(ratio, 2.3);
  EXPECT_LT(ratio, 3.9);
  EXPECT_GT(by_unit[3], 45);
  EXPECT_GT(by_unit[4], 45);
}

TEST_F(TeachingSession, ChoiceOfAFinishedUnitWithNoneFinishedAsksAnUnfinishedOne) {
  SetLists({5, 6}, {}, 100);
  handler_ = PauseAfter(*flags_, 40);
  Start(0);
  ASSERT_TRUE(WaitForQuestions(40));
  for (const Question& q : Questions()) EXPECT_TRUE(q.unit_id == 5 || q.unit_id == 6) << q.unit_id;
}

TEST_F(TeachingSession, NothingLeftToStudyIsHandedOverOnceAndTheWorkerEnds) {
  SetLists({}, {7, 8}, 15);
  flags_->set_current_unit_id(7);
  Start(0);
  ASSERT_TRUE(WaitForQuestions(1));
  EXPECT_EQ(Questions()[0].unit_id, -1);
  const auto end = Clock::now() + 5s;
  while (!WorkerFinished() && Clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(WorkerFinished());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Questions().size(), 1u);
}

TEST_F(TeachingSession, PeriodZeroAsksAgainAsSoonAsTeachingIsReady) {
  SetLists({1}, {}, 0);
  handler_ = [this](const Question&) {
    flags_->set_teaching_enabled(false);  // as after a failing handler
    handler_ = nullptr;
    return true;
  };
  Start(0);
  ASSERT_TRUE(WaitForQuestions(1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Questions().size(), 1u) << "asked while teaching was not ready";
  const auto enabled = Clock::now();
  flags_->set_teaching_enabled(true);
  ASSERT_TRUE(WaitForQuestions(2));
  EXPECT_LT(Questions()[1].at - enabled, 100ms);
}

TEST_F(TeachingSession, ShortenedPeriodEndsTheCountdownAtTheNextSecond) {
  SetLists({1}, {}, 0);
  TeachingTiming timing;
  timing.second = 20ms;
  Start(30 * 60, timing);
  ASSERT_TRUE(WaitForQuestions(1));
  std::this_thread::sleep_for(20 * timing.second);
  ASSERT_EQ(Questions().size(), 1u);
  const auto cut = Clock::now();
  state_->period.store(15);  // already 20 seconds counted
  ASSERT_TRUE(WaitForQuestions(2, 2s));
  EXPECT_LT(Questions()[1].at - cut, 5 * timing.second);
}

TEST_F(TeachingSession, CountdownRunsOnWhileAWindowIsOpen) {
  SetLists({1}, {}, 0);
  TeachingTiming timing;
  timing.second = 25ms;
  Start(4, timing);  // 100 ms
  ASSERT_TRUE(WaitForQuestions(1));
  std::this_thread::sleep_for(timing.second);  // only the start of the countdown waits for ready
  OnMain([&] { flags_->set_window_open(true); });
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(Questions().size(), 1u);
  const auto closed = Clock::now();
  OnMain([&] { flags_->set_window_open(false); });
  ASSERT_TRUE(WaitForQuestions(2));
  EXPECT_LT(Questions()[1].at - closed, 4 * timing.second) << "the period started again";
}

// A quiet time holds back the question that came due in it, asks it once when it ends (even when
// several periods went by), and the period after that is a whole one again.
TEST_F(TeachingSession, QuestionDueInAQuietTimeComesOnceWhenItEnds) {
  TeachingTiming timing;
  timing.second = 25ms;
  for (bool quiet_from_start : {true, false}) {
    SCOPED_TRACE(quiet_from_start ? "quiet before the first question" : "quiet in the period");
    SetLists({1}, {}, 0);
    const size_t before = Questions().size();
    if (quiet_from_start) OnMain([&] { flags_->set_quiet(true); });
    Start(4, timing);  // 100 ms
    if (!quiet_from_start) {
      ASSERT_TRUE(WaitForQuestions(before + 1));
      OnMain([&] { flags_->set_quiet(true); });
    }
    std::this_thread::sleep_for(500ms);  // five periods
    const size_t held = Questions().size();
    EXPECT_EQ(held, before + (quiet_from_start ? 0 : 1));
    const auto ended = Clock::now();
    OnMain([&] { flags_->set_quiet(false); });
    ASSERT_TRUE(WaitForQuestions(held + 2));
    const std::vector<Question> asked = Questions();
    EXPECT_LT(asked[held].at - ended, 3 * timing.second);
    EXPECT_GE(asked[held + 1].at - asked[held].at, 3 * timing.second) << "questions piled up";
    StopTeaching();
  }
}

// The next question is announced as near `warm_up` steps before it is due, once, and taken back
// when a lengthened period or a quiet time moves it away; a period shorter than the warm-up keeps
// it near from one question to the next.
TEST_F(TeachingSession, NextQuestionIsAnnouncedAWarmUpAheadAndTakenBackWhenItMovesAway) {
  TeachingTiming timing;
  timing.second = 20ms;
  SetLists({1}, {}, 0);
  Start(15, timing);  // 300 ms; announced at 200 ms
  ASSERT_TRUE(WaitForQuestions(2));
  std::vector<Told> told = Announced();
  std::vector<Question> asked = Questions();
  ASSERT_GE(told.size(), 2u);
  EXPECT_TRUE(told[0].near && told[0].asked == 0) << "the first question is due at once";
  EXPECT_TRUE(told[1].near && told[1].asked == 1);
  EXPECT_GE(asked[1].at - told[1].at, 4 * timing.second) << "announced too late to warm";
  EXPECT_LE(asked[1].at - told[1].at, 10 * timing.second) << "announced too early";
  for (size_t i = 2; i < told.size(); ++i) EXPECT_NE(told[i].asked, told[i - 1].asked) << "told twice";

  // Announced, then pushed away by a longer period, then by a quiet time.
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet time" : "longer period");
    const size_t before = Announced().size();
    for (int i = 0; i < 200 && Announced().size() == before; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GT(Announced().size(), before);
    ASSERT_TRUE(Announced().back().near);
    const size_t questions = Questions().size();
    if (quiet) OnMain([&] { flags_->set_quiet(true); });
    else state_->period.store(30 * 60);
    std::this_thread::sleep_for(4 * timing.second);
    told = Announced();
    EXPECT_FALSE(told.back().near);
    EXPECT_EQ(Questions().size(), questions);
    if (quiet) OnMain([&] { flags_->set_quiet(false); });
    else state_->period.store(15);
    ASSERT_TRUE(WaitForQuestions(questions + 1, 2s));
    told = Announced();
    EXPECT_TRUE(told.back().near) << "the question came unannounced";
  }
  StopTeaching();

  // Shorter than the warm-up: near from the start of each period.
  told_.clear();
  questions_.clear();
  SetLists({1}, {}, 0);
  Start(3, timing);
  ASSERT_TRUE(WaitForQuestions(3));
  told = Announced();
  for (const Told& t : told) EXPECT_TRUE(t.near);
  StopTeaching();
}

// A suspend stops the steady clock but not the sleep-counting one: the period counts the sleep.
// One that ran out in it asks once, right after the resume, however many periods it held; one
// that did not asks when the rest of it has passed.
TEST_F(TeachingSession, PeriodCountsTheComputersSleep) {
  TeachingTiming timing;
  timing.second = 20ms;
  auto slept = std::make_shared<std::atomic<int64_t>>(0);  // nanoseconds
  timing.clock = [slept] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()) +
           std::chrono::nanoseconds(slept->load());
  };
  constexpr int32_t kPeriod = 50;  // steps
  struct Case {
    const char* name;
    int32_t sleep_steps;  // after 10 steps of the period have passed awake
    int32_t min_steps, max_steps;  // from the resume to the next question
  };
  for (const Case c : {Case{"ten periods asleep", 10 * kPeriod, 0, 4},
                       Case{"part of the period asleep", 20, 15, 32}}) {
    SCOPED_TRACE(c.name);
    SetLists({1}, {}, 0);
    const size_t before = Questions().size();
    Start(kPeriod, timing);
    ASSERT_TRUE(WaitForQuestions(before + 1));
    std::this_thread::sleep_for(10 * timing.second);
    const auto resumed = Clock::now();
    slept->fetch_add(std::chrono::nanoseconds(c.sleep_steps * timing.second).count());
    ASSERT_TRUE(WaitForQuestions(before + 2, 5s));
    const auto late = Questions()[before + 1].at - resumed;
    EXPECT_GE(late, c.min_steps * timing.second);
    EXPECT_LE(late, c.max_steps * timing.second);
    std::this_thread::sleep_for(10 * timing.second);
    EXPECT_EQ(Questions().size(), before + 2) << "a question for each period slept through";
    StopTeaching();
  }
}

TEST_F(TeachingSession, RestartDuringALongPeriodAsksAtOnce) {
  SetLists({1}, {}, 0);
  Start(30 * 60);  // real one-second steps
  ASSERT_TRUE(WaitForQuestions(1));
  std::this_thread::sleep_for(300ms);
  Clock::duration restart_took{};
  const auto start = Clock::now();
  OnMain([&] {  // the Get Question command
    flags_->set_teaching_enabled(false);
    flags_->set_window_open(true);
    const auto t = Clock::now();
    worker_->Restart();
    restart_took = Clock::now() - t;
    flags_->set_window_open(false);
    flags_->set_teaching_enabled(true);
  });
  EXPECT_LT(restart_took, 1100ms);
  ASSERT_TRUE(WaitForQuestions(2, 3s));
  EXPECT_LT(Questions()[1].at - start, 1100ms);
}

TEST_F(TeachingSession, QuestionDeferredByAnOpenWindowComesWhenItClosesWithoutAPeriod) {
  SetLists({1}, {}, 0);
  handler_ = [this](const Question&) {
    handler_ = nullptr;
    flags_->set_window_open(true);  // another window holds the teaching state
    return false;
  };
  Start(30 * 60);
  ASSERT_TRUE(WaitForQuestions(1));
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(Questions().size(), 1u);
  OnMain([&] { flags_->set_window_open(false); });
  ASSERT_TRUE(WaitForQuestions(2, 2s));
}

TEST_F(TeachingSession, StopFromInsideTheQuestionCallNeitherWaitsNorDeadlocks) {
  SetLists({1, 2}, {}, 0);
  handler_ = [this](const Question&) {
    const auto t = Clock::now();
    StopTeachingOnMain();  // the worker is blocked in this very call
    EXPECT_LT(Clock::now() - t, 100ms);
    return true;
  };
  Start(0);
  ASSERT_TRUE(WaitForQuestions(1));
  EXPECT_TRUE(StateReleased()) << "the abandoned worker did not end";
  EXPECT_EQ(Questions().size(), 1u);
  EXPECT_EQ(scope_.Log(), "");
}

TEST_F(TeachingSession, StopRacingTheDrawNeverReadsAnEmptiedList) {
  std::mt19937 rng(12345);
  std::vector<int32_t> study;
  for (int32_t id = 1; id <= 40; ++id) study.push_back(id);
  for (int round = 0; round < 150; ++round) {
    SetLists(study, {100, 101}, 30);
    Start(0);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
    StopTeaching();
    ASSERT_TRUE(StateReleased());
    flags_->set_current_unit_id(-1);
  }
  for (const Question& q : Questions()) {
    EXPECT_TRUE((q.unit_id >= 1 && q.unit_id <= 40) || q.unit_id == 100 || q.unit_id == 101)
        << q.unit_id;
  }
  EXPECT_EQ(scope_.Log(), "");
}

TEST_F(TeachingSession, StopWhileTheWorkerIsInsideItsDrawEndsItBeforeItReadsAList) {
  // The picker's draw is the pause point: the worker has passed its wait and holds the lists.
  std::promise<void> inside, go;
  std::shared_future<void> go_signal = go.get_future().share();
  {
    std::lock_guard<std::mutex> hold(state_->lists_lock);
    state_->picker = ObyOnePercents([&inside, go_signal, first = true]() mutable {
      if (first) {
        first = false;
        inside.set_value();
        go_signal.wait();
      }
      return 0u;
    });
  }
  SetLists({1, 2, 3}, {9}, 50);
  Start(0);
  inside.get_future().wait();

  std::thread main_stop([this] { StopTeaching(); });  // waits for the worker to finish its draw
  std::this_thread::sleep_for(50ms);
  go.set_value();
  main_stop.join();

  EXPECT_TRUE(StateReleased());
  EXPECT_TRUE(Questions().empty());
  EXPECT_EQ(flags_->current_unit_id(), -1);
  EXPECT_EQ(scope_.Log(), "");
}

TEST_F(TeachingSession, UnknownChoiceIsLoggedAndEndsTheWorker) {
  SetLists({1}, {}, 0);
  {
    std::lock_guard<std::mutex> hold(state_->lists_lock);
    state_->picker.SetOptions({{3, 100}});
  }
  Start(0);
  const auto end = Clock::now() + 5s;
  while (!WorkerFinished() && Clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(WorkerFinished());
  EXPECT_TRUE(Questions().empty());
  EXPECT_NE(scope_.Log().find("primary\\DBTeacher\\DBTeacher line 638: Unknown possibility taken"),
            std::string::npos);
}

}  // namespace
}  // namespace quibrel
