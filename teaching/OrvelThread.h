#pragma once
// OrvelThread: the base of an object that owns one thread running one of its operations (Run).
//
// Stopping is cooperative: the owner raises the stop request and Run returns at its next check.
// Each thread the object starts gets its own ThreadControl, shared between the object and the
// thread, so a thread that outlives its object (see "abandoning" below) or that Restart left
// behind never reads or writes the flags of its successor.
//
// Construction and ownership
//   The base constructor creates the thread but holds it back at a gate, so it can never enter
//   Run before the derived object is complete. A derived class created running calls Resume()
//   as the last step of its own constructor; one created suspended leaves that to its owner.
//   A derived class's destructor must call EndThread() first: the base destructor runs after
//   the derived members are gone.
//
// Stopping, waiting and abandoning
//   RequestStop() sets the stop request and wakes the thread's waits. Restart() and the
//   destructor then wait (without time-out) until the thread reports finished, and join it.
//   A thread that is inside ThreadControl::CallOwner is waiting for its owner's thread, which
//   would never be answered while the owner waits for it. RequestStop decides this under one
//   lock with CallOwner: if the thread is in such a call, RequestStop marks it finished and
//   abandoned, and Restart/the destructor neither wait for it nor join it (they detach it). It
//   leaves the call when the owner's thread is free again, sees the stop request and ends. A
//   thread that is not in such a call when the stop is requested will never enter one.
//   Run must therefore not touch the derived object once it has entered CallOwner: it copies
//   what it needs (shared pointers) into locals on entry.
//
// Threads: every operation of the object, getters included, belongs to one thread, the owner's
// (Restart replaces the current thread's control). Run sees its own ThreadControl instead.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "teaching/WakeSignal.h"

namespace quibrel {

// What one started thread and its owner share. Run receives its own; it stays valid until Run
// returns, whatever happens to the object.
class ThreadControl : public std::enable_shared_from_this<ThreadControl> {
 public:
  explicit ThreadControl(std::shared_ptr<WakeSignal> wake) : wake_(std::move(wake)) {}

  bool StopRequested() const { return stop_.load(); }
  bool Finished() const { return finished_.load(); }

  // The signal a stop request notifies; waits in Run sleep on it.
  WakeSignal& Wake() const { return *wake_; }

  // Sleeps until the stop request or `deadline`; true when the stop request is set.
  bool SleepUntil(WakeSignal::Clock::time_point deadline);

  // Runs `call`, which may block until the owner's thread answers, unless the stop request is
  // already set (then returns false without calling). While the call runs, RequestStop abandons
  // this thread instead of waiting for it.
  bool CallOwner(const std::function<void()>& call);

  // The kernel's id of the thread (for /proc statistics); 0 until the thread has started.
  pid_t SystemId() const { return system_id_.load(); }

 private:
  friend class OrvelThread;

  std::shared_ptr<WakeSignal> wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> released_{false};   // the gate is open: the thread may enter Run
  std::atomic<bool> cancelled_{false};  // the gate is closed for good: leave without Run
  std::atomic<bool> exited_{false};     // the thread function has returned or is returning
  std::atomic<pid_t> system_id_{0};
  std::mutex call_mutex_;               // orders RequestStop against entering CallOwner
  bool in_call_ = false;                // guarded by call_mutex_
  bool abandoned_ = false;              // guarded by call_mutex_
};

class OrvelThread {
 public:
  // `priority` is relative to normal (-1 = one step below), applied to every thread started;
  // positive values need privileges and are ignored without them. `wake` is the signal the
  // thread's waits sleep on (a fresh one when null). Fails with "Can't create thread object"
  // (logged) when no thread can be created.
  OrvelThread(int32_t priority, bool start_suspended, std::shared_ptr<WakeSignal> wake = nullptr);
  OrvelThread(const OrvelThread&) = delete;
  OrvelThread& operator=(const OrvelThread&) = delete;
  // Requests the stop itself (an owner that forgot would otherwise wait forever), waits for a
  // thread that is not abandoned, and ends it.
  virtual ~OrvelThread();

  // Lets the held-back thread enter Run. Calling it again does nothing.
  void Resume();

  // Sets the stop request (when a thread exists) and wakes the thread; abandons a thread that
  // is inside CallOwner (see above). Never blocks for long.
  void RequestStop();

  // Ends the current thread (requesting its stop, waiting unless abandoned) and starts a new
  // one that runs Run from its beginning with the stop request clear. Fails with "Can't create
  // thread object" (logged); the object then has no thread.
  void Restart();

  bool StopRequested() const;
  // The current thread has returned from Run, is about to, or was abandoned.
  bool Finished() const;
  // No live thread belongs to the object.
  bool NotRunning() const { return not_running_.load(); }
  bool StartSuspended() const { return start_suspended_; }
  // The kernel's id of the current thread; 0 until it has started.
  pid_t SystemThreadId() const;

 protected:
  // The work. Runs on the object's thread; must check self.StopRequested() at least every
  // second and return when it is set. An exception ends the thread (it is already logged by
  // whoever raised it).
  virtual void Run(ThreadControl& self) = 0;

  // Requests the stop, waits for the thread unless abandoned, and ends it. Idempotent; the most
  // derived destructor calls it first.
  void EndThread();

 private:
  void StartThread(bool released, uint32_t log_line);

  const int32_t priority_;
  const bool start_suspended_;
  std::atomic<bool> not_running_{true};
  std::shared_ptr<WakeSignal> wake_;
  std::shared_ptr<ThreadControl> control_;  // the current thread's, or null
  std::thread thread_;
};

}  // namespace quibrel
