#pragma once
// The browser window's web view in a child process (the view program, kViewProgram in the program
// folder), so that the engine's memory leaves with the window: the trainer never loads the web
// engine at all. The view's window is embedded into the browser window (XEmbed, so X11 only);
// every navigation of the view reaches the trainer as a question (app/ViewMessages.h) and is
// answered by the window's rules.
//
// The process is started for a window and ended when it goes; or, when kept, waits on a blank
// page for the next one until Release. A view process that dies, hangs or breaks the connection
// is gone (one record in the error log, see ViewProcess); the next Start starts a new one.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/ViewMessages.h"
#include "gtk/PageView.h"

typedef struct _GtkWidget GtkWidget;

namespace quibrel::gtk {

class ViewProcess;

inline constexpr char kViewProgram[] = "QuibrelView";

class ChildView : public PageView {
 public:
  // `program`: the view program's path.
  explicit ChildView(std::string program);
  ~ChildView() override;

  // Whether the display can embed another process's window (an X11 display).
  static bool Supported();

  void SetEvents(Events events) override { events_ = std::move(events); }
  void Start() override;
  void Warm() override;
  void Enter(GtkWindow* window, bool images, bool scripts, unsigned serial) override;
  bool InWindow() const override;
  bool Alive() const override;
  void Load(const std::string& uri) override;
  void Evaluate(const std::string& script, std::function<void(bool)> done) override;
  void Leave(bool keep) override;
  void Release() override;

 private:
  void OnMessage(const app::FromView& message);
  static void OnPlugAdded(GtkWidget* socket, void* self);
  static int OnPointerIn(GtkWidget*, void* event, void* self);

  std::string program_;
  Events events_;
  std::unique_ptr<ViewProcess> process_;
  GtkWidget* socket_ = nullptr;
  unsigned serial_ = 0;  // of the window the view is in, 0 when none; the view's questions carry it
  uint32_t next_script_ = 0;
  // The scripts whose answers are awaited, by number.
  std::map<uint32_t, std::function<void(bool)>> answers_;
};

}  // namespace quibrel::gtk
