#include "gtk/QuietProbes.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "gtk/GlibHandles.h"
#include "gtk/ModalLoop.h"

namespace quibrel::gtk {
namespace {

constexpr uint32_t kLineSaverError = 71;
constexpr uint32_t kLineLoginError = 72;

constexpr char kSaverName[] = "org.freedesktop.ScreenSaver";
constexpr char kSaverPath[] = "/org/freedesktop/ScreenSaver";
constexpr char kLoginName[] = "org.freedesktop.login1";
constexpr char kLoginSession[] = "org.freedesktop.login1.Session";
constexpr int kCallTimeoutMs = 5000;

void Log(uint32_t line, const std::string& message) {
  LogErrorNoThrow(source::kApplicationMain, ErrorLogPath(), line, message);
}

// A bus call's end: false once its probe has ended (the probe is gone, so the caller returns at
// once without touching it); else true, with the reply, or no reply and the call's error.
bool CallEnded(GObject* bus, GAsyncResult* result, VariantPtr& reply, ErrorHolder& error) {
  reply = VariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
  return !CallScope::Cancelled(error.get());
}

class ScreenSaverProbe : public QuietProbe {
 public:
  explicit ScreenSaverProbe(Events events) : QuietProbe(std::move(events)) {
    ErrorHolder error;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus_) {
      presence_ = Presence::kAbsent;
      why_absent_ = error ? error.get()->message : "no session bus";
      return;
    }
    signal_ = SignalSubscription(
        bus_.get(), g_dbus_connection_signal_subscribe(
                        bus_.get(), nullptr, kSaverName, "ActiveChanged", nullptr, nullptr,
                        G_DBUS_SIGNAL_FLAGS_NONE, &ScreenSaverProbe::OnSignal, this, nullptr));
    watch_ = NameWatch(g_bus_watch_name_on_connection(bus_.get(), kSaverName,
                                                      G_BUS_NAME_WATCHER_FLAGS_NONE, &OnUp,
                                                      &OnGone, this, nullptr));
  }

  bool Quiet() const override { return active_; }

 private:
  static void OnSignal(GDBusConnection*, const char*, const char*, const char*, const char*,
                       GVariant* parameters, gpointer data) {
    auto* self = static_cast<ScreenSaverProbe*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean active = FALSE;
    g_variant_get(parameters, "(b)", &active);
    self->active_ = active;
    self->Changed();
  }

  static void OnUp(GDBusConnection* bus, const char*, const char* owner, gpointer data) {
    auto* self = static_cast<ScreenSaverProbe*>(data);
    g_dbus_connection_call(bus, owner, kSaverPath, kSaverName, "GetActive", nullptr,
                           G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                           self->calls_.get(), &ScreenSaverProbe::OnActive, self);
  }

  static void OnGone(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<ScreenSaverProbe*>(data);
    self->active_ = false;
    if (self->presence_ == Presence::kAsking) {
      self->presence_ = Presence::kAbsent;
      self->why_absent_ = std::string("no ") + kSaverName + " on the session bus";
      self->Settled();
    }
    self->Changed();
  }

  static void OnActive(GObject* bus, GAsyncResult* result, gpointer data) {
    VariantPtr reply;
    ErrorHolder error;
    if (!CallEnded(bus, result, reply, error)) return;
    auto* self = static_cast<ScreenSaverProbe*>(data);
    if (!reply) {
      // A service that cannot say is taken as not active; said once a run. That record stands
      // for the settled check's too, which would only repeat it.
      if (self->FirstError()) {
        Log(kLineSaverError, std::string("The screen saver's GetActive failed: ") +
                                 (error ? error.get()->message : "no reply") +
                                 "; the screen is taken as unlocked");
      }
      if (self->presence_ == Presence::kAsking) self->presence_ = Presence::kAbsent;
      self->why_absent_ = "it answered with an error";
      self->active_ = false;
    } else {
      gboolean active = FALSE;
      g_variant_get(reply.get(), "(b)", &active);
      self->presence_ = Presence::kAnswers;
      self->active_ = active;
    }
    self->Settled();
    self->Changed();
  }

  bool active_ = false;
  ObjectPtr<GDBusConnection> bus_;
  SignalSubscription signal_;
  NameWatch watch_;
  // Last, so it is cancelled first.
  CallScope calls_;
};

class LoginSessionProbe : public QuietProbe {
 public:
  explicit LoginSessionProbe(Events events) : QuietProbe(std::move(events)) {
    g_bus_get(G_BUS_TYPE_SYSTEM, calls_.get(), &LoginSessionProbe::OnBus, this);
  }

  bool Quiet() const override { return locked_ || idle_; }

 private:
  void Absent(std::string why) {
    presence_ = Presence::kAbsent;
    why_absent_ = std::move(why);
    Settled();
  }

  static void OnBus(GObject*, GAsyncResult* result, gpointer data) {
    ErrorHolder error;
    GDBusConnection* bus = g_bus_get_finish(result, error.out());
    if (CallScope::Cancelled(error.get())) return;
    auto* self = static_cast<LoginSessionProbe*>(data);
    if (!bus) {
      self->Absent(error ? error.get()->message : "no system bus");
      return;
    }
    self->bus_.reset(bus);
    g_dbus_connection_call(bus, kLoginName, "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "GetSession",
                           g_variant_new("(s)", "auto"), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, self->calls_.get(),
                           &LoginSessionProbe::OnSession, self);
  }

  static void OnSession(GObject* bus, GAsyncResult* result, gpointer data) {
    VariantPtr reply;
    ErrorHolder error;
    if (!CallEnded(bus, result, reply, error)) return;
    auto* self = static_cast<LoginSessionProbe*>(data);
    if (!reply) {
      self->Absent(error ? error.get()->message : "no session");
      return;
    }
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    const std::string session = path;
    self->signal_ = SignalSubscription(
        self->bus_.get(),
        g_dbus_connection_signal_subscribe(
            self->bus_.get(), kLoginName, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            session.c_str(), kLoginSession, G_DBUS_SIGNAL_FLAGS_NONE, &LoginSessionProbe::OnChanged,
            self, nullptr));
    self->AskHints(session);
  }

  void AskHints(const std::string& session) {
    g_dbus_connection_call(bus_.get(), kLoginName, session.c_str(),
                           "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", kLoginSession), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, calls_.get(),
                           &LoginSessionProbe::OnHints, this);
  }

  // Takes LockedHint and IdleHint from a dictionary of properties; true when either was there.
  bool TakeHints(GVariant* dictionary) {
    bool found = false;
    gboolean value = FALSE;
    if (g_variant_lookup(dictionary, "LockedHint", "b", &value)) {
      locked_ = value;
      found = true;
    }
    if (g_variant_lookup(dictionary, "IdleHint", "b", &value)) {
      idle_ = value;
      found = true;
    }
    return found;
  }

  static void OnHints(GObject* bus, GAsyncResult* result, gpointer data) {
    VariantPtr reply;
    ErrorHolder error;
    if (!CallEnded(bus, result, reply, error)) return;
    auto* self = static_cast<LoginSessionProbe*>(data);
    if (!reply) {
      if (self->FirstError()) {
        Log(kLineLoginError, std::string("The login manager's session properties failed: ") +
                                 (error ? error.get()->message : "no reply") +
                                 "; the screen is taken as unlocked");
      }
      self->locked_ = self->idle_ = false;
      if (self->presence_ == Presence::kAsking) self->Absent("it answered with an error");
      return;
    }
    const VariantPtr properties(g_variant_get_child_value(reply.get(), 0));
    self->TakeHints(properties.get());
    self->presence_ = Presence::kAnswers;
    self->Changed();
  }

  static void OnChanged(GDBusConnection*, const char*, const char* path, const char*, const char*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<LoginSessionProbe*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const VariantPtr changed(g_variant_get_child_value(parameters, 1));
    // A property only said to have changed is asked for.
    if (!self->TakeHints(changed.get())) {
      const char** invalidated = nullptr;
      g_variant_get_child(parameters, 2, "^a&s", &invalidated);
      bool hint = false;
      for (const char** name = invalidated; name && *name; ++name)
        hint = hint || g_str_equal(*name, "LockedHint") || g_str_equal(*name, "IdleHint");
      g_free(invalidated);
      if (hint) self->AskHints(path);
      return;
    }
    self->Changed();
  }

  bool locked_ = false;
  bool idle_ = false;
  ObjectPtr<GDBusConnection> bus_;
  SignalSubscription signal_;
  // Last, so it is cancelled first.
  CallScope calls_;
};

class FullScreenProbe : public QuietProbe, private WindowStates::Listener {
 public:
  FullScreenProbe(std::unique_ptr<WindowStates> windows, Events events)
      : QuietProbe(std::move(events)), windows_(std::move(windows)) {
    if (!windows_) {
      presence_ = Presence::kAbsent;
      why_absent_ = "no X display";
      return;
    }
    presence_ = Presence::kAnswers;
    windows_->Listen(this);
    ActiveChanged();
  }

  bool Quiet() const override { return full_screen_; }

 private:
  void ActiveChanged() override {
    active_ = windows_->Active();
    Read();
  }
  void StateChanged(unsigned long window) override {
    if (window == active_) Read();
  }
  void Read() {
    const bool full = active_ != 0 && windows_->FullScreen(active_);
    if (full == full_screen_) return;
    full_screen_ = full;
    Changed();
  }

  std::unique_ptr<WindowStates> windows_;
  unsigned long active_ = 0;
  bool full_screen_ = false;
};

class X11Windows : public WindowStates {
 public:
  explicit X11Windows(GdkDisplay* display)
      : display_(display),
        x_(GDK_DISPLAY_XDISPLAY(display)),
        root_(gdk_x11_get_default_root_xwindow()),
        net_active_(gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW")),
        net_state_(gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE")),
        net_full_screen_(gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_FULLSCREEN")) {}
  ~X11Windows() override {
    if (listener_) gdk_window_remove_filter(nullptr, &X11Windows::OnXEvent, this);
  }

  void Listen(Listener* listener) override {
    listener_ = listener;
    GdkWindow* root_window = gdk_get_default_root_window();
    gdk_window_set_events(root_window,
                          static_cast<GdkEventMask>(gdk_window_get_events(root_window) |
                                                    GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(nullptr, &X11Windows::OnXEvent, this);
  }

  unsigned long Active() override {
    Window found = 0;
    gdk_x11_display_error_trap_push(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_, root_, net_active_, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1) {
      found = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
    }
    if (data) XFree(data);
    if (found != 0 && found != watched_) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(x_, found, &attributes))
        XSelectInput(x_, found, attributes.your_event_mask | PropertyChangeMask);
    }
    gdk_x11_display_error_trap_pop_ignored(display_);
    watched_ = found;
    return found;
  }

  bool FullScreen(unsigned long window) override {
    bool full = false;
    gdk_x11_display_error_trap_push(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_, window, net_state_, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data && type == XA_ATOM && format == 32) {
      const auto* atoms = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) full = full || atoms[i] == net_full_screen_;
    }
    if (data) XFree(data);
    gdk_x11_display_error_trap_pop_ignored(display_);
    return full;
  }

 private:
  static GdkFilterReturn OnXEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Windows*>(data);
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
    const XPropertyEvent& property = event->xproperty;
    if (property.window == self->root_ && property.atom == self->net_active_) {
      self->listener_->ActiveChanged();
    } else if (property.atom == self->net_state_) {
      self->listener_->StateChanged(property.window);
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkDisplay* display_;
  Display* x_;
  Window root_;
  Atom net_active_, net_state_, net_full_screen_;
  Window watched_ = 0;
  Listener* listener_ = nullptr;
};

}  // namespace

void QuietProbe::Changed() const {
  if (events_.changed) Guarded(events_.changed);
}

void QuietProbe::Settled() const {
  if (events_.settled) events_.settled();
}

std::unique_ptr<QuietProbe> WatchScreenSaver(QuietProbe::Events events) {
  return std::make_unique<ScreenSaverProbe>(std::move(events));
}

std::unique_ptr<QuietProbe> WatchLoginSession(QuietProbe::Events events) {
  return std::make_unique<LoginSessionProbe>(std::move(events));
}

std::unique_ptr<WindowStates> X11WindowStates() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return std::make_unique<X11Windows>(display);
}

std::unique_ptr<QuietProbe> WatchFullScreen(std::unique_ptr<WindowStates> windows,
                                            QuietProbe::Events events) {
  return std::make_unique<FullScreenProbe>(std::move(windows), std::move(events));
}

}  // namespace quibrel::gtk
