#include "gtk/GtkSyncWakeups.h"

#include "gtk/ModalLoop.h"

namespace quibrel::gtk {

namespace {
std::string BaseName(GFile* file) {
  if (!file) return {};
  char* name = g_file_get_basename(file);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}
}  // namespace

bool GtkSyncWakeups::Watch(const std::string& folder, std::function<void(const std::string&)> changed) {
  Unwatch();
  ObjectPtr<GFile> file(g_file_new_for_path(folder.c_str()));
  GError* error = nullptr;
  // Moves are reported as such, so a sync program's rename of its temporary file into the
  // journal's name arrives with the journal's name.
  GFileMonitor* monitor = g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  if (!monitor) {
    if (error) g_error_free(error);
    return false;
  }
  monitor_.reset(monitor);
  changed_ = std::move(changed);
  handler_ = SignalHandler(monitor, g_signal_connect(monitor, "changed", G_CALLBACK(&OnChanged), this));
  return true;
}

void GtkSyncWakeups::Unwatch() {
  handler_.reset();
  if (monitor_) g_file_monitor_cancel(monitor_.get());
  monitor_.reset();
  changed_ = nullptr;
}

void GtkSyncWakeups::After(unsigned ms, std::function<void()> due) {
  due_ = std::move(due);
  timer_ = SourceHandle::Timeout(ms, &OnTimer, this);
}

void GtkSyncWakeups::Cancel() {
  timer_.reset();
  due_ = nullptr;
}

void GtkSyncWakeups::OnChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self) {
  auto* wakeups = static_cast<GtkSyncWakeups*>(self);
  std::string name;
  switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      name = BaseName(file);
      break;
    case G_FILE_MONITOR_EVENT_RENAMED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      name = BaseName(event == G_FILE_MONITOR_EVENT_RENAMED ? other : file);
      break;
    default:
      // Plain writes are told again as "changes done" once the writer closes the file.
      return;
  }
  if (name.empty() || !wakeups->changed_) return;
  Guarded([&] { wakeups->changed_(name); });
}

gboolean GtkSyncWakeups::OnTimer(gpointer self) {
  auto* wakeups = static_cast<GtkSyncWakeups*>(self);
  std::function<void()> due = std::move(wakeups->due_);
  wakeups->due_ = nullptr;
  // The source ends here; the handle keeps a reference, which its reset lets go.
  if (due) Guarded(due);
  return G_SOURCE_REMOVE;
}

}  // namespace quibrel::gtk
