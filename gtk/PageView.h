#pragma once
// The web view inside the trainer's browser window (gtk/BrowserWindow.h), behind what the window
// needs of it; the window keeps every rule, the view only shows pages. Two kinds: the web engine
// in the trainer itself (webview/, the module QuibrelBrowser.so) and the engine in a process of
// its own (ChildView).
//
// A view serves one window at a time, and may be kept between two windows so that the next one
// does not start the engine anew. Main thread only.

#include <functional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace quibrel::gtk {

class PageView {
 public:
  struct Events {
    // A navigation of the view or one of its frames: true lets it go ahead. `followed`: the user
    // clicked a link or sent a form; `new_window`: the page wants it in a window of its own.
    std::function<bool(const std::string& uri, bool followed, bool new_window)> navigate;
    // The view has come into the window and can be shown.
    std::function<void()> in_window;
    // The pointer entered the view (`press` false) or pressed a button on it, at the event's `time`.
    std::function<void(unsigned time, bool press)> pointer_in;
    // The view cannot go on (logged already); the window closes.
    std::function<void()> gone;
  };

  virtual ~PageView() = default;

  // Set once, before the first Start.
  virtual void SetEvents(Events events) = 0;

  // Readies the view for the next window: the one kept, or a new one. A view that cannot be
  // started is logged and raised.
  virtual void Start() = 0;
  // Puts the started view into `window` (which has no child yet), showing images and running
  // scripts as told. `serial` numbers the window; no two windows share one.
  virtual void Enter(GtkWindow* window, bool images, bool scripts, unsigned serial) = 0;
  // Start() ahead of a window that is about to come, the engine's own processes included, so
  // that its first page paints as from a kept view.
  virtual void Warm() { Start(); }
  // Whether the view is in the window, ready to be shown.
  virtual bool InWindow() const = 0;
  // False once the view has gone (see Events::gone).
  virtual bool Alive() const = 0;

  virtual void Load(const std::string& uri) = 0;
  // Runs `script` in the page; `done`, if given, gets whether it evaluated to true. An answer that
  // comes after Leave is dropped.
  virtual void Evaluate(const std::string& script, std::function<void(bool)> done) = 0;

  // Before the window goes. `keep`: the view leaves it for a blank page and waits for the next
  // Start; otherwise it goes with the window, and Release follows once the window has gone.
  virtual void Leave(bool keep) = 0;
  // A view kept for the next window, or one that has left its window, goes with its processes.
  virtual void Release() = 0;
};

// The in-process view's module exports this (C linkage), so that the web engine is mapped only
// when the first window needs it.
inline constexpr char kCreatePageView[] = "QuibrelCreatePageView";
using CreatePageView = PageView* (*)();

}  // namespace quibrel::gtk
