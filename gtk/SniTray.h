#pragma once
// The trainer's icon as a StatusNotifierItem on the session bus, for the panels that speak the
// protocol instead of hosting XEmbed icons (KDE Plasma, GNOME's AppIndicator extension, waybar,
// swaybar...). The menu is exported beside it by TrayMenuServer, built from the same model as the
// GtkMenu.
//
// Create() exports the item and its menu under a name of its own, and only then registers with
// the watcher. A watcher that accepts an item does not always show it, so the registration is
// confirmed: within `confirm_ms` the watcher must list the item (or announce it). If it does not,
// the item registers again, by name and by object path in turn, with a growing pause, up to
// `attempts` times; a watcher that drops the item again and again (StatusNotifierItemUnregistered)
// counts the same way. When the attempts are spent, `on_unreachable` is told once, so the caller
// can put the icon elsewhere. A watcher that comes back (a panel restart) or a new one starts the
// attempts afresh. `on_shown` is told each time the item becomes listed.
//
// Activate and SecondaryActivate are the left click; ContextMenu asks for the popup menu; a chosen
// menu item reaches `on_command`. A token from ProvideXdgActivationToken is handed to the next
// activation. A host that reads the ToolTip property alone, unprompted, is about to show it: the
// pointer rests on the icon, and `on_hover` is told. Every callback runs from the main loop after the bus call has been answered, so a
// command that opens a modal window never holds a caller waiting.
//
// Failures of the bus (a watcher that answers with an error or with garbage, that vanishes
// mid-call, a call that does not fit the protocol) are written to the error log once per kind;
// none ends the program. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Ports.h"
#include "app/TrayMenuModel.h"
#include "gtk/GlibHandles.h"

namespace quibrel::gtk {

class TrayMenuServer;

class SniTray : public app::TrayIcon {
 public:
  static constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

  // Whether a watcher owns its name on the session bus now.
  static bool WatcherPresent();

  struct Callbacks {
    // The left click; the token is the activation token a host provided for it, or empty.
    std::function<void(const std::string& activation_token)> on_activate;
    std::function<void(unsigned button, unsigned time)> on_context_menu;
    std::function<std::vector<app::MenuItem>()> menu;
    std::function<void(int command)> on_command;
    std::function<void()> on_shown;
    std::function<void()> on_unreachable;
    // A host asked for the tooltip on its own: the pointer rests on the icon, and a click may
    // follow. Optional.
    std::function<void()> on_hover;
  };

  // How long the watcher is given, and how often it is asked again (milliseconds).
  struct Timing {
    unsigned confirm_ms = 2500;
    unsigned first_retry_ms = 1000;
    unsigned longest_retry_ms = 30000;
    int attempts = 3;
    // A host's read of the ToolTip this soon after the item announced it or registered answers
    // the item, and tells nothing of the pointer.
    unsigned prompted_ms = 2000;
  };

  // `icon_folder`: the program's "icons" folder, with "hicolor/<n>x<n>/apps/quibrel.png".
  SniTray(std::string icon_folder, Callbacks callbacks, Timing timing);
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  void Create(const std::string& tip) override;
  void Remove() override;
  bool Exists() const override { return static_cast<bool>(connection_); }
  // Sets the ToolTip's text and announces it with NewToolTip when it changed.
  void ShowTip(const std::string& tip) override;

  // Whether the watcher lists the item now.
  bool Shown() const { return state_ == State::Shown; }
  // Whether a registration is on its way or being confirmed.
  bool Trying() const {
    return state_ == State::Registering || state_ == State::Confirming || state_ == State::Retrying;
  }
  // Whether the attempts are spent without a watcher listing the item.
  bool Unreachable() const { return state_ == State::GaveUp; }
  // The item's bus name while it exists.
  const std::string& BusName() const { return bus_name_; }

  // Shows the menu model again; hosts hear of what changed.
  void MenuChanged();

 private:
  enum class State { Waiting, Registering, Confirming, Shown, Retrying, GaveUp };
  struct Calls;
  friend struct Calls;

  void Register();
  void Confirm();
  void Listed(bool listed);
  void Retry();
  void GiveUp();
  // A watcher's signal naming an item: whether it names this one.
  bool Names(const char* service) const;
  // A host read the ToolTip alone; one that reads it because the item told it to is no hint.
  void ToolTipRead();
  // Writes a record of this kind unless one was written already.
  void LogOnce(unsigned line, const std::string& message);
  // Runs `call` from the main loop, after the bus call at hand has been answered.
  void Defer(std::function<void()> call);

  // The item interface's methods and properties.
  void Activate(GVariant* parameters);
  void ContextMenu(GVariant* parameters);
  void Scroll(GVariant* parameters);
  void TakeToken(GVariant* parameters);
  GVariant* Title() const;
  GVariant* Pixmaps() const;
  GVariant* ToolTip() const;
  GVariant* IconThemePath() const;

  std::string icon_folder_;
  Callbacks callbacks_;
  Timing timing_;

  std::string tip_;
  // The ToolTip's text; empty: the tip Create gave.
  std::string tooltip_;
  std::string bus_name_;
  std::string activation_token_;
  VariantPtr icon_pixmaps_;

  // Declared in the order they are made, so they end in reverse: the name and the watch first,
  // the objects next, the connection last.
  ObjectPtr<GDBusConnection> connection_;
  std::unique_ptr<CallScope> calls_;
  ExportedObject item_object_;
  std::unique_ptr<TrayMenuServer> menu_;
  MessageFilter filter_;
  SignalSubscription registered_signal_;
  SignalSubscription unregistered_signal_;
  OwnedName name_;
  NameWatch watcher_watch_;
  SourceHandle timer_;
  SourceHandle deferred_;
  std::vector<std::function<void()>> deferred_calls_;

  State state_ = State::Waiting;
  bool name_acquired_ = false;
  std::string watcher_owner_;
  int attempt_ = 0;
  gint64 last_registration_ = 0;  // monotonic microseconds
  gint64 last_prompt_ = 0;        // monotonic microseconds of the last NewToolTip or registration
  // Counts registrations, so a late answer to an older one is ignored.
  unsigned registration_ = 0;
  unsigned logged_ = 0;  // bit per kind of record already written
  std::shared_ptr<SniTray*> self_;
};

}  // namespace quibrel::gtk
