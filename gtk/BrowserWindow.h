#pragma once
// The trainer's one browser window on WebKitGTK: borderless, sized by the page being shown,
// topmost while it asks a question, run modally in a nested main loop.
//
// Every navigation of the view and its frames passes through `decide-policy`: local file
// addresses go to the page session in the host's form (and are cancelled when it says so);
// web and mail addresses the user follows open in the desktop's default application and never
// inside the window. Each run gets its own web context, so no web process outlives the window;
// except that when the session says another window follows (the next question while studying),
// the view leaves the closing window on a blank page and the next run shows it again, its web
// process already running, instead of starting the engine anew.
//
// Main thread only.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Ports.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _GCancellable GCancellable;

namespace quibrel::gtk {

class ModalLoop;

class BrowserWindow : public app::PageWindowRunner, public app::PageWindow {
 public:
  using SessionFactory = std::function<std::unique_ptr<app::PageSession>()>;
  using SettingsFactory = std::function<std::unique_ptr<app::ViewSettings>()>;

  // `icon_path`: the window icon. `launcher` opens external addresses; it must outlive this.
  BrowserWindow(SessionFactory sessions, SettingsFactory settings, app::Launcher& launcher,
                std::string icon_path);
  ~BrowserWindow() override;

  // PageWindowRunner. An error raised while the page is built or an action runs ends the run
  // and is raised again here, after the window is gone.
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

  // Whether a question window takes the keyboard focus when it appears. Off, it appears on top
  // and takes the focus only when the pointer enters it, it is clicked, or Present() is called.
  // Read at the next RunModal.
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

 private:
  static int OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, int type, void* self);
  bool Decide(WebKitPolicyDecision* decision, int type);
  static int OnQuestionKey(GtkWidget*, void* event, void* self);
  static int OnPointerIn(GtkWidget*, void* event, void* self);
  static void OnKeysDelivered(void* view, void* result, void* self);
  static int OnKeyRetry(void* self);
  // Hands the keys held so far to the page, or tries again shortly while it is not ready.
  void DeliverKeys();
  void DropKeys();

  SessionFactory sessions_;
  SettingsFactory settings_;
  app::Launcher& launcher_;
  std::string icon_path_;

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  app::PageSession* session_ = nullptr;
  ModalLoop* loop_ = nullptr;
  std::exception_ptr error_;
  WebKitWebView* warm_view_ = nullptr;  // owned; kept between two runs only
  unsigned width_ = 0;
  unsigned height_ = 0;
  bool question_takes_focus_ = false;

  // Question keys caught by the window, oldest first, until the page has taken them.
  std::vector<std::string> held_keys_;
  size_t keys_in_flight_ = 0;
  unsigned key_retry_ = 0;
  unsigned key_tries_ = 0;
  // Cancelled when the window goes, so a late answer of the engine never touches the next run.
  GCancellable* key_cancel_ = nullptr;
};

}  // namespace quibrel::gtk
