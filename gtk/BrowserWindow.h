#pragma once
// The trainer's one browser window: borderless, sized by the page being shown, topmost while it
// asks a question, run modally in a nested main loop. The web view in it is a PageView: the
// engine in the trainer, or in a process of its own; this window is the same for both.
//
// Every navigation of the view and its frames is decided here: local file addresses go to the
// page session in the host's form (and are cancelled when it says so); web and mail addresses the
// user follows open in the desktop's default application and never inside the window; nothing
// else is loaded. When the session says another window follows (the next question while
// studying), the view is kept on a blank page for it until ReleaseKept, instead of starting the
// engine anew. A view that goes while its window is open closes the window.
//
// Main thread only.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Ports.h"
#include "gtk/GlibHandles.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace quibrel::gtk {

class ModalLoop;
class PageView;

class BrowserWindow : public app::PageWindowRunner, public app::PageWindow {
 public:
  using SessionFactory = std::function<std::unique_ptr<app::PageSession>()>;
  using SettingsFactory = std::function<std::unique_ptr<app::ViewSettings>()>;

  // `view`: the web view every window of this shows. `icon_path`: the window icon. `launcher`
  // opens external addresses; it must outlive this.
  BrowserWindow(std::unique_ptr<PageView> view, SessionFactory sessions, SettingsFactory settings,
                app::Launcher& launcher, std::string icon_path);
  ~BrowserWindow() override;

  // PageWindowRunner. An error raised while the page is built or an action runs ends the run
  // and is raised again here, after the window is gone. A view that cannot be started is logged
  // and raised.
  void RunModal(PageMode mode) override;
  bool IsOpen() const override { return window_ != nullptr; }
  void Present() override;
  void CloseWindow() override { Close(); }
  void ReleaseKept() override;
  // Starts the view for the window expected, or keeps the view of the open window for it; the
  // next question window (or ReleaseKept) ends the expectation.
  void Warm() override;
  // A window may be asked for soon (the pointer rests on the tray icon): the view starts now,
  // and goes again when no window has come within `kAnticipatedMs` and none is expected. Nothing
  // while a window is open or a view is ready already. A view that cannot be started is logged
  // and raised.
  void Anticipate();
  static constexpr unsigned kAnticipatedMs = 10000;
  // The guess was wrong (the user opened the tray's menu instead): a view Anticipate started for
  // no window goes now rather than when its time runs out.
  void Unanticipate();

  // PageWindow.
  void Navigate(const std::string& address) override;
  void NavigateFrame(const std::string& address, const std::string& frame) override;
  void Close() override;
  void SetSize(unsigned width, unsigned height) override;
  void SetTopmost(bool topmost) override;
  void BeginDrag() override;
  void SetQuestionKeys(bool catch_keys) override;
  void* NativeWindow() override { return window_; }

  GtkWindow* Window() const { return window_; }

  // Whether the display is a Wayland compositor whose layer shell can keep the question above
  // the other windows (the display must be open).
  static bool LayerShellAvailable();

  // Whether a question window takes the keyboard focus when it appears. Off, it appears on top
  // and takes the focus only when the pointer moves into it or over it, it is clicked, or
  // Present() is called; a pointer at rest where it appears does not count. Read at the next
  // RunModal.
  void SetQuestionTakesFocus(bool takes) { question_takes_focus_ = takes; }

  // The question page's keys as the page script names them ("1", "2", " ", "u"); null for a
  // key the question window leaves to the page. Modifier keys held make it null.
  static const char* QuestionKey(unsigned keyval, unsigned modifiers);
  // The script that hands `keys` to the question page through its shell, or evaluates to false
  // while the page does not listen yet.
  static std::string KeyScript(const std::vector<std::string>& keys);

  // A file:// address in the host's form: percent-decoded path, "\" as separator; the query
  // (if any) goes to `query`. nullopt for addresses that are not local files.
  static std::optional<std::string> HostAddress(const std::string& uri, std::optional<std::string>* query);
  // A page address (a path, or already an address with a scheme) as a URI for the view.
  static std::string ToUri(const std::string& address);
  // The script that navigates the named frame, found at any depth.
  static std::string FrameScript(const std::string& uri, const std::string& frame);
  // Whether a navigation of the view to `uri` goes ahead (see the top); `session` may be null.
  // Web and mail addresses the user `followed` go to `launcher` instead.
  static bool NavigationAllowed(const std::string& uri, bool followed, bool new_window,
                                app::PageSession* session, app::Launcher& launcher);

 private:
  // Whether one navigation of the view goes ahead; an error raised there closes the window.
  bool Decide(const std::string& uri, bool followed, bool new_window);
  static int OnQuestionKey(GtkWidget*, void* event, void* self);
  static int OnPointerIn(GtkWidget*, void* event, void* self);
  static int OnKeyRetry(void* self);
  static int OnShowAnyway(void* self);
  static int OnPointerWatch(void* self);
  static int OnAnticipationOver(void* self);
  void ShowWindow();
  void PointerIn(unsigned time, bool press);
  // Whether the pointer has left the place it had when the window appeared.
  bool PointerMoved();
  void StopPointerWatch();
  // The question's size, fixed to the page's.
  void FixSize();
  // Hands the keys held so far to the page, or tries again shortly while it is not ready.
  void DeliverKeys();
  void KeysDelivered(bool taken);
  void DropKeys();

  std::unique_ptr<PageView> view_;
  SessionFactory sessions_;
  SettingsFactory settings_;
  app::Launcher& launcher_;
  std::string icon_path_;

  GtkWindow* window_ = nullptr;
  app::PageSession* session_ = nullptr;
  ModalLoop* loop_ = nullptr;
  std::exception_ptr error_;
  unsigned width_ = 0;
  unsigned height_ = 0;
  bool question_takes_focus_ = false;
  bool pointer_presents_ = false;
  bool question_ = false;
  // Where the pointer was when the window appeared, until it moves.
  bool pointer_moved_ = false;
  int map_x_ = 0;
  int map_y_ = 0;
  SourceHandle pointer_watch_;
  bool present_on_show_ = false;
  bool show_ready_ = false;
  SourceHandle show_timer_;
  unsigned serial_ = 0;  // of the open window
  // A question window is expected soon (Warm): the view is kept for it.
  bool expected_ = false;
  // Runs while the view started by Anticipate waits for a window.
  SourceHandle anticipated_;

  // Question keys caught by the window, oldest first, until the page has taken them.
  std::vector<std::string> held_keys_;
  // Off while the question window shows the asked unit's editor; on again for each window.
  bool question_keys_ = true;
  size_t keys_in_flight_ = 0;
  SourceHandle key_retry_;
  unsigned key_tries_ = 0;
};

}  // namespace quibrel::gtk
