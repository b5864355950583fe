#pragma once
// The sync's wake-ups on the GTK main loop: a GFileMonitor on the sync folder (inotify where the
// system has it, so an idle trainer is not woken by a timer) and a one-shot timer.
//
// Main thread only. Both end with the object; a callback never outlives it.

#include <functional>
#include <string>

#include "app/Ports.h"
#include "gtk/GlibHandles.h"

namespace quibrel::gtk {

class GtkSyncWakeups : public app::SyncWakeups {
 public:
  GtkSyncWakeups() = default;
  ~GtkSyncWakeups() override = default;
  GtkSyncWakeups(const GtkSyncWakeups&) = delete;
  GtkSyncWakeups& operator=(const GtkSyncWakeups&) = delete;

  bool Watch(const std::string& folder, std::function<void(const std::string&)> changed) override;
  void Unwatch() override;
  void After(unsigned ms, std::function<void()> due) override;
  void Cancel() override;

 private:
  static void OnChanged(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self);
  static gboolean OnTimer(gpointer self);

  std::function<void(const std::string&)> changed_;
  ObjectPtr<GFileMonitor> monitor_;
  SignalHandler handler_;
  std::function<void()> due_;
  SourceHandle timer_;
};

}  // namespace quibrel::gtk
