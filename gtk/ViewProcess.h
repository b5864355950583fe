#pragma once
// The trainer's end of a view process (app/ViewMessages.h): starts the program with an argument
// vector, speaks to it over a private socket pair, and notices when it has gone, hung, or sent
// what cannot be read.
//
// A message that does not parse is logged and dropped. The process counts as gone, once, with one
// error-log record, when it exits or crashes, when the connection breaks or carries a frame past
// the size limit, when it leaves a ping unanswered for `Timing::missed_pings` ticks of the ping
// timer (the ticks only run while the trainer's loop does, so a trainer busy elsewhere never
// blames the view), or when it lets too much unread output pile up. Then it is killed, and the `ended` event
// says why. Destroying this object closes the connection: the process leaves on its own, or is
// killed two seconds later, and is reaped either way.
//
// GLib only (no display needed); main thread only.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ViewMessages.h"
#include "gtk/GlibHandles.h"

namespace quibrel::gtk {

class ViewProcess {
 public:
  struct Events {
    // Every well-formed message except the answers to pings. May run nested modal loops.
    std::function<void(const app::FromView&)> message;
    // The process is gone (see above), with the reason as it was logged. Called once, never from
    // inside Send.
    std::function<void(const std::string& why)> ended;
  };
  struct Timing {
    unsigned ping_ms = 2000;
    unsigned missed_pings = 5;
  };

  // Starts `argv` (argv[0] the program's path) with the connection as file descriptor 3 and the
  // argument "3" appended. A program that cannot be started is logged and raised.
  ViewProcess(std::vector<std::string> argv, Events events, Timing timing);
  ViewProcess(std::vector<std::string> argv, Events events)
      : ViewProcess(std::move(argv), std::move(events), Timing{}) {}
  ~ViewProcess();
  ViewProcess(const ViewProcess&) = delete;
  ViewProcess& operator=(const ViewProcess&) = delete;

  // Queues the message; dropped once the process has gone. A message too large for a frame is
  // logged and dropped.
  void Send(const app::ToView& message);
  bool Alive() const { return !ended_ && !closed_; }
  pid_t pid() const { return pid_; }

  // Largest output kept for a process that does not read it.
  static constexpr size_t kMaxUnsent = 8 << 20;

 private:
  static int OnReadable(int fd, unsigned condition, void* self);
  static int OnWritable(int fd, unsigned condition, void* self);
  static int OnPingTick(void* self);
  static void OnExited(int pid, int status, void* self);
  static int OnEndLater(void* self);
  static int OnClosedLong(void* self);
  void Read();
  void Flush();
  // The connection is gone: the process is given a moment to exit and say why.
  void Closed(const std::string& why);
  // Records the reason, kills the process and tells the owner from the main loop.
  void End(const std::string& why);

  Events events_;
  Timing timing_;
  pid_t pid_ = -1;
  int fd_ = -1;
  SourceHandle reader_;
  SourceHandle writer_;
  SourceHandle ping_timer_;
  SourceHandle exit_watch_;
  SourceHandle end_idle_;
  SourceHandle closed_timer_;
  std::string closed_why_;
  app::ViewMessageReader incoming_;
  std::string unsent_;
  uint32_t ping_ = 0;        // the ping awaiting its answer, 0 when none
  unsigned missed_ = 0;
  bool ended_ = false;
  bool exited_ = false;
  bool closed_ = false;
  std::string why_;
  // Cleared when this object goes, so a callback running below its destruction stops touching it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quibrel::gtk
