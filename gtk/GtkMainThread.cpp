#include "gtk/GtkMainThread.h"

#include <glib.h>

#include <memory>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// GLib hands a source to the main loop through its own futex-based locks, which ThreadSanitizer
// cannot see; these tell it that what the caller wrote before queueing is visible to Dispatch.
#define QUIBREL_HANDED_OVER(p) __tsan_release(p)
#define QUIBREL_TAKEN_OVER(p) __tsan_acquire(p)
#else
#define QUIBREL_HANDED_OVER(p) ((void)(p))
#define QUIBREL_TAKEN_OVER(p) ((void)(p))
#endif

namespace quibrel::gtk {

// Shared by the caller and the main loop; whichever side finishes last frees it, so a caller
// released by Shutdown() never leaves the main loop with a dangling request.
struct GtkMainThread::Request {
  GtkMainThread* owner;
  std::function<void()> work;
  std::exception_ptr error;
  bool finished = false;
};

GtkMainThread::GtkMainThread() : main_(std::this_thread::get_id()) {}

GtkMainThread::~GtkMainThread() { Shutdown(); }

void GtkMainThread::Call(const std::function<void()>& work) {
  if (OnMainThread()) {
    work();
    return;
  }
  auto* request = new std::shared_ptr<Request>(std::make_shared<Request>());
  std::shared_ptr<Request> mine = *request;
  mine->owner = this;
  mine->work = work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shut_down_) {
      delete request;
      return;
    }
  }
  // Always queued on the main context, never run inline: g_main_context_invoke would run it on
  // this very thread whenever the main thread happens not to hold the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GtkMainThread::Dispatch, request,
                        [](gpointer p) { delete static_cast<std::shared_ptr<Request>*>(p); });
  QUIBREL_HANDED_OVER(request);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return mine->finished || shut_down_; });
  if (!mine->finished) return;
  if (mine->error) std::rethrow_exception(mine->error);
}

int GtkMainThread::Dispatch(void* data) {
  QUIBREL_TAKEN_OVER(data);
  std::shared_ptr<Request> request = *static_cast<std::shared_ptr<Request>*>(data);
  GtkMainThread* owner = request->owner;
  {
    std::lock_guard<std::mutex> lock(owner->mutex_);
    if (owner->shut_down_) return G_SOURCE_REMOVE;
  }
  try {
    request->work();
  } catch (...) {
    request->error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(owner->mutex_);
    request->finished = true;
  }
  owner->done_.notify_all();
  return G_SOURCE_REMOVE;
}

void GtkMainThread::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
  }
  done_.notify_all();
}

}  // namespace quibrel::gtk
