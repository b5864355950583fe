#include "gtk/NotificationArea.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <string>

#include "gtk/ModalLoop.h"
#include "gtk/OrvelTray.h"

namespace quibrel::gtk {
namespace {
// Enough for a panel that fails and one that comes late; more is a desktop where neither path
// works, and moving on would only flicker.
constexpr int kMostSwitches = 3;
}  // namespace

struct NotificationArea::Calls {
  static gboolean GraceOver(gpointer data) {
    Guarded([&] { static_cast<NotificationArea*>(data)->GraceOver(); });
    return G_SOURCE_REMOVE;
  }
  static gboolean Poll(gpointer data) {
    auto* self = static_cast<NotificationArea*>(data);
    Guarded([&] { self->Poll(); });
    // Once the icon shows there is no late panel left to wait for, and an idle trainer should
    // not wake every second for the rest of the window.
    const bool more = !self->Shown() && g_get_monotonic_time() - self->started_ <
                                            static_cast<gint64>(self->timing_.late_seconds) * G_USEC_PER_SEC;
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  static gboolean TellMissing(gpointer data) {
    auto* self = static_cast<NotificationArea*>(data);
    // The box runs a loop of its own; the watch goes on meanwhile and may close it.
    self->telling_ = true;
    Guarded([&] { self->callbacks_.on_missing(); });
    self->telling_ = false;
    return G_SOURCE_REMOVE;
  }
};

NotificationArea::NotificationArea(const std::string& program_folder, Callbacks callbacks, Timing timing)
    : program_folder_(program_folder), callbacks_(std::move(callbacks)), timing_(timing) {}

NotificationArea::~NotificationArea() = default;

bool NotificationArea::XEmbedTrayPresent() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(gdk_screen_get_default()));
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
#else
  return false;
#endif
}

void NotificationArea::UseActivationToken(const std::string& token) {
  if (token.empty()) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  // The windows run on X11 where an X server exists; compositors take the token as the startup
  // id of the window presented next.
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, token.c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
}

void NotificationArea::Create(const std::string& tip) {
  tip_ = tip;
  if (path_ != Path::Unset) {
    Use(path_);
    return;
  }
  started_ = g_get_monotonic_time();
#ifdef GDK_WINDOWING_X11
  const bool x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
  const bool x11 = false;
#endif
  // The panel's protocol when a watcher is on the bus, or when there is no X server for an
  // XEmbed tray at all (a watcher may still come); otherwise the XEmbed tray.
  Use(!x11 || SniTray::WatcherPresent() ? Path::Item : Path::XEmbed);
  grace_ = SourceHandle::Timeout(timing_.grace_ms, &Calls::GraceOver, this);
  poll_ = SourceHandle::Timeout(timing_.poll_ms, &Calls::Poll, this);
}

void NotificationArea::Use(Path path) {
  if (path != path_ && path_ != Path::Unset && ++switches_ > kMostSwitches) {
    Missing();
    return;
  }
  if (path != path_) {
    if (path_ == Path::Item && item_ && item_->Exists()) item_->Remove();
    if (path_ == Path::XEmbed && xembed_ && xembed_->Exists()) xembed_->Remove();
    path_ = path;
  }
  if (path == Path::Item) {
    if (!item_) {
      SniTray::Callbacks calls;
      calls.on_activate = [this](const std::string& token) {
        UseActivationToken(token);
        callbacks_.on_left_click();
      };
      calls.on_context_menu = callbacks_.on_right_click;
      calls.menu = callbacks_.menu;
      calls.on_command = callbacks_.on_command;
      calls.on_shown = [this] { Arrived(); };
      calls.on_unreachable = [this] { Unreachable(); };
      calls.on_hover = callbacks_.on_hover;
      item_ = std::make_unique<SniTray>(program_folder_ + "icons", std::move(calls), timing_.item);
    }
    if (!item_->Exists()) item_->Create(tip_);
    if (!shown_tip_.empty()) item_->ShowTip(shown_tip_);
  } else {
    if (!xembed_)
      xembed_ = std::make_unique<OrvelTray>(program_folder_ + "icons/quibrel.png", callbacks_.on_left_click,
                                            callbacks_.on_right_click, callbacks_.on_hover);
    if (!xembed_->Exists()) xembed_->Create(tip_);
    if (!shown_tip_.empty()) xembed_->ShowTip(shown_tip_);
  }
}

void NotificationArea::Remove() {
  if (path_ == Path::Item) item_->Remove();
  if (path_ == Path::XEmbed) xembed_->Remove();
}

bool NotificationArea::Exists() const {
  if (path_ == Path::Item) return item_->Exists();
  if (path_ == Path::XEmbed) return xembed_->Exists();
  return false;
}

void NotificationArea::ShowTip(const std::string& tip) {
  shown_tip_ = tip;
  if (path_ == Path::Item) item_->ShowTip(tip);
  if (path_ == Path::XEmbed) xembed_->ShowTip(tip);
}

bool NotificationArea::Shown() const {
  if (path_ == Path::Item) return item_->Shown();
  if (path_ == Path::XEmbed) return xembed_->Embedded();
  return false;
}

void NotificationArea::MenuChanged() {
  if (item_) item_->MenuChanged();
}

void NotificationArea::GraceOver() {
  if (Shown()) return;
  // An item still being confirmed decides for itself (Unreachable) within its attempts.
  if (path_ == Path::Item && item_->Trying()) return;
  if (path_ == Path::Item && XEmbedTrayPresent()) {
    Use(Path::XEmbed);
    return;
  }
  if (path_ == Path::XEmbed && SniTray::WatcherPresent()) {
    Use(Path::Item);
    return;
  }
  Missing();
}

void NotificationArea::Unreachable() {
  if (path_ != Path::Item) return;
  if (XEmbedTrayPresent()) {
    Use(Path::XEmbed);
    // The tray embeds the icon in a moment; until then the grace check waits for it.
    if (!grace_.active()) grace_ = SourceHandle::Timeout(timing_.grace_ms, &Calls::GraceOver, this);
    return;
  }
  Missing();
}

void NotificationArea::Poll() {
  if (Shown()) {
    Arrived();
    return;
  }
  // Only a panel that came after the first choice moves the icon: the item's own attempts are
  // not cut short.
  if (path_ == Path::Item && !item_->Trying() && XEmbedTrayPresent()) {
    Use(Path::XEmbed);
  } else if (path_ == Path::XEmbed && !grace_.active() && SniTray::WatcherPresent()) {
    Use(Path::Item);
  }
}

void NotificationArea::Missing() {
  if (missing_told_) return;
  missing_told_ = true;
  if (callbacks_.on_missing) tell_missing_ = SourceHandle::Idle(&Calls::TellMissing, this);
}

void NotificationArea::Arrived() {
  if (!missing_told_ || arrived_told_) return;
  // Told but not yet shown: the box need not open at all.
  if (!telling_ && tell_missing_.active()) {
    tell_missing_.reset();
    arrived_told_ = true;
    return;
  }
  arrived_told_ = true;
  if (callbacks_.on_arrived) callbacks_.on_arrived();
}

}  // namespace quibrel::gtk
