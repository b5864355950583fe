#pragma once
// The browser window, loaded on first use. The web engine lives in "QuibrelBrowser.so" in the
// program folder; a trainer that only sits in the tray never maps it (and the tens of megabytes
// the engine's libraries keep resident). Once mapped it stays, so on an X11 display the window's
// view runs in a process of its own instead (ChildView, the view program in the program folder)
// and the trainer never maps the engine; in the trainer on Wayland, when the view program is
// missing, or with QUIBREL_VIEW_PROCESS=0 in the environment. Either way the window is the same
// BrowserWindow; only its view differs. Main thread only.

#include <memory>
#include <string>

#include "app/Ports.h"
#include "gtk/BrowserWindow.h"

namespace quibrel::gtk {

inline constexpr char kBrowserModule[] = "QuibrelBrowser.so";

class LazyBrowser : public app::PageWindowRunner {
 public:
  LazyBrowser(std::string program_folder, BrowserWindow::SessionFactory sessions,
              BrowserWindow::SettingsFactory settings, app::Launcher& launcher, std::string icon_path);
  ~LazyBrowser() override;

  // Loads the module on the first run. A missing or broken module is logged and raised.
  void RunModal(PageMode mode) override;
  bool IsOpen() const override { return window_ && window_->IsOpen(); }
  void Present() override;
  void CloseWindow() override;
  void ReleaseKept() override;
  // Loads the module, as RunModal does, so that the view starts ahead of the window.
  void Warm() override;
  // See BrowserWindow::Anticipate. Never the first to map the engine into the trainer: with the
  // view in the trainer, a guess at a click does not pin its memory there for good.
  void Anticipate();
  // See BrowserWindow::Unanticipate.
  void Unanticipate();

  // See BrowserWindow::SetQuestionTakesFocus; kept for every window this makes.
  void SetQuestionTakesFocus(bool takes) { question_takes_focus_ = takes; }

  // The open browser window's toolkit window, or null.
  GtkWindow* Window() const { return window_ ? window_->Window() : nullptr; }

 private:
  // The window (its view unstarted) on first use.
  void MakeWindow();

  std::string program_folder_;
  BrowserWindow::SessionFactory sessions_;
  BrowserWindow::SettingsFactory settings_;
  app::Launcher& launcher_;
  std::string icon_path_;
  void* module_ = nullptr;
  bool question_takes_focus_ = false;
  std::unique_ptr<BrowserWindow> window_;
};

}  // namespace quibrel::gtk
