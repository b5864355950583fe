#pragma once
// The tray menu on the session bus in the dbusmenu protocol, for panels that draw the menu of a
// StatusNotifierItem themselves. The protocol is served by libdbusmenu-glib, the server the
// panels' own client libraries are tested against: it keeps the revisions, tells hosts of every
// changed property (ItemsPropertiesUpdated) and of every changed shape (LayoutUpdated), and
// answers the group calls and AboutToShow.
//
// Show() puts a model on the bus. A model of the same shape as the one shown changes the existing
// items in place, so a host that read the layout once still sees labels, greying and check marks
// change; another shape replaces the tree. A chosen item's command reaches `on_command` from an
// idle callback, after the bus call has been answered, and only while the item is enabled.
// Events for items the menu does not have are written to the error log, once. Main thread only.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/DbusMenuLayout.h"
#include "app/TrayMenuModel.h"
#include "gtk/GlibHandles.h"

typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace quibrel::gtk {

class TrayMenuServer {
 public:
  // Exports the (empty) menu at `object_path` on the session bus of `connection`'s process.
  TrayMenuServer(GDBusConnection* connection, const char* object_path,
                 std::function<void(int command)> on_command);
  ~TrayMenuServer();
  TrayMenuServer(const TrayMenuServer&) = delete;
  TrayMenuServer& operator=(const TrayMenuServer&) = delete;

  void Show(const std::vector<app::MenuItem>& items);

 private:
  struct Calls;
  friend struct Calls;

  ObjectPtr<DbusmenuMenuitem> Build(const app::DbusMenuNode& node);
  void Update(const app::DbusMenuNode& shown, const app::DbusMenuNode& fresh);

  std::string path_;
  std::function<void(int)> on_command_;
  ObjectPtr<DbusmenuServer> server_;
  ObjectPtr<DbusmenuMenuitem> root_;
  app::DbusMenuNode shown_;
  bool built_ = false;
  // Commands chosen but not yet run, and the idle callback that runs them.
  std::deque<int> pending_;
  SourceHandle run_pending_;
  // Sees the bus's calls on its own thread, before the library answers them.
  MessageFilter filter_;
  bool bad_event_logged_ = false;
  // Lets the filter's records reach the main loop only while this server lives.
  std::shared_ptr<TrayMenuServer*> self_;
};

}  // namespace quibrel::gtk
