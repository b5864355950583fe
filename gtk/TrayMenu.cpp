#include "gtk/TrayMenu.h"

#include <gtk/gtk.h>

#include "gtk/ModalLoop.h"

namespace quibrel::gtk {
namespace {

struct Pending {
  std::function<void(int)>* on_command;
  int command;
};

gboolean RunCommand(gpointer data) {
  Pending* pending = static_cast<Pending*>(data);
  Guarded([&] { (*pending->on_command)(pending->command); });
  delete pending;
  return G_SOURCE_REMOVE;
}

void OnActivate(GtkMenuItem* item, gpointer data) {
  // Check items toggle themselves on activation; the menu is rebuilt from the model next time.
  int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "quibrel-command"));
  g_idle_add(&RunCommand, new Pending{static_cast<std::function<void(int)>*>(data), command});
}

GtkWidget* Build(const std::vector<app::MenuItem>& items, std::function<void(int)>* on_command) {
  GtkWidget* menu = gtk_menu_new();
  for (const app::MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case app::MenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case app::MenuItem::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), Build(item.children, on_command));
        break;
      case app::MenuItem::Kind::Command:
        if (item.checked || item.checkable) {
          widget = gtk_check_menu_item_new_with_label(item.label.c_str());
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        } else {
          widget = gtk_menu_item_new_with_label(item.label.c_str());
        }
        g_object_set_data(G_OBJECT(widget), "quibrel-command", GINT_TO_POINTER(item.command));
        g_signal_connect(widget, "activate", G_CALLBACK(&OnActivate), on_command);
        break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

TrayMenu::TrayMenu(std::function<void(int)> on_command) : on_command_(std::move(on_command)) {}

TrayMenu::~TrayMenu() {
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_));
}

void TrayMenu::Popup(const std::vector<app::MenuItem>& items, unsigned button, unsigned time) {
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_));
  GtkWidget* menu = Build(items, &on_command_);
  menu_ = menu;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The status icon gives no event to anchor to; popping up at the pointer with the request's
  // button and time is what keeps the grab working on XEmbed trays.
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, button, time);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace quibrel::gtk
