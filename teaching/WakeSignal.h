#pragma once
// WakeSignal: lets a thread sleep until some shared state changes, instead of polling it.
//
// The state itself lives elsewhere (atomics); the signal only carries the wake-up. A writer
// changes the state first and then calls Notify(); a waiter passes a predicate over that state.
// Because Notify() passes through the signal's mutex, a change made before Notify() is never
// missed by a waiter that checked the predicate just before it went to sleep.
//
// Shared by pointer: the teaching flags own one, and every worker that waits on the flags
// (and on its own stop request) waits on that same signal.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quibrel {

class WakeSignal {
 public:
  using Clock = std::chrono::steady_clock;

  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Wakes every waiter so it re-checks its predicate.
  void Notify() {
    { std::lock_guard<std::mutex> hold(mutex_); }
    changed_.notify_all();
  }

  // Sleeps until `ready()` holds or `deadline` has passed; returns ready(). The predicate runs
  // with the signal's mutex held, so it must only read (atomics) and never call Notify().
  template <typename Predicate>
  bool WaitUntil(Clock::time_point deadline, Predicate ready) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_until(hold, deadline, ready);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace quibrel
