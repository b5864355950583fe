#include "gtk/TrayMenu.h"

#include <gtk/gtk.h>

#include "gtk/ModalLoop.h"

namespace quibrel::gtk {

struct TrayMenu::Calls {
  static gboolean RunCommand(gpointer data) {
    auto* self = static_cast<TrayMenu*>(data);
    Guarded([&] { self->on_command_(self->chosen_); });
    return G_SOURCE_REMOVE;
  }

  static void OnActivate(GtkMenuItem* item, gpointer data) {
    // Check items toggle themselves on activation; the menu is rebuilt from the model next time.
    auto* self = static_cast<TrayMenu*>(data);
    self->chosen_ = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "quibrel-command"));
    self->run_ = SourceHandle::Idle(&RunCommand, self);
  }

static GtkWidget* Build(const std::vector<app::MenuItem>& items, TrayMenu* on_command) {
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
          gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(widget), item.exclusive);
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
};

TrayMenu::TrayMenu(std::function<void(int)> on_command) : on_command_(std::move(on_command)) {}

void TrayMenu::Destroy::operator()(GtkWidget* menu) const { gtk_widget_destroy(menu); }

TrayMenu::~TrayMenu() = default;

void TrayMenu::Popup(const std::vector<app::MenuItem>& items, unsigned button, unsigned time) {
  menu_.reset();
  GtkWidget* menu = Calls::Build(items, this);
  menu_.reset(menu);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The status icon gives no event to anchor to; popping up at the pointer with the request's
  // button and time is what keeps the grab working on XEmbed trays.
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, button, time);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace quibrel::gtk
