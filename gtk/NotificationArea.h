#pragma once
// The trainer's icon on whichever notification area this desktop has: a StatusNotifierItem
// (SniTray) when a watcher is on the session bus or there is no X server, otherwise the XEmbed
// icon (OrvelTray). The icon is never left where nobody sees it:
// - a StatusNotifierItem that no watcher lists after its attempts moves to the XEmbed icon when
//   an XEmbed tray exists (a manager owns the _NET_SYSTEM_TRAY_S<n> selection);
// - an XEmbed icon that no tray embeds within the grace time moves to a StatusNotifierItem when a
//   watcher has come;
// - when neither shows it, `on_missing` is told once (the caller explains and opens a window).
// For the first `late_seconds` the area keeps looking for a panel that starts after the trainer;
// when the icon shows after `on_missing`, `on_arrived` is told once (the caller closes its box).
//
// Callbacks run from the main loop, never inside a bus call. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Ports.h"
#include "app/TrayMenuModel.h"
#include "gtk/GlibHandles.h"
#include "gtk/SniTray.h"

namespace quibrel::gtk {

class OrvelTray;

class NotificationArea : public app::TrayIcon {
 public:
  struct Callbacks {
    std::function<void()> on_left_click;
    std::function<void(unsigned button, unsigned time)> on_right_click;
    std::function<std::vector<app::MenuItem>()> menu;
    std::function<void(int command)> on_command;
    std::function<void()> on_missing;
    std::function<void()> on_arrived;
    // The pointer rests on the icon (the tray asks for its tooltip): a click may follow. Optional.
    std::function<void()> on_hover;
  };
  struct Timing {
    unsigned grace_ms = 3000;
    unsigned late_seconds = 30;
    unsigned poll_ms = 1000;
    SniTray::Timing item;
  };

  // `program_folder` holds "icons/quibrel.png" and the "icons" theme folder; ends with '/'.
  NotificationArea(const std::string& program_folder, Callbacks callbacks, Timing timing);
  ~NotificationArea() override;
  NotificationArea(const NotificationArea&) = delete;
  NotificationArea& operator=(const NotificationArea&) = delete;

  // The first call chooses the path and starts the watch; later ones put the icon back on the
  // path in use.
  void Create(const std::string& tip) override;
  void Remove() override;
  bool Exists() const override;
  void ShowTip(const std::string& tip) override;

  // Whether some panel shows the icon now.
  bool Shown() const;
  // Whether it still looks, once a second, for a panel that starts late: until the icon shows
  // or the first seconds of the run are over.
  bool WatchingForLatePanel() const { return poll_.active(); }
  // Whether the XEmbed icon is the one in use (it is the one put back every few minutes).
  bool OnXEmbed() const { return path_ == Path::XEmbed; }
  // Shows the menu model again where a panel draws it.
  void MenuChanged();

  // Whether a manager owns the XEmbed tray selection of the default screen.
  static bool XEmbedTrayPresent();
  // Hands an activation token from a panel to the display, so the next window presented is
  // allowed to take the focus.
  static void UseActivationToken(const std::string& token);

 private:
  enum class Path { Unset, Item, XEmbed };
  struct Calls;
  friend struct Calls;

  void Use(Path path);
  void GraceOver();
  void Poll();
  void Unreachable();
  void Missing();
  void Arrived();

  std::string program_folder_;
  Callbacks callbacks_;
  Timing timing_;
  std::string tip_;
  std::string shown_tip_;
  Path path_ = Path::Unset;
  std::unique_ptr<SniTray> item_;
  std::unique_ptr<OrvelTray> xembed_;
  gint64 started_ = 0;
  bool missing_told_ = false;
  bool arrived_told_ = false;
  bool telling_ = false;  // while on_missing runs
  // Moves between the two paths; a desktop whose panels never show the icon stops it.
  int switches_ = 0;
  SourceHandle grace_;
  SourceHandle poll_;
  SourceHandle tell_missing_;
};

}  // namespace quibrel::gtk
