#pragma once
// QuietWatch: keeps the teaching flags' quiet flag in step with the quiet times (app/QuietTimes),
// without polling anything:
//   - one main-loop timer, armed for the next moment the clock changes the answer (a pause
//     ending, quiet hours starting or ending);
//   - the session bus's org.freedesktop.ScreenSaver (signal ActiveChanged) and logind's session
//     on the system bus (LockedHint, IdleHint, through PropertiesChanged): a locked screen or an
//     idle session is quiet;
//   - on X11, property changes of the root window's _NET_ACTIVE_WINDOW and of the active window's
//     _NET_WM_STATE: an active window in full screen is quiet.
// Each of these conditions but the clock is a probe of its own (gtk/QuietProbes.h).
// A probe that is not there (no such service, no system bus, no X server) leaves its condition
// clear. When neither bus source can tell a locked screen, or one answers with an error, the error
// log gets one record and teaching goes on.
//
// Construction and ownership: one per trainer run, on the main thread, after the flags and the
// quiet times, which must outlive it. `changed` runs on the main thread after every change of
// the pause (the tray menu names its end).

#include <ctime>
#include <functional>
#include <memory>

namespace quibrel {
class TeachingFlags;
}

namespace quibrel::app {
class QuietTimes;
}

namespace quibrel::gtk {

class QuietWatch {
 public:
  QuietWatch(app::QuietTimes& times, TeachingFlags& flags, std::function<void()> changed);
  ~QuietWatch();
  QuietWatch(const QuietWatch&) = delete;
  QuietWatch& operator=(const QuietWatch&) = delete;

  // Brings the flag, the timer and the menu in step after the quiet times changed.
  void Refresh();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quibrel::gtk
