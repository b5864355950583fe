#pragma once
// The trainer's icon as a StatusNotifierItem on the session bus, for the panels that speak the
// protocol instead of hosting XEmbed icons (KDE Plasma, GNOME's AppIndicator extension, waybar,
// swaybar...). The menu is exported beside it in the dbusmenu protocol, built from the same
// model as the GtkMenu.
//
// Create() exports the item and its menu under a name of its own and registers with the
// watcher; whenever the watcher comes back (a panel restart) it registers again, which is this
// path's answer to a lost icon. Remove() takes everything off the bus. Activate is the left
// click; a chosen menu item reaches `on_command`; ContextMenu asks for the popup menu. Every
// callback runs from an idle callback of the main loop, after the bus call has been answered, so
// a command that opens a modal window never holds a caller waiting.
//
// Failures of the bus (a watcher that vanishes or answers with an error, a call that does not
// fit the protocol, an event for an unknown item) are written to the error log; none ends the
// program. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DbusMenuLayout.h"
#include "app/Ports.h"
#include "app/TrayMenuModel.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace quibrel::gtk {

class SniTray : public app::TrayIcon {
 public:
  static constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

  // Whether a watcher owns its name on the session bus now.
  static bool WatcherPresent();

  // `icon_folder`: the program's "icons" folder, with "hicolor/<n>x<n>/apps/quibrel.png".
  SniTray(std::string icon_folder, std::function<void()> on_activate,
          std::function<std::vector<app::MenuItem>()> menu,
          std::function<void(int command)> on_command,
          std::function<void(unsigned button, unsigned time)> on_context_menu);
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  void Create(const std::string& tip) override;
  void Remove() override;
  bool Exists() const override { return connection_ != nullptr; }
  // Sets the ToolTip's text and announces it with NewToolTip when it changed.
  void ShowTip(const std::string& tip) override;

  // Whether a watcher has accepted the item and still owns its name.
  bool Registered() const { return registered_; }

  // Builds the menu from the model again and tells the host when anything shown has changed.
  void MenuChanged();

 private:
  struct Calls;
  friend struct Calls;

  void TryRegister();
  void Log(unsigned line, const std::string& message) const;
  // Rebuilds the exported layout; true when it differs from the last one.
  bool RebuildMenu();
  // A menu event from the host; false for an id the menu does not have.
  bool Event(int32_t id, const char* event);
  void UnknownItem(GDBusMethodInvocation* invocation, int32_t id, const char* call);

  std::string icon_folder_;
  std::function<void()> on_activate_;
  std::function<std::vector<app::MenuItem>()> menu_;
  std::function<void(int)> on_command_;
  std::function<void(unsigned, unsigned)> on_context_menu_;

  std::string tip_;
  // The ToolTip's text; empty: the tip Create gave.
  std::string tooltip_;
  std::string bus_name_;
  GDBusConnection* connection_ = nullptr;
  void* icon_pixmaps_ = nullptr;  // GVariant* a(iiay), floating ref sunk
  unsigned item_object_ = 0;
  unsigned menu_object_ = 0;
  unsigned name_owner_ = 0;
  unsigned watcher_watch_ = 0;
  unsigned filter_ = 0;
  bool name_acquired_ = false;
  bool watcher_present_ = false;
  std::string watcher_owner_;
  bool registered_ = false;
  unsigned registration_ = 0;  // counts registrations, so a late answer of an old one is ignored

  app::DbusMenuNode layout_;
  unsigned revision_ = 1;
  bool layout_built_ = false;
  std::shared_ptr<bool> alive_;
};

}  // namespace quibrel::gtk
