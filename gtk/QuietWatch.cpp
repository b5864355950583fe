/*
 * Feeds the probes' readings and the clock into the quiet times, and writes the result to the
 * flags' quiet flag. Every probe event, every timer firing and every Refresh ends in State::Apply.
 * Apply ticks the times, sets the screen and full-screen conditions, copies the quiet answer to
 * the flags, rearms the one timer and calls `changed` when the pause end moves. The probes hold
 * callbacks that point into State, so State lives behind a pointer and the destructor ends the
 * probes first.
 */
#include "gtk/QuietWatch.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/QuietTimes.h"
#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "gtk/GlibHandles.h"
#include "gtk/ModalLoop.h"
#include "gtk/QuietProbes.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::gtk {
namespace {

constexpr uint32_t kLineNoLockProbe = 70;
// The timer never sleeps longer than this: its clock stands still while the machine is
// suspended, and a pause must still end on time after a resume.
constexpr std::time_t kLongestTimerSeconds = 60;

}  // namespace

struct QuietWatch::State {
  app::QuietTimes& times;
  TeachingFlags& flags;
  std::function<void()> changed;
  SourceHandle timer;
  std::time_t last_paused_until = 0;
  bool error_logged = false;
  std::unique_ptr<QuietProbe> saver;
  std::unique_ptr<QuietProbe> login;
  std::unique_ptr<QuietProbe> full_screen;

  State(app::QuietTimes& t, TeachingFlags& f, std::function<void()> c)
      : times(t), flags(f), changed(std::move(c)) {}

  // A probe that could not be made counts as not quiet.
  static bool Quiet(const std::unique_ptr<QuietProbe>& probe) { return probe && probe->Quiet(); }

  void Apply() {
    const std::time_t now = std::time(nullptr);
    times.Tick(now);
    // Either bus source being quiet makes the screen quiet.
    times.SetScreenQuiet(Quiet(saver) || Quiet(login));
    times.SetFullScreen(Quiet(full_screen));
    const bool quiet = times.Quiet(now);
    if (quiet != flags.quiet()) flags.set_quiet(quiet);
    // Dropping the old timer first keeps at most one pending; a NextChange of 0 arms none.
    timer.reset();
    const std::time_t next = times.NextChange(now);
    if (next != 0) {
      // A change 600 s away waits 60 s, then Apply reckons again; a change already due waits 1 s.
      const std::time_t wait = std::clamp<std::time_t>(next - now, 1, kLongestTimerSeconds);
      timer = SourceHandle::TimeoutSeconds(static_cast<unsigned>(wait), &State::OnTimer, this);
    }
    const std::time_t paused_until = times.PausedUntil(now);
    // Seeded in the constructor, so `changed` runs only when the pause end really moves.
    if (paused_until != last_paused_until) {
      last_paused_until = paused_until;
      if (changed) changed();
    }
  }

  static gboolean OnTimer(gpointer data) {
    auto* self = static_cast<State*>(data);
    // The source ends by returning G_SOURCE_REMOVE, so the handle is let go before Apply may arm a
    // new one.
    self->timer.reset();
    Guarded([&] { self->Apply(); });
    return G_SOURCE_REMOVE;
  }

  // One record when nothing on either bus can tell a locked screen.
  void ProbeSettled() {
    using Presence = QuietProbe::Presence;
    // While the constructor has made only the screen saver, login is still null and the record
    // waits; the constructor's own call looks again.
    if (!saver || !login) return;
    if (saver->presence() == Presence::kAsking || login->presence() == Presence::kAsking) return;
    if (saver->presence() == Presence::kAnswers || login->presence() == Presence::kAnswers) return;
    if (error_logged) return;
    error_logged = true;
    LogErrorNoThrow(source::kApplicationMain, ErrorLogPath(), kLineNoLockProbe,
                    "No screen saver (" + saver->why_absent() + ") and no login manager (" +
                        login->why_absent() +
                        ") tells when the screen is locked; questions come whatever the "
                        "screen's state");
  }

  QuietProbe::Events Events() {
    QuietProbe::Events events;
    events.changed = [this] { Apply(); };
    events.settled = [this] { ProbeSettled(); };
    // Shares error_logged with ProbeSettled, so the run gets one probe record in all.
    events.first_error = [this] { return !std::exchange(error_logged, true); };
    return events;
  }
};

QuietWatch::QuietWatch(app::QuietTimes& times, TeachingFlags& flags, std::function<void()> changed)
    : state_(std::make_unique<State>(times, flags, std::move(changed))) {
  State& s = *state_;
  s.last_paused_until = times.PausedUntil(std::time(nullptr));
  s.saver = WatchScreenSaver(s.Events());
  s.login = WatchLoginSession(s.Events());
  s.full_screen = WatchFullScreen(X11WindowStates(), s.Events());
  // A probe that settled while the others were still being made is looked at again.
  s.ProbeSettled();
  s.Apply();
}

// The probes go before the state they report to.
QuietWatch::~QuietWatch() {
  state_->full_screen.reset();
  state_->login.reset();
  state_->saver.reset();
}

void QuietWatch::Refresh() { state_->Apply(); }

}  // namespace quibrel::gtk
