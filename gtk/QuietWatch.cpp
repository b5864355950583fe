#include "gtk/QuietWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "app/QuietTimes.h"
#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "gtk/ModalLoop.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::gtk {
namespace {

constexpr uint32_t kLineNoLockProbe = 70;
constexpr uint32_t kLineSaverError = 71;
constexpr uint32_t kLineLoginError = 72;

constexpr char kSaverName[] = "org.freedesktop.ScreenSaver";
constexpr char kSaverPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kLoginName[] = "org.freedesktop.login1";
constexpr char kLoginSession[] = "org.freedesktop.login1.Session";
constexpr int kCallTimeoutMs = 5000;
// The timer never sleeps longer than this: its clock stands still while the machine is
// suspended, and a pause must still end on time after a resume.
constexpr std::time_t kLongestTimerSeconds = 60;

void Log(uint32_t line, const std::string& message) {
  LogErrorNoThrow(source::kApplicationMain, ErrorLogPath(), line, message);
}

bool Cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// A bus call's end: false once the watch has been cancelled (its state may be gone by then, so
// the caller returns at once); else true, with the reply, or no reply and the call's error.
bool CallEnded(GObject* bus, GAsyncResult* result, GVariant** reply, GError** error) {
  *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error);
  if (!Cancelled(*error)) return true;
  g_clear_error(error);
  return false;
}

enum class Probe { kAsking, kAbsent, kAnswers };

}  // namespace

struct QuietWatch::State {
  app::QuietTimes& times;
  TeachingFlags& flags;
  std::function<void()> changed;
  GCancellable* cancel = g_cancellable_new();
  guint timer = 0;
  std::time_t last_paused_until = 0;

  // The screen saver on the session bus.
  GDBusConnection* session_bus = nullptr;
  guint saver_signal = 0;
  guint saver_watch = 0;
  bool saver_active = false;
  Probe saver = Probe::kAsking;
  std::string saver_why;

  // logind's session on the system bus.
  GDBusConnection* system_bus = nullptr;
  guint login_signal = 0;
  bool login_locked = false;
  bool login_idle = false;
  Probe login = Probe::kAsking;
  std::string login_why;
  bool no_probe_logged = false;

  // The X server's active window.
  Display* x = nullptr;
  Window root = 0;
  Window active = 0;
  Atom net_active = 0, net_state = 0, net_full_screen = 0;
  bool full_screen = false;

  State(app::QuietTimes& t, TeachingFlags& f, std::function<void()> c)
      : times(t), flags(f), changed(std::move(c)) {}

  void Apply() {
    const std::time_t now = std::time(nullptr);
    times.Tick(now);
    times.SetScreenQuiet(saver_active || login_locked || login_idle);
    times.SetFullScreen(full_screen);
    const bool quiet = times.Quiet(now);
    if (quiet != flags.quiet()) flags.set_quiet(quiet);
    if (timer) g_source_remove(timer);
    timer = 0;
    const std::time_t next = times.NextChange(now);
    if (next != 0) {
      const std::time_t wait = std::clamp<std::time_t>(next - now, 1, kLongestTimerSeconds);
      timer = g_timeout_add_seconds(static_cast<guint>(wait), &State::OnTimer, this);
    }
    const std::time_t paused_until = times.PausedUntil(now);
    if (paused_until != last_paused_until) {
      last_paused_until = paused_until;
      if (changed) changed();
    }
  }

  static gboolean OnTimer(gpointer data) {
    auto* self = static_cast<State*>(data);
    self->timer = 0;
    Guarded([&] { self->Apply(); });
    return G_SOURCE_REMOVE;
  }

  // One record when nothing on either bus can tell a locked screen.
  void ProbeSettled() {
    if (saver == Probe::kAsking || login == Probe::kAsking) return;
    if (saver == Probe::kAnswers || login == Probe::kAnswers || no_probe_logged) return;
    no_probe_logged = true;
    Log(kLineNoLockProbe, "No screen saver (" + saver_why + ") and no login manager (" + login_why +
                              ") tells when the screen is locked; questions come whatever the "
                              "screen's state");
  }

  // --- org.freedesktop.ScreenSaver ---

  void WatchSaver() {
    GError* error = nullptr;
    session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session_bus) {
      saver = Probe::kAbsent;
      saver_why = error ? error->message : "no session bus";
      g_clear_error(&error);
      return;
    }
    saver_signal = g_dbus_connection_signal_subscribe(
        session_bus, nullptr, kSaverName, "ActiveChanged", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &State::OnSaverSignal, this, nullptr);
    saver_watch = g_bus_watch_name_on_connection(session_bus, kSaverName,
                                                 G_BUS_NAME_WATCHER_FLAGS_NONE, &State::OnSaverUp,
                                                 &State::OnSaverGone, this, nullptr);
  }

  static void OnSaverSignal(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean active = FALSE;
    g_variant_get(parameters, "(b)", &active);
    self->saver_active = active;
    Guarded([&] { self->Apply(); });
  }

  static void OnSaverUp(GDBusConnection* bus, const char*, const char* owner, gpointer data) {
    auto* self = static_cast<State*>(data);
    g_dbus_connection_call(bus, owner, kSaverPath, kSaverName, "GetActive", nullptr,
                           G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                           self->cancel, &State::OnSaverActive, self);
  }

  static void OnSaverGone(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->saver_active = false;
    if (self->saver == Probe::kAsking) {
      self->saver = Probe::kAbsent;
      self->saver_why = std::string("no ") + kSaverName + " on the session bus";
      self->ProbeSettled();
    }
    Guarded([&] { self->Apply(); });
  }

  static void OnSaverActive(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = nullptr;
    if (!CallEnded(bus, result, &reply, &error)) return;
    auto* self = static_cast<State*>(data);
    if (!reply) {
      // A service that cannot say is taken as not active; said once a run. That record stands
      // for the settled check's too, which would only repeat it.
      if (!self->no_probe_logged) {
        self->no_probe_logged = true;
        Log(kLineSaverError, std::string("The screen saver's GetActive failed: ") +
                                 (error ? error->message : "no reply") +
                                 "; the screen is taken as unlocked");
      }
      if (self->saver == Probe::kAsking) self->saver = Probe::kAbsent;
      self->saver_why = "it answered with an error";
      self->saver_active = false;
      g_clear_error(&error);
    } else {
      gboolean active = FALSE;
      g_variant_get(reply, "(b)", &active);
      g_variant_unref(reply);
      self->saver = Probe::kAnswers;
      self->saver_active = active;
    }
    self->ProbeSettled();
    Guarded([&] { self->Apply(); });
  }

  // --- logind ---

  void WatchLogin() {
    g_bus_get(G_BUS_TYPE_SYSTEM, cancel, &State::OnSystemBus, this);
  }

  void LoginAbsent(std::string why) {
    login = Probe::kAbsent;
    login_why = std::move(why);
    ProbeSettled();
  }

  static void OnSystemBus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (Cancelled(error)) {
      g_error_free(error);
      return;
    }
    auto* self = static_cast<State*>(data);
    if (!bus) {
      self->LoginAbsent(error ? error->message : "no system bus");
      g_clear_error(&error);
      return;
    }
    self->system_bus = bus;
    g_dbus_connection_call(bus, kLoginName, "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "GetSession",
                           g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, self->cancel,
                           &State::OnSession, self);
  }

  static void OnSession(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = nullptr;
    if (!CallEnded(bus, result, &reply, &error)) return;
    auto* self = static_cast<State*>(data);
    if (!reply) {
      self->LoginAbsent(error ? error->message : "no session");
      g_clear_error(&error);
      return;
    }
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    const std::string session = path;
    g_variant_unref(reply);
    self->login_signal = g_dbus_connection_signal_subscribe(
        self->system_bus, kLoginName, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        session.c_str(), kLoginSession, G_DBUS_SIGNAL_FLAGS_NONE, &State::OnLoginChanged, self,
        nullptr);
    self->AskLoginHints(session);
  }

  void AskLoginHints(const std::string& session) {
    g_dbus_connection_call(system_bus, kLoginName, session.c_str(),
                           "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", kLoginSession), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancel,
                           &State::OnLoginHints, this);
  }

  // Takes LockedHint and IdleHint from a dictionary of properties; true when either was there.
  bool TakeHints(GVariant* dictionary) {
    bool found = false;
    gboolean value = FALSE;
    if (g_variant_lookup(dictionary, "LockedHint", "b", &value)) {
      login_locked = value;
      found = true;
    }
    if (g_variant_lookup(dictionary, "IdleHint", "b", &value)) {
      login_idle = value;
      found = true;
    }
    return found;
  }

  static void OnLoginHints(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = nullptr;
    if (!CallEnded(bus, result, &reply, &error)) return;
    auto* self = static_cast<State*>(data);
    if (!reply) {
      if (!self->no_probe_logged) {
        self->no_probe_logged = true;
        Log(kLineLoginError, std::string("The login manager's session properties failed: ") +
                                 (error ? error->message : "no reply") +
                                 "; the screen is taken as unlocked");
      }
      self->login_locked = self->login_idle = false;
      if (self->login == Probe::kAsking) self->LoginAbsent("it answered with an error");
      g_clear_error(&error);
      return;
    }
    GVariant* properties = g_variant_get_child_value(reply, 0);
    self->TakeHints(properties);
    g_variant_unref(properties);
    g_variant_unref(reply);
    self->login = Probe::kAnswers;
    Guarded([&] { self->Apply(); });
  }

  static void OnLoginChanged(GDBusConnection*, const char*, const char* path, const char*,
                             const char*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    const bool found = self->TakeHints(changed);
    g_variant_unref(changed);
    // A property only said to have changed is asked for.
    if (!found) {
      const char** invalidated = nullptr;
      g_variant_get_child(parameters, 2, "^a&s", &invalidated);
      bool hint = false;
      for (const char** name = invalidated; name && *name; ++name)
        hint = hint || g_str_equal(*name, "LockedHint") || g_str_equal(*name, "IdleHint");
      g_free(invalidated);
      if (hint) self->AskLoginHints(path);
      return;
    }
    Guarded([&] { self->Apply(); });
  }

  // --- the X server's active window ---

  void WatchWindows() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    x = GDK_DISPLAY_XDISPLAY(display);
    root = gdk_x11_get_default_root_xwindow();
    net_active = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    net_state = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE");
    net_full_screen = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_FULLSCREEN");
    GdkWindow* root_window = gdk_get_default_root_window();
    gdk_window_set_events(root_window,
                          static_cast<GdkEventMask>(gdk_window_get_events(root_window) |
                                                    GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(nullptr, &State::OnXEvent, this);
    ReadActive();
  }

  void UnwatchWindows() {
    if (x) gdk_window_remove_filter(nullptr, &State::OnXEvent, this);
  }

  // The window the window manager names active, watched for its state from now on.
  void ReadActive() {
    Window found = 0;
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, root, net_active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1) {
      found = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
    }
    if (data) XFree(data);
    if (found != 0 && found != active) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(x, found, &attributes))
        XSelectInput(x, found, attributes.your_event_mask | PropertyChangeMask);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    active = found;
    ReadFullScreen();
  }

  void ReadFullScreen() {
    bool full = false;
    if (active != 0) {
      GdkDisplay* display = gdk_display_get_default();
      gdk_x11_display_error_trap_push(display);
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x, active, net_state, 0, 64, False, XA_ATOM, &type, &format, &count,
                             &after, &data) == Success &&
          data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) full = full || atoms[i] == net_full_screen;
      }
      if (data) XFree(data);
      gdk_x11_display_error_trap_pop_ignored(display);
    }
    if (full != full_screen) {
      full_screen = full;
      Guarded([&] { Apply(); });
    }
  }

  static GdkFilterReturn OnXEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<State*>(data);
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
    const XPropertyEvent& property = event->xproperty;
    if (property.window == self->root && property.atom == self->net_active) {
      self->ReadActive();
    } else if (property.window == self->active && property.atom == self->net_state) {
      self->ReadFullScreen();
    }
    return GDK_FILTER_CONTINUE;
  }
};

QuietWatch::QuietWatch(app::QuietTimes& times, TeachingFlags& flags, std::function<void()> changed)
    : state_(std::make_shared<State>(times, flags, std::move(changed))) {
  state_->last_paused_until = times.PausedUntil(std::time(nullptr));
  state_->WatchSaver();
  state_->WatchLogin();
  state_->WatchWindows();
  state_->Apply();
}

QuietWatch::~QuietWatch() {
  State& s = *state_;
  g_cancellable_cancel(s.cancel);
  if (s.timer) g_source_remove(s.timer);
  s.UnwatchWindows();
  if (s.saver_watch) g_bus_unwatch_name(s.saver_watch);
  if (s.session_bus) {
    if (s.saver_signal) g_dbus_connection_signal_unsubscribe(s.session_bus, s.saver_signal);
    g_object_unref(s.session_bus);
  }
  if (s.system_bus) {
    if (s.login_signal) g_dbus_connection_signal_unsubscribe(s.system_bus, s.login_signal);
    g_object_unref(s.system_bus);
  }
  g_object_unref(s.cancel);
}

void QuietWatch::Refresh() { state_->Apply(); }

}  // namespace quibrel::gtk
