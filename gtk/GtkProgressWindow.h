#pragma once
// The progress window: a plain native window with the tree being studied, its learned share,
// the session's answers and a list of its units. Read-only and not modal: it sits beside the
// question window and the tray, and studying goes on while it is open. Its content comes from
// the toolkit-free ProgressTable; it is read again every few seconds while the window is open.
// Main thread only.

#include <functional>
#include <string>

#include "app/Ports.h"
#include "app/StudyProgress.h"
#include "gtk/GlibHandles.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkListStore GtkListStore;

namespace quibrel::gtk {

class GtkProgressWindow : public app::ProgressWindow {
 public:
  static constexpr unsigned kRefreshSeconds = 3;

  GtkProgressWindow(std::function<app::ProgressTable()> content, std::string icon_path);
  ~GtkProgressWindow() override;
  GtkProgressWindow(const GtkProgressWindow&) = delete;
  GtkProgressWindow& operator=(const GtkProgressWindow&) = delete;

  void Show() override;

 private:
  void Build();
  void Refresh();
  static int OnTimer(void* self);
  static void OnDestroy(GtkWidget*, void* self);

  std::function<app::ProgressTable()> content_;
  std::string icon_path_;
  GtkWidget* window_ = nullptr;
  GtkWidget* summary_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkListStore* store_ = nullptr;
  SourceHandle timer_;
};

}  // namespace quibrel::gtk
