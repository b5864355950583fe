#pragma once
// The probes that tell QuietWatch (gtk/QuietWatch.h) when the desktop wants no questions: the
// screen saver, the login manager's session, and a full-screen window. Each owns its bus
// subscriptions or display filter and ends them with itself; a reply that arrives after it ended
// is dropped unread. Main thread only.

#include <functional>
#include <memory>
#include <string>

namespace quibrel::gtk {

class QuietProbe {
 public:
  // Whether the probe's service was found: still asking, not there (or broken), or answering.
  enum class Presence { kAsking, kAbsent, kAnswers };
  struct Events {
    // Quiet() may have changed.
    std::function<void()> changed;
    // presence() may have left kAsking.
    std::function<void()> settled;
    // Claims the run's one record of a probe that failed: true for the first caller only, who
    // then writes it.
    std::function<bool()> first_error;
  };

  virtual ~QuietProbe() = default;
  QuietProbe(const QuietProbe&) = delete;
  QuietProbe& operator=(const QuietProbe&) = delete;

  virtual bool Quiet() const = 0;
  Presence presence() const { return presence_; }
  // Why the probe is absent, for the record that no probe can tell a locked screen.
  const std::string& why_absent() const { return why_absent_; }

 protected:
  explicit QuietProbe(Events events) : events_(std::move(events)) {}
  void Changed() const;
  void Settled() const;
  bool FirstError() const { return events_.first_error && events_.first_error(); }

  Events events_;
  Presence presence_ = Presence::kAsking;
  std::string why_absent_;
};

// org.freedesktop.ScreenSaver on the session bus: quiet while it says it is active. Follows the
// service as it comes and goes.
std::unique_ptr<QuietProbe> WatchScreenSaver(QuietProbe::Events events);

// logind's own session on the system bus: quiet while it is locked or idle.
std::unique_ptr<QuietProbe> WatchLoginSession(QuietProbe::Events events);

// The windows of a display, as the full-screen probe needs them.
class WindowStates {
 public:
  struct Listener {
    virtual ~Listener() = default;
    // Another window may be active now.
    virtual void ActiveChanged() = 0;
    // `window`'s state may have changed.
    virtual void StateChanged(unsigned long window) = 0;
  };
  virtual ~WindowStates() = default;
  // Reports to `listener` from now on, until this object ends.
  virtual void Listen(Listener* listener) = 0;
  // The window named active (0 when none); its state changes are reported from now on.
  virtual unsigned long Active() = 0;
  virtual bool FullScreen(unsigned long window) = 0;
};

// The X server's windows; null without an X display.
std::unique_ptr<WindowStates> X11WindowStates();

// Quiet while the active window is in full screen. Absent when `windows` is null. Only `changed`
// of the events is used: there is no service to be absent or fail.
std::unique_ptr<QuietProbe> WatchFullScreen(std::unique_ptr<WindowStates> windows,
                                            QuietProbe::Events events);

}  // namespace quibrel::gtk
