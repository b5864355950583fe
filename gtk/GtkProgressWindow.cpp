/*
 * Shows a non-modal window with a wrapping summary label above a scrolled four-column list. Show
 * builds the widgets on first use, refills them from `content_` and raises the window, and a timer
 * refills them every `kRefreshSeconds` while the window exists. When the user closes the window,
 * OnDestroy stops the timer and clears every widget pointer, so the next Show builds everything
 * again.
 */
#include "gtk/GtkProgressWindow.h"

#include <gtk/gtk.h>

#include "gtk/ModalLoop.h"

namespace quibrel::gtk {
namespace {

// The order matches the store's types, a string then three ints; `kColumns` counts them.
enum Column { kUnit, kRemaining, kRight, kWrong, kColumns };

}  // namespace

GtkProgressWindow::GtkProgressWindow(std::function<app::ProgressTable()> content,
                                     std::string icon_path)
    : content_(std::move(content)), icon_path_(std::move(icon_path)) {}

GtkProgressWindow::~GtkProgressWindow() {
  // `window_` is null once OnDestroy has run, so a window the user already closed is not destroyed
  // twice.
  if (window_) gtk_widget_destroy(window_);
}

void GtkProgressWindow::Show() {
  // `window_` is null before the first Show and after the user has closed the window.
  if (!window_) Build();
  Refresh();
  gtk_window_present(GTK_WINDOW(window_));
}

void GtkProgressWindow::Build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 460, 420);
  gtk_window_set_role(GTK_WINDOW(window_), "progress");
  if (!icon_path_.empty()) gtk_window_set_icon_from_file(GTK_WINDOW(window_), icon_path_.c_str(), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  summary_ = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(summary_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(summary_), TRUE);
  gtk_box_pack_start(GTK_BOX(box), summary_, FALSE, FALSE, 0);

  const ObjectPtr<GtkListStore> store(
      gtk_list_store_new(kColumns, G_TYPE_STRING, G_TYPE_INT, G_TYPE_INT, G_TYPE_INT));
  store_ = store.get();  // the view holds it
  list_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
  for (int column = 0; column < kColumns; ++column) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    // Only the unit column ellipsizes and expands, so a long unit name is cut short instead of
    // widening the window.
    if (column == kUnit) g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* view_column =
        gtk_tree_view_column_new_with_attributes("", cell, "text", column, nullptr);
    gtk_tree_view_column_set_expand(view_column, column == kUnit);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list_), view_column);
  }
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scroll), list_);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);

  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkProgressWindow::OnDestroy), this);
  // The timer lives only as long as the window: OnDestroy resets it, so OnTimer never runs against
  // null widgets.
  timer_ = SourceHandle::TimeoutSeconds(kRefreshSeconds, &GtkProgressWindow::OnTimer, this);
  gtk_widget_show_all(window_);
}

void GtkProgressWindow::Refresh() {
  const app::ProgressTable table = content_();
  gtk_window_set_title(GTK_WINDOW(window_), table.title.c_str());
  gtk_label_set_text(GTK_LABEL(summary_), table.summary.c_str());
  for (int column = 0; column < kColumns; ++column) {
    GtkTreeViewColumn* view_column = gtk_tree_view_get_column(GTK_TREE_VIEW(list_), column);
    // Headings beyond the columns are ignored; missing ones leave a column's title as it was,
    // empty at first.
    if (view_column && static_cast<size_t>(column) < table.headings.size())
      gtk_tree_view_column_set_title(view_column, table.headings[static_cast<size_t>(column)].c_str());
  }
  // Filled again in place, so the list keeps its scroll position where the rows stay the same.
  GtkTreeModel* model = GTK_TREE_MODEL(store_);
  GtkTreeIter iter;
  gboolean has = gtk_tree_model_get_iter_first(model, &iter);
  // Rows are overwritten one by one. With 5 old rows and 3 new ones, the first 3 are rewritten and
  // the removal loop then drops the last 2. With 2 old rows and 4 new ones, `has` turns false
  // after the second row, and the third and fourth are appended.
  for (const app::ProgressTable::Row& row : table.rows) {
    if (!has) gtk_list_store_append(store_, &iter);
    gtk_list_store_set(store_, &iter, kUnit, row.unit.c_str(), kRemaining, row.remaining, kRight,
                       row.session.right, kWrong, row.session.wrong, -1);
    // Short-circuits once `has` is false, so a freshly appended iterator is not advanced.
    has = has && gtk_tree_model_iter_next(model, &iter);
  }
  while (has) has = gtk_list_store_remove(store_, &iter);
}

int GtkProgressWindow::OnTimer(void* self) {
  // Keeps an error in Refresh from unwinding through GLib.
  Guarded([&] { static_cast<GtkProgressWindow*>(self)->Refresh(); });
  return G_SOURCE_CONTINUE;
}

void GtkProgressWindow::OnDestroy(GtkWidget*, void* data) {
  auto* self = static_cast<GtkProgressWindow*>(data);
  self->timer_.reset();
  self->window_ = self->summary_ = self->list_ = nullptr;
  self->store_ = nullptr;
}

}  // namespace quibrel::gtk
