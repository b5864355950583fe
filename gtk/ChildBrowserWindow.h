#pragma once
// The trainer's browser window with its web view in a child process (the view program,
// kViewProgram in the program folder), so that the engine's memory leaves with the window: the
// trainer never loads the web engine at all.
//
// The window itself stays here, and behaves as BrowserWindow's does: borderless, sized by the
// page, topmost while it asks a question, the question keys held until the page takes them, the
// focus rules, message boxes over it. The view is embedded into it (XEmbed, so X11 only). Every
// navigation of the view reaches this object as a question (app/ViewMessages.h) and is decided
// here by the same rules: local file addresses go to the page session, web and mail addresses the
// user followed go to the desktop's handlers, nothing else is loaded.
//
// The process is started for a window and ended when it closes; except that when the session says
// another window follows (the next question while studying), it is kept on a blank page for it
// until ReleaseKept. A view process that dies, hangs or breaks the connection closes the window
// (one record in the error log, see ViewProcess); the next window starts a new one.
//
// Main thread only.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/Ports.h"
#include "gtk/BrowserWindow.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace quibrel::app {
struct ViewMessage;
}

namespace quibrel::gtk {

class ModalLoop;
class ViewProcess;

inline constexpr char kViewProgram[] = "QuibrelView";

class ChildBrowserWindow : public app::PageWindowRunner, public app::PageWindow {
 public:
  // `program`: the view program's path. `launcher` opens external addresses; it must outlive this.
  ChildBrowserWindow(std::string program, BrowserWindow::SessionFactory sessions,
                     BrowserWindow::SettingsFactory settings, app::Launcher& launcher,
                     std::string icon_path);
  ~ChildBrowserWindow() override;

  // Whether the display can embed another process's window (an X11 display).
  static bool Supported();

  // PageWindowRunner. An error raised while the page is built or an action runs ends the run
  // and is raised again here, after the window is gone. A view process that cannot be started
  // is logged and raised.
  void RunModal(PageMode mode) override;
  bool IsOpen() const override { return window_ != nullptr; }
  void Present() override;
  void CloseWindow() override { Close(); }
  void ReleaseKept() override;

  // PageWindow.
  void Navigate(const std::string& address) override;
  void NavigateFrame(const std::string& address, const std::string& frame) override;
  void Close() override;
  void SetSize(unsigned width, unsigned height) override;
  void SetTopmost(bool topmost) override;
  void BeginDrag() override;
  void* NativeWindow() override { return window_; }

  GtkWindow* Window() const { return window_; }
  void SetQuestionTakesFocus(bool takes) { question_takes_focus_ = takes; }

 private:
  void OnMessage(const app::ViewMessage& message);
  void OnEnded();
  // The answer to one navigation of the view: "use" or "ignore".
  std::string Decide(const std::string& uri, bool followed, bool new_window, unsigned window);
  static int OnQuestionKey(GtkWidget*, void* event, void* self);
  static int OnPointerIn(GtkWidget*, void* event, void* self);
  static void OnPlugAdded(GtkWidget* socket, void* self);
  static int OnKeyRetry(void* self);
  static int OnShowAnyway(void* self);
  void ShowWindow();
  void PointerIn(unsigned time);
  void DeliverKeys();
  void KeysDelivered(bool taken);
  void DropKeys();

  std::string program_;
  BrowserWindow::SessionFactory sessions_;
  BrowserWindow::SettingsFactory settings_;
  app::Launcher& launcher_;
  std::string icon_path_;

  std::unique_ptr<ViewProcess> process_;
  GtkWindow* window_ = nullptr;
  GtkWidget* socket_ = nullptr;
  app::PageSession* session_ = nullptr;
  ModalLoop* loop_ = nullptr;
  std::exception_ptr error_;
  unsigned width_ = 0;
  unsigned height_ = 0;
  bool question_takes_focus_ = false;
  bool pointer_presents_ = false;
  bool present_on_show_ = false;
  bool show_ready_ = false;
  unsigned show_timer_ = 0;
  unsigned window_number_ = 0;  // of the open window; the view's questions carry it
  uint32_t next_script_ = 0;

  // Question keys caught by the window, oldest first, until the page has taken them.
  std::vector<std::string> held_keys_;
  size_t keys_in_flight_ = 0;
  uint32_t keys_script_ = 0;  // the script that carries them; its answer alone counts
  unsigned key_retry_ = 0;
  unsigned key_tries_ = 0;
};

}  // namespace quibrel::gtk
