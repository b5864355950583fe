#include "teaching/TeachingThread.h"

#include <time.h>

#include <atomic>
#include <optional>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "teaching/RandomNumber.h"

namespace quibrel {

namespace {

constexpr uint32_t kLineUnknownPossibility = 638;
constexpr int32_t kChooseFinished = 1;
constexpr int32_t kChooseUnfinished = 2;

// What Run works with. Copied out of the object when Run starts, because once the worker has
// entered its question call the object may be destroyed under it.
struct Loop {
  ThreadControl& self;
  std::shared_ptr<TeachingState> state;
  TeachingLink link;

  // Whether the next question was last announced as near (see TeachingLink::question_soon).
  mutable bool soon = false;

  TeachingFlags& flags() const { return *link.flags; }

  void Soon(bool near) const {
    if (near == soon) return;
    soon = near;
    if (link.question_soon) link.question_soon(near);
  }

  // The wait step: false when Run must end (stop request), true once teaching is ready.
  // With `through_quiet`, a quiet time does not hold the wait (the period's own count sees to
  // it, so a period runs on through a quiet time as it does through an open window).
  bool Wait(bool through_quiet = false) const {
    auto ready = [&] {
      return through_quiet ? flags().teaching_enabled() && !flags().window_open() : flags().Ready();
    };
    for (;;) {
      if (self.StopRequested()) return false;
      if (ready()) return true;
      flags().Wake()->WaitUntil(WakeSignal::Clock::now() + Recheck(),
                                [&] { return self.StopRequested() || ready(); });
    }
  }

  // A quiet time lasts minutes or hours and its end is always notified: re-checking it every
  // second would only cost wake-ups.
  std::chrono::milliseconds Recheck() const {
    return flags().quiet() ? link.timing.quiet_recheck : link.timing.recheck;
  }

  enum class Draw { kStop, kEmpty, kDrawn };

  // Checks, draws a position and reads the id in one hold of the lists lock, so a list emptied
  // or shrunk by the main thread is never read past its end; and never after the stop request,
  // which the owner sets before it empties the lists.
  Draw DrawFrom(VectorXP<int32_t> TeachingState::*list, int32_t* id) const {
    std::lock_guard<std::mutex> hold(state->lists_lock);
    if (self.StopRequested()) return Draw::kStop;
    const VectorXP<int32_t>& ids = (*state).*list;
    if (ids.Empty()) return Draw::kEmpty;
    const uint32_t i = ids.Count() > 1 ? RandomNumber() % ids.Count() : 0;
    *id = ids.At(i);
    return Draw::kDrawn;
  }

  // nullopt when Run must end.
  std::optional<bool> IsEmpty(VectorXP<int32_t> TeachingState::*list) const {
    std::lock_guard<std::mutex> hold(state->lists_lock);
    if (self.StopRequested()) return std::nullopt;
    return ((*state).*list).Empty();
  }

  std::optional<int32_t> Choose() const {
    std::lock_guard<std::mutex> hold(state->lists_lock);
    if (self.StopRequested()) return std::nullopt;
    return state->picker.Choose();
  }

  enum class Asked { kTaken, kDeferred, kEnd };

  // Hands the question to the main thread and waits for its handler. The task holds what it
  // touches by shared pointer: a main thread shutting down may release this call while the
  // handler is still on its stack.
  Asked Ask() const {
    struct Outcome {
      std::atomic<bool> ran{false};
      std::atomic<bool> taken{false};
    };
    auto outcome = std::make_shared<Outcome>();
    std::shared_ptr<ThreadControl> me = self.shared_from_this();
    std::function<bool()> ask = link.ask;
    self.CallOwner([&] {
      link.main_thread->Call([outcome, me, ask] {
        outcome->ran.store(true);
        // Runs on the main thread, where stops are requested: a question from a worker that was
        // stopped while the call was on its way is not shown.
        if (!me->StopRequested()) outcome->taken.store(ask());
      });
    });
    // A main thread that no longer runs tasks is shutting down: there is nobody left to ask.
    if (self.StopRequested() || !outcome->ran.load()) return Asked::kEnd;
    return outcome->taken.load() ? Asked::kTaken : Asked::kDeferred;
  }

  // The studying period: false when Run must end.
  bool WaitPeriod() const {
    soon = false;  // the last announcement was for the question just asked
    if (!Wait(true)) return false;
    const auto began = link.timing.clock();
    for (;;) {
      const auto passed = link.timing.clock() - began;
      const auto counted = static_cast<int32_t>(passed / link.timing.second);
      // Read afresh each step: a period shortened below what has already passed ends here.
      const int32_t period = state->period.load();
      if (counted >= period) return true;
      Soon(period - counted <= link.warm_up && !flags().quiet());
      if (flags().quiet()) {
        // Nothing is asked before the quiet time ends, so its seconds need no counting one by
        // one: the clock counts them when it ends, and a period that ran out meanwhile asks at
        // once.
        flags().Wake()->WaitUntil(WakeSignal::Clock::now() + link.timing.quiet_recheck,
                                  [&] { return self.StopRequested() || !flags().quiet(); });
        if (self.StopRequested()) return false;
        continue;
      }
      // To the next whole step, so that the time each step takes does not add up over a long
      // period.
      const auto to_next = (counted + 1) * link.timing.second - passed;
      if (self.SleepUntil(WakeSignal::Clock::now() +
                          std::chrono::duration_cast<WakeSignal::Clock::duration>(to_next)))
        return false;
    }
  }

  void Run() const {
    // The first question is asked as soon as teaching is ready.
    Soon(true);
    for (;;) {
      if (!Wait()) return;

      std::optional<bool> nothing_to_study = IsEmpty(&TeachingState::study_list);
      if (!nothing_to_study) return;
      if (*nothing_to_study) {
        if (!Wait()) return;
        flags().set_current_unit_id(-1);
        if (!Wait()) return;
        const Asked asked = Ask();
        if (asked == Asked::kEnd) return;
        if (asked == Asked::kDeferred) continue;  // say it again once teaching is ready
        Wait();
        return;
      }

      if (!Wait()) return;
      std::optional<int32_t> choice = Choose();
      if (!choice) return;

      int32_t id = 0;
      bool drawn = false;
      if (*choice == kChooseFinished) {
        if (!Wait()) return;
        std::optional<bool> no_review = IsEmpty(&TeachingState::review_list);
        if (!no_review) return;
        if (!*no_review) {
          // The waits before taking a position and before reading it; both are taken first so
          // the position and the id come from one look at the list.
          if (!Wait() || !Wait()) return;
          Draw d = DrawFrom(&TeachingState::review_list, &id);
          if (d == Draw::kStop) return;
          drawn = d == Draw::kDrawn;
        }
        // An empty review list falls back to an unfinished unit.
      } else if (*choice != kChooseUnfinished) {
        RaiseMessage(source::kDBTeacher, kLineUnknownPossibility, "Unknown possibility taken");
      }

      if (!drawn) {
        if (!Wait()) return;
        std::optional<bool> no_study = IsEmpty(&TeachingState::study_list);
        if (!no_study) return;
        if (*no_study) {
          if (!Wait()) return;
          continue;
        }
        if (!Wait() || !Wait()) return;
        Draw d = DrawFrom(&TeachingState::study_list, &id);
        if (d == Draw::kStop) return;
        if (d == Draw::kEmpty) continue;
      }

      flags().set_current_unit_id(id);
      if (!Wait()) return;
      Soon(true);
      const Asked asked = Ask();
      if (asked == Asked::kEnd) return;
      if (asked == Asked::kDeferred) continue;  // ask anew once teaching is ready, no period
      if (!WaitPeriod()) return;
    }
  }
};

}  // namespace

std::chrono::nanoseconds SleepCountingClock() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TeachingThread::TeachingThread(std::shared_ptr<TeachingState> state, TeachingLink link,
                               bool start_suspended)
    : OrvelThread(kPriority, start_suspended, link.flags->Wake()),
      state_(std::move(state)),
      link_(std::move(link)) {
  if (!start_suspended) Resume();
}

TeachingThread::~TeachingThread() { EndThread(); }

void TeachingThread::Run(ThreadControl& self) {
  Loop loop{self, state_, link_};
  loop.Run();
}

}  // namespace quibrel
