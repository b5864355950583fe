#pragma once
// Shows the tray menu model as a GtkMenu at the pointer. The chosen command is reported after the
// popup has closed, from an idle callback, so a command that opens its own window never runs
// inside the menu's grab. Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "app/TrayMenuModel.h"
#include "gtk/GlibHandles.h"

typedef struct _GtkWidget GtkWidget;

namespace quibrel::gtk {

class TrayMenu {
 public:
  explicit TrayMenu(std::function<void(int command)> on_command);
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  // `button` and `time` are those of the popup request (0 when the keyboard asked).
  void Popup(const std::vector<app::MenuItem>& items, unsigned button, unsigned time);

 private:
  struct Calls;
  friend struct Calls;
  struct Destroy {
    void operator()(GtkWidget* menu) const;
  };
  std::function<void(int)> on_command_;
  // Kept until the next popup or destruction.
  std::unique_ptr<GtkWidget, Destroy> menu_;
  // The command chosen, run from the main loop once the popup has closed.
  int chosen_ = 0;
  SourceHandle run_;
};

}  // namespace quibrel::gtk
