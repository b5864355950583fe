#pragma once
// TeachingThread: the teaching worker. While a tree is taught it waits until teaching is ready,
// draws the next unit (finished or unfinished, by the picker; a uniform position in the list),
// stores its id in the flags' current_unit_id, hands the question to the main thread and waits
// the studying period, and again. When study_list is empty it hands over -1 (nothing left to
// study) once and ends.
//
// Construction and ownership
//   The knowledge database creates one when teaching starts and holds the only reference:
//     worker = std::make_unique<TeachingThread>(state, link);   // starts running
//   and stops it when teaching stops:
//     worker->RequestStop(); worker.reset();                     // then empty the lists
//   Destroying it waits for the thread (it ends within one wake of its wait, about at once)
//   unless the thread is blocked in its question call: then the object is destroyed without
//   waiting and the thread ends by itself when the main thread answers. This is the case when
//   the question handler, the question page's stop or the Knowledge Manager stops teaching.
//   The thread keeps the state, the flags, the main-thread port and the handler alive by shared
//   pointers until it has ended.
//   Restart() (Get Question) ends the current cycle at once and starts over from the first step.
//
// The question hand-off
//   The worker calls link.main_thread->Call with a task that runs link.ask on the main thread,
//   unless the worker's stop was requested before the main thread got to it (a stale question
//   is then dropped). link.ask returns true when the question was dealt with (shown, or the
//   nothing-to-study path taken), false when it could not be shown now because another window
//   held the teaching state; the worker then starts over at its first step, so the question
//   comes as soon as teaching is ready again, without a studying period.
//
// Timing: every wait for "ready" wakes on a change of the flags or the stop request (and
// re-checks every `recheck` to be safe, `quiet_recheck` while the flags are quiet), never by busy
// polling; the period is counted in steps of `second`, re-reading the period after each. What
// has passed is read from `clock`, which goes on while the computer sleeps: a period that ran out
// during a suspend asks once, within a step of the resume, however many periods the sleep held.
// A quiet time (see TeachingFlags) is not counted step by step: the worker sleeps until it ends,
// so a question that came due meanwhile is asked once, at its end.
// Tests shorten `second` and may move `clock`; the code path is the one the program runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "teaching/MainThread.h"
#include "teaching/OrvelThread.h"
#include "teaching/TeachingFlags.h"
#include "teaching/TeachingState.h"

namespace quibrel {

// The system's boot-time clock: monotonic, and running on through a suspend.
std::chrono::nanoseconds SleepCountingClock();

struct TeachingTiming {
  std::chrono::milliseconds second{1000};   // one step of the studying period
  std::chrono::milliseconds recheck{1000};  // safety re-check of a wait that saw no change
  std::chrono::milliseconds quiet_recheck{10000};  // the same while the flags' quiet is set
  // Time since some fixed point, the computer's sleep included (the steady clock stops during a
  // suspend, so a period counted on it alone would be late by the whole sleep).
  std::function<std::chrono::nanoseconds()> clock = SleepCountingClock;
};

// How a worker reaches the rest of the program; the app fills one at start-up and the database
// passes it to every worker it creates. `flags` must be set.
struct TeachingLink {
  std::shared_ptr<TeachingFlags> flags;
  std::shared_ptr<MainThread> main_thread;
  // The question handler; runs on the main thread (see above).
  std::function<bool()> ask;
  TeachingTiming timing;
  // Told on the worker's own thread, so it must not block: `true` once the next question is due
  // within `warm_up` steps of the period (the first question at once; a question whose period ran
  // out through a quiet time or a shortened period at the latest as it is asked), `false` when a
  // question announced so stops being near (the period was lengthened, a quiet time began). Each
  // announcement is told once. The window's view is started for it ahead of time.
  std::function<void(bool soon)> question_soon;
  int32_t warm_up = 5;
};

class TeachingThread : public OrvelThread {
 public:
  // One step below normal.
  static constexpr int32_t kPriority = -1;

  // Starts the worker (held back until this constructor has finished, or until Resume() when
  // `start_suspended`). `link.main_thread` and `link.ask` must be set.
  TeachingThread(std::shared_ptr<TeachingState> state, TeachingLink link,
                 bool start_suspended = false);
  ~TeachingThread() override;

 protected:
  void Run(ThreadControl& self) override;

 private:
  std::shared_ptr<TeachingState> state_;
  TeachingLink link_;
};

}  // namespace quibrel
