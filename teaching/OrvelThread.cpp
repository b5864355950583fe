#include "teaching/OrvelThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <system_error>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"

namespace quibrel {

namespace {

constexpr uint32_t kCreateLineConstructor = 91;
constexpr uint32_t kCreateLineRestart = 138;
constexpr char kCantCreate[] = "Can't create thread object";

// A long sleep between re-checks of a condition that is also signalled; only a safety net.
constexpr auto kSafetyRecheck = std::chrono::seconds(1);

// Linux keeps a nice value per thread; a priority one step below normal is one nice step up.
// Lowering nice needs privileges, so a positive priority may silently stay at normal.
void ApplyPriority(int32_t priority) {
  if (priority == 0) return;
  const id_t tid = static_cast<id_t>(::gettid());
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, tid);
  if (nice == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, nice - priority);
}

void ThreadMain(OrvelThread* object, std::shared_ptr<ThreadControl> control, int32_t priority,
                void (*run)(OrvelThread*, ThreadControl&)) {
  ApplyPriority(priority);
  run(object, *control);
}

}  // namespace

bool ThreadControl::SleepUntil(WakeSignal::Clock::time_point deadline) {
  return wake_->WaitUntil(deadline, [this] { return stop_.load(); });
}

bool ThreadControl::CallOwner(const std::function<void()>& call) {
  {
    std::lock_guard<std::mutex> hold(call_mutex_);
    if (stop_.load()) return false;
    in_call_ = true;
  }
  struct Leave {
    ThreadControl* control;
    ~Leave() {
      std::lock_guard<std::mutex> hold(control->call_mutex_);
      control->in_call_ = false;
    }
  } leave{this};
  call();
  return true;
}

OrvelThread::OrvelThread(int32_t priority, bool start_suspended, std::shared_ptr<WakeSignal> wake)
    : priority_(priority),
      start_suspended_(start_suspended),
      wake_(wake ? std::move(wake) : std::make_shared<WakeSignal>()) {
  StartThread(false, kCreateLineConstructor);
}

OrvelThread::~OrvelThread() { EndThread(); }

void OrvelThread::Resume() {
  if (!control_ || control_->released_.load()) return;
  control_->released_.store(true);
  wake_->Notify();
}

void OrvelThread::RequestStop() {
  if (!control_) return;
  {
    std::lock_guard<std::mutex> hold(control_->call_mutex_);
    control_->stop_.store(true);
    if (control_->in_call_) {
      // It waits for our thread; waiting for it would never end.
      control_->abandoned_ = true;
      control_->finished_.store(true);
    }
  }
  wake_->Notify();
}

void OrvelThread::Restart() {
  EndThread();
  StartThread(true, kCreateLineRestart);
}

bool OrvelThread::StopRequested() const { return control_ && control_->stop_.load(); }

bool OrvelThread::Finished() const { return !control_ || control_->finished_.load(); }

pid_t OrvelThread::SystemThreadId() const { return control_ ? control_->SystemId() : 0; }

void OrvelThread::EndThread() {
  if (!control_) return;
  std::shared_ptr<ThreadControl> control = control_;
  RequestStop();
  if (!control->released_.load()) {
    // Never let in: it leaves without running Run, so there is nothing to wait for but its exit.
    control->cancelled_.store(true);
    wake_->Notify();
  }
  while (!control->finished_.load()) {
    wake_->WaitUntil(WakeSignal::Clock::now() + kSafetyRecheck,
                     [&] { return control->finished_.load(); });
  }
  bool abandoned;
  {
    std::lock_guard<std::mutex> hold(control->call_mutex_);
    abandoned = control->abandoned_;
  }
  if (thread_.joinable()) {
    if (abandoned && !control->exited_.load()) {
      thread_.detach();  // it holds `control` and ends by itself
    } else {
      thread_.join();
    }
  }
  control_.reset();
  not_running_.store(true);
}

void OrvelThread::StartThread(bool released, uint32_t log_line) {
  auto control = std::make_shared<ThreadControl>(wake_);
  control->released_.store(released);
  auto run = [](OrvelThread* object, ThreadControl& self) {
    self.system_id_.store(::gettid());
    while (!self.released_.load() && !self.cancelled_.load()) {
      self.wake_->WaitUntil(WakeSignal::Clock::now() + kSafetyRecheck,
                            [&] { return self.released_.load() || self.cancelled_.load(); });
    }
    if (!self.cancelled_.load()) {
      self.finished_.store(false);
      try {
        object->Run(self);
      } catch (...) {
        // Whoever raised it logged it first; the error ends this thread only.
      }
    }
    // From here on `object` may be gone (an abandoned thread): only `self` is touched.
    self.finished_.store(true);
    self.exited_.store(true);
    self.wake_->Notify();
  };
  try {
    thread_ = std::thread(ThreadMain, this, control, priority_, +run);
  } catch (const std::system_error&) {
    RaiseMessage(source::kOrvelThread, log_line, kCantCreate);
  }
  control_ = std::move(control);
  not_running_.store(false);
}

}  // namespace quibrel
