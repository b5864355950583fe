#pragma once
// The view process's end of its connection to the trainer (gtk/ViewProcess is the trainer's):
// reads the trainer's messages from the inherited socket, answers its pings, and hands the rest to
// a Handler that drives the web engine; tells the trainer of navigations, scripts' results and the
// pointer. It keeps the protocol's state: the window the view is shown in, whose number each
// question about a navigation carries, and the questions awaiting their decision, all refused when
// the view leaves its window.
//
// GLib only, no display: tested through the message encoder and decoder. Main thread only.

#include <cstdint>
#include <set>
#include <string>

#include "app/ViewMessages.h"
#include "gtk/GlibHandles.h"

namespace quibrel::gtk {

class ViewConnection {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // Into the trainer's window, with its settings.
    virtual void Show(const app::view::Show& show) = 0;
    virtual void Navigate(const std::string& uri) = 0;
    // Runs the script; when `answer` is not 0, Answered(answer, ...) follows.
    virtual void Evaluate(uint32_t answer, const std::string& script) = 0;
    // The decision on a navigation asked about with Ask.
    virtual void Decided(uint32_t question, bool use) = 0;
    // Out of the window (which is about to go) and onto a blank page. Every question still
    // waiting has been refused (Decided false) before.
    virtual void Hide() = 0;
    // The connection is over: `code` 0 when the trainer closed it or has gone, 1 when it sent what
    // cannot be read any further. The handler ends the process.
    virtual void Closed(int code) = 0;
  };

  // `fd`: the connected socket, which blocks (the view waits for the trainer's answers anyway);
  // not closed here. `handler` must outlive this.
  ViewConnection(int fd, Handler& handler) : fd_(fd), handler_(handler) {}
  ViewConnection(const ViewConnection&) = delete;
  ViewConnection& operator=(const ViewConnection&) = delete;

  // Reads the socket whenever it has something, on the main loop.
  void Watch();
  // Bytes as they came from the socket (the watch calls it; tests feed it).
  void Received(const char* data, size_t size);

  // Asks the trainer whether a navigation goes ahead; Decided with the number returned follows.
  // 0 for an address too long to ask about: the navigation is refused.
  uint32_t Ask(const std::string& uri, bool followed, bool new_window);
  void Answered(uint32_t answer, bool taken);
  void PointerIn(uint32_t time, bool press);

  // The trainer's number of the window the view is in, 0 when none.
  uint32_t window() const { return window_; }

 private:
  static int OnReadable(int fd, unsigned condition, void* self);
  void Handle(const app::ToView& message);
  // False when the message is too large for a frame. A trainer that has gone closes.
  bool Send(const app::FromView& message);

  int fd_;
  Handler& handler_;
  SourceHandle watch_;
  app::ViewMessageReader reader_;
  uint32_t window_ = 0;
  uint32_t next_question_ = 0;
  std::set<uint32_t> asked_;  // awaiting their Decided
  bool closed_ = false;
};

}  // namespace quibrel::gtk
