#pragma once
// Runs a function on the GLib main loop's thread and blocks the calling thread until it has
// returned: the worker's way of handing a question to the main thread.
//
// A call made on the main thread itself runs at once (waiting there would never end). After
// Shutdown() no call runs any more and every blocked caller is released, so a worker that is
// still waiting when the program ends is never left hanging.
//
// Construct on the main thread (it records which thread that is); one object per process, kept
// until the main loop has ended.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "teaching/MainThread.h"

namespace quibrel::gtk {

class GtkMainThread : public MainThread {
 public:
  GtkMainThread();
  ~GtkMainThread();
  GtkMainThread(const GtkMainThread&) = delete;
  GtkMainThread& operator=(const GtkMainThread&) = delete;

  // Runs `work` on the main thread and returns when it has finished. An error it raises is raised
  // again in the caller. Returns without running `work` once shut down.
  void Call(const std::function<void()>& work) override;

  // Releases every blocked caller and refuses later calls. Main thread.
  void Shutdown();

  bool OnMainThread() const { return std::this_thread::get_id() == main_; }

 private:
  struct Request;
  static int Dispatch(void* request);

  std::thread::id main_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool shut_down_ = false;
};

}  // namespace quibrel::gtk
