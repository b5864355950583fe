#include "gtk/ChildView.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <vector>

#include "app/ViewMessages.h"
#include "gtk/ViewProcess.h"

namespace quibrel::gtk {

namespace view = app::view;

ChildView::ChildView(std::string program) : program_(std::move(program)) {}

ChildView::~ChildView() { process_.reset(); }

bool ChildView::Supported() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

void ChildView::Start() {
  if (process_ && !process_->Alive()) process_.reset();
  if (!process_) {
    process_ = std::make_unique<ViewProcess>(
        std::vector<std::string>{program_},
        ViewProcess::Events{[this](const app::FromView& m) { OnMessage(m); },
                            [this](const std::string&) {
                              if (events_.gone) events_.gone();
                            }});
  }
}

void ChildView::Warm() {
  const bool started = Alive();
  Start();
  // The web engine starts its own processes with its first page: a blank one, so that the real
  // one finds them running.
  if (!started) process_->Send(view::Navigate{"about:blank"});
}

void ChildView::Enter(GtkWindow* window, bool images, bool scripts, unsigned serial) {
  socket_ = gtk_socket_new();
  gtk_container_add(GTK_CONTAINER(window), socket_);
  // The view's window going (its process ended) must not take the socket with it.
  g_signal_connect(socket_, "plug-removed", G_CALLBACK(+[](GtkSocket*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(socket_, "plug-added", G_CALLBACK(&ChildView::OnPlugAdded), this);
  g_signal_connect(socket_, "enter-notify-event", G_CALLBACK(&ChildView::OnPointerIn), this);
  g_signal_connect(socket_, "button-press-event", G_CALLBACK(&ChildView::OnPointerIn), this);
  gtk_widget_realize(socket_);
  serial_ = serial;
  process_->Send(
      view::Show{static_cast<uint32_t>(gtk_socket_get_id(GTK_SOCKET(socket_))), images, scripts, serial_});
}

bool ChildView::InWindow() const { return socket_ && gtk_socket_get_plug_window(GTK_SOCKET(socket_)); }

bool ChildView::Alive() const { return process_ && process_->Alive(); }

void ChildView::OnPlugAdded(GtkWidget* socket, void* self) {
  auto* view = static_cast<ChildView*>(self);
  if (!view->socket_) return;
  GtkWidget* window = gtk_widget_get_toplevel(socket);
  if (GTK_IS_WINDOW(window) && !gtk_window_get_focus(GTK_WINDOW(window))) gtk_widget_grab_focus(socket);
  if (view->events_.in_window) view->events_.in_window();
}

int ChildView::OnPointerIn(GtkWidget*, void* event, void* self) {
  auto* view = static_cast<ChildView*>(self);
  auto* e = static_cast<GdkEvent*>(event);
  if (view->events_.pointer_in)
    view->events_.pointer_in(gdk_event_get_time(e), gdk_event_get_event_type(e) == GDK_BUTTON_PRESS);
  return FALSE;
}

void ChildView::OnMessage(const app::FromView& message) {
  if (const auto* decide = std::get_if<view::Decide>(&message)) {
    // What a page of a closed window still asks for has no one to decide it.
    bool use = decide->uri == "about:blank";
    if (!use && serial_ && decide->window == serial_ && events_.navigate)
      use = events_.navigate(decide->uri, decide->followed, decide->new_window);
    if (process_) process_->Send(view::Decision{decide->question, use});
  } else if (const auto* evaluated = std::get_if<view::Evaluated>(&message)) {
    auto it = answers_.find(evaluated->answer);
    if (it == answers_.end()) return;
    // Taken out first: the answer may send the next script.
    std::function<void(bool)> done = std::move(it->second);
    answers_.erase(it);
    done(evaluated->taken);
  } else if (const auto* in = std::get_if<view::PointerIn>(&message)) {
    if (events_.pointer_in) events_.pointer_in(in->time, in->press);
  }
}

void ChildView::Load(const std::string& uri) {
  if (process_) process_->Send(view::Navigate{uri});
}

void ChildView::Evaluate(const std::string& script, std::function<void(bool)> done) {
  if (!process_) return;
  uint32_t id = 0;
  if (done) {
    id = ++next_script_ ? next_script_ : ++next_script_;
    answers_[id] = std::move(done);
  }
  process_->Send(view::Evaluate{id, script});
}

void ChildView::Leave(bool keep) {
  answers_.clear();  // a late answer belongs to a window that has gone
  serial_ = 0;
  socket_ = nullptr;
  if (keep && process_) process_->Send(view::Hide{});
}

void ChildView::Release() {
  answers_.clear();
  process_.reset();
}

}  // namespace quibrel::gtk
