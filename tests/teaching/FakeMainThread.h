#pragma once
// A stand-in for the desktop's main loop: one thread that runs the tasks handed to it, one at a
// time, while the caller waits, as the real port does. Tests run their "main thread" actions
// (stopping teaching, opening windows) through Call as well, so those actions and the question
// handler are serialised exactly as on the desktop.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "teaching/MainThread.h"

namespace quibrel::testing {

class FakeMainThread : public MainThread {
 public:
  FakeMainThread() : loop_([this] { Loop(); }) {}
  ~FakeMainThread() override { Shutdown(); }

  void Call(const std::function<void()>& task) override {
    if (std::this_thread::get_id() == loop_.get_id()) {
      task();
      return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) return;
      queue_.push_back({&task, &done});
    }
    wake_.notify_one();
    finished.get();
  }

  // Later calls return without running their task; pending ones are dropped the same way.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_one();
    loop_.join();
  }

 private:
  struct Item {
    const std::function<void()>* task;
    std::promise<void>* done;
  };

  void Loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Item item = queue_.front();
      queue_.pop_front();
      if (stopping_) {
        item.done->set_value();
        continue;
      }
      hold.unlock();
      try {
        (*item.task)();
        item.done->set_value();
      } catch (...) {
        item.done->set_exception(std::current_exception());
      }
      hold.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread loop_;
};

}  // namespace quibrel::testing
