/*
 * Exercises the worker-thread base through small subclasses whose Run records what it saw in
 * atomics, then checks start, restart, priority and destruction from the owning thread. The base
 * takes a start-suspended flag, several derived constructors call Resume themselves, and each
 * derived destructor calls EndThread. Destruction must join a worker that is not inside a call,
 * but return at once when the worker is blocked in CallOwner after a stop. Eventually polls
 * conditions so timing-dependent checks allow up to five seconds.
 */
#include "teaching/OrvelThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace quibrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sleeps in one-second steps, as the teaching period does, and records how each Run began.
class SleepyThread : public OrvelThread {
 public:
  explicit SleepyThread(bool start_suspended = false)
      : OrvelThread(-1, start_suspended) {
    std::this_thread::sleep_for(20ms);  // construction still going on after the base started
    constructed_.store(true);
    // Run may begin only after this call; the 20 ms sleep above gives a base that started the
    // thread early time to run Run against a half-built object, which saw_incomplete_object would
    // then record.
    if (!start_suspended) Resume();
  }
  // EndThread runs here rather than in the base destructor, so the thread stops before runs and
  // constructed_, which Run reads, are destroyed.
  ~SleepyThread() override { EndThread(); }

  std::atomic<int> runs{0};
  std::atomic<bool> saw_stop_at_entry{false};
  std::atomic<bool> saw_incomplete_object{false};

 protected:
  void Run(ThreadControl& self) override {
    if (!constructed_.load()) saw_incomplete_object.store(true);
    if (self.StopRequested()) saw_stop_at_entry.store(true);
    runs.fetch_add(1);
    // Loops until SleepUntil returns true; the restart test expects that to happen well within one
    // second of a stop, since it times Restart under 1100 ms.
    while (!self.SleepUntil(Clock::now() + 1000ms)) {
    }
  }

 private:
  std::atomic<bool> constructed_{false};
};

template <typename Predicate>
bool Eventually(Predicate p, std::chrono::milliseconds limit = 5000ms) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // The condition is checked once more after the limit, so one that turns true during the last
  // sleep still passes.
  return p();
}

TEST(OrvelThreadTest, RunStartsOnlyOnceTheDerivedObjectIsComplete) {
  SleepyThread t;
  ASSERT_TRUE(Eventually([&] { return t.runs.load() == 1; }));
  EXPECT_FALSE(t.saw_incomplete_object.load());
  EXPECT_FALSE(t.NotRunning());
  EXPECT_FALSE(t.Finished());
}

TEST(OrvelThreadTest, PriorityOneStepBelowNormalIsOneNiceStepUpForEveryThread) {
  const int process_nice = ::getpriority(PRIO_PROCESS, 0);
  SleepyThread t;
  ASSERT_TRUE(Eventually([&] { return t.runs.load() == 1; }));
  // The thread was built with -1 and its nice value must be the process's plus one; the check
  // repeats after Restart, once SystemThreadId is nonzero again, so the restarted thread must get
  // the same setting.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(t.SystemThreadId())), process_nice + 1);
  t.Restart();
  ASSERT_TRUE(Eventually([&] { return t.runs.load() == 2 && t.SystemThreadId() != 0; }));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(t.SystemThreadId())), process_nice + 1);
}

TEST(OrvelThreadTest, RestartOfASleepingWorkerIsPromptAndBeginsAfresh) {
  SleepyThread t;
  ASSERT_TRUE(Eventually([&] { return t.runs.load() == 1; }));
  std::this_thread::sleep_for(50ms);  // inside a one-second sleep
  const auto start = Clock::now();
  t.Restart();
  EXPECT_LT(Clock::now() - start, 1100ms);
  ASSERT_TRUE(Eventually([&] { return t.runs.load() == 2; }));
  // The stop request that Restart makes must not be visible at the second Run's entry, nor
  // afterwards to the owner.
  EXPECT_FALSE(t.saw_stop_at_entry.load());
  EXPECT_FALSE(t.StopRequested());
  EXPECT_FALSE(t.NotRunning());
}

TEST(OrvelThreadTest, SuspendedThreadWaitsForResumeAndRestartRunsAtOnce) {
  SleepyThread t(/*start_suspended=*/true);
  EXPECT_TRUE(t.StartSuspended());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(t.runs.load(), 0);
  t.Restart();
  ASSERT_TRUE(Eventually([&] { return t.runs.load() == 1; }));
}

// Counts its runs outside itself, so the count can be read once the object is gone.
class NeverResumedThread : public OrvelThread {
 public:
  explicit NeverResumedThread(std::atomic<int>& runs) : OrvelThread(-1, true), runs_(runs) {}
  ~NeverResumedThread() override { EndThread(); }

 protected:
  void Run(ThreadControl&) override { runs_.fetch_add(1); }

 private:
  std::atomic<int>& runs_;
};

TEST(OrvelThreadTest, NeverResumedThreadEndsWithItsObject) {
  std::atomic<int> runs{0};
  auto t = std::make_unique<NeverResumedThread>(runs);
  // Destruction runs on another thread so the wait can be limited to two seconds; the count must
  // stay zero, as ending a worker that was never resumed must not call Run.
  auto ended = std::async(std::launch::async, [&] { t.reset(); });
  ASSERT_EQ(ended.wait_for(2s), std::future_status::ready) << "destroying a never-resumed worker hung";
  EXPECT_EQ(runs.load(), 0);
}

class ReturningThread : public OrvelThread {
 public:
  ReturningThread() : OrvelThread(0, false) { Resume(); }
  ~ReturningThread() override { EndThread(); }

 protected:
  void Run(ThreadControl&) override {}
};

TEST(OrvelThreadTest, ObjectWhoseRunReturnedIsDestroyedWithoutWaiting) {
  auto t = std::make_unique<ReturningThread>();
  ASSERT_TRUE(Eventually([&] { return t->Finished(); }));
  const auto start = Clock::now();
  t.reset();
  // Run has already returned, so EndThread has nothing to wait for; the 100 ms only allows for
  // scheduling.
  EXPECT_LT(Clock::now() - start, 100ms);
}

TEST(OrvelThreadTest, DestructorStopsAWorkerItsOwnerForgotToStop) {
  auto t = std::make_unique<SleepyThread>();
  ASSERT_TRUE(Eventually([&] { return t->runs.load() == 1; }));
  t.reset();
}

// Blocks in a call to its owner until the owner answers, then keeps going until stopped.
class CallingThread : public OrvelThread {
 public:
  CallingThread(std::shared_future<void> answer, std::shared_ptr<std::atomic<int>> after_call)
      : OrvelThread(0, false), answer_(std::move(answer)), after_call_(std::move(after_call)) {
    Resume();
  }
  ~CallingThread() override { EndThread(); }

  std::atomic<bool> in_call{false};

 protected:
  void Run(ThreadControl& self) override {
    // Copies taken before the call: the object may be gone when the call returns.
    auto answer = answer_;
    auto after_call = after_call_;
    std::atomic<bool>* in_call_flag = &in_call;
    self.CallOwner([&] {
      in_call_flag->store(true);
      answer.wait();
    });
    // Stores 1 when the stop is seen after the call returns and 2 otherwise; the stop test expects
    // 1.
    after_call->store(self.StopRequested() ? 1 : 2);
  }

 private:
  std::shared_future<void> answer_;
  std::shared_ptr<std::atomic<int>> after_call_;
};

TEST(OrvelThreadTest, StopDuringACallToTheOwnerAbandonsTheThreadWithoutWaiting) {
  std::promise<void> answer;
  auto after_call = std::make_shared<std::atomic<int>>(0);
  auto t = std::make_unique<CallingThread>(answer.get_future().share(), after_call);
  ASSERT_TRUE(Eventually([&] { return t->in_call.load(); }));

  t->RequestStop();
  // A stop during a call already reports the thread finished, and destruction must not join it, so
  // after_call is still 0 while the thread stays blocked.
  EXPECT_TRUE(t->Finished());
  const auto start = Clock::now();
  t.reset();  // the thread is still blocked: this must not wait for it
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_EQ(after_call->load(), 0);

  answer.set_value();  // the owner's thread is free again: the thread sees its stop and ends
  // A use count of one shows the copy held in Run was released, that is, Run returned.
  ASSERT_TRUE(Eventually([&] { return after_call->load() != 0 && after_call.use_count() == 1; }));
  EXPECT_EQ(after_call->load(), 1);
}

TEST(OrvelThreadTest, StopBeforeTheCallKeepsTheThreadOutOfIt) {
  std::promise<void> never;
  auto after_call = std::make_shared<std::atomic<int>>(0);
  class Late : public OrvelThread {
   public:
    explicit Late(std::shared_ptr<std::atomic<int>> out) : OrvelThread(0, false), out_(out) {}
    ~Late() override { EndThread(); }
    void Go() { Resume(); }

   protected:
    void Run(ThreadControl& self) override {
      // The stop comes before Go, so CallOwner must return false without running the lambda, and 1
      // is stored; entering the lambda fails the test.
      out_->store(self.CallOwner([] { FAIL() << "entered a call after the stop"; }) ? 2 : 1);
    }

   private:
    std::shared_ptr<std::atomic<int>> out_;
  };
  {
    Late t(after_call);
    t.RequestStop();
    t.Go();
  }  // joined: the thread was not in a call, so the destructor waited for it
  EXPECT_EQ(after_call->load(), 1);
}

}  // namespace
}  // namespace quibrel
