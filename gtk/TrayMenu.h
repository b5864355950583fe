#pragma once
// Shows the tray menu model as a GtkMenu at the pointer. The chosen command is reported after the
// popup has closed, from an idle callback, so a command that opens its own window never runs
// inside the menu's grab. Main thread only.

#include <functional>
#include <vector>

#include "app/TrayMenuModel.h"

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
  std::function<void(int)> on_command_;
  void* menu_ = nullptr;  // GtkMenu*, kept until the next popup or destruction
};

}  // namespace quibrel::gtk
