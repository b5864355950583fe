#pragma once
// TeachingFlags: the process-wide flags through which the main thread steers the teaching
// worker, and the id of the unit being asked.
//
//   teaching_enabled   the worker may go ahead                                  initially false
//   window_open        a window or command holds the teaching state; wait       initially false
//   education_running  a tree is being taught (a worker exists)                 initially false
//   current_unit_id    the unit the current question asks; -1 for none         initially -1
//   page_mode          page the browser window opens with (PageMode)          initially Unset
//   quiet              no question may come now (a pause, quiet hours, a locked    initially false
//                      screen, a full-screen window); a question due meanwhile waits
//
// Teaching is "ready" exactly when teaching_enabled is set and window_open and quiet are clear.
// Every value is read and written atomically. Every setter notifies Wake(), so a worker sleeping
// until teaching is ready (or until its stop request) wakes on the change instead of polling.
//
// The program's root owns one; tests make their own. Shared by pointer because a worker abandoned
// by its owner may still read them until it ends.

#include <atomic>
#include <cstdint>
#include <memory>

#include "teaching/PageMode.h"
#include "teaching/WakeSignal.h"

namespace quibrel {

class TeachingFlags {
 public:
  TeachingFlags() : wake_(std::make_shared<WakeSignal>()) {}
  TeachingFlags(const TeachingFlags&) = delete;
  TeachingFlags& operator=(const TeachingFlags&) = delete;

  bool teaching_enabled() const { return teaching_enabled_.load(); }
  bool window_open() const { return window_open_.load(); }
  bool education_running() const { return education_running_.load(); }
  int32_t current_unit_id() const { return current_unit_id_.load(); }
  PageMode page_mode() const { return page_mode_.load(); }
  bool quiet() const { return quiet_.load(); }
  bool Ready() const { return teaching_enabled() && !window_open() && !quiet(); }

  void set_teaching_enabled(bool v) { Set(teaching_enabled_, v); }
  void set_window_open(bool v) { Set(window_open_, v); }
  void set_education_running(bool v) { Set(education_running_, v); }
  void set_current_unit_id(int32_t v) { Set(current_unit_id_, v); }
  void set_page_mode(PageMode v) { Set(page_mode_, v); }
  void set_quiet(bool v) { Set(quiet_, v); }

  // The signal every setter notifies.
  const std::shared_ptr<WakeSignal>& Wake() const { return wake_; }

 private:
  template <typename T, typename V>
  void Set(std::atomic<T>& flag, V value) {
    flag.store(value);
    wake_->Notify();
  }

  std::shared_ptr<WakeSignal> wake_;
  std::atomic<bool> teaching_enabled_{false};
  std::atomic<bool> window_open_{false};
  std::atomic<bool> education_running_{false};
  std::atomic<int32_t> current_unit_id_{-1};
  std::atomic<PageMode> page_mode_{PageMode::Unset};
  std::atomic<bool> quiet_{false};
};

}  // namespace quibrel
