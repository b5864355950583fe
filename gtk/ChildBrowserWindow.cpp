#include "gtk/ChildBrowserWindow.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <algorithm>
#include <cstdlib>

#include "app/ViewMessages.h"
#include "gtk/ModalLoop.h"
#include "gtk/ViewProcess.h"

namespace quibrel::gtk {
namespace {

using app::ViewMessage;
using app::ViewMessageType;

// Schemes the user's own applications handle; anything else from a page is refused.
bool IsExternalScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// How long a caught key waits for a page that does not take it: a page without scripts never will.
constexpr unsigned kKeyRetryMs = 20;
constexpr unsigned kKeyTries = 250;
// A view that answers but never comes into the window still leaves it closable.
constexpr unsigned kShowAnywayMs = 5000;

}  // namespace

ChildBrowserWindow::ChildBrowserWindow(std::string program, BrowserWindow::SessionFactory sessions,
                                       BrowserWindow::SettingsFactory settings,
                                       app::Launcher& launcher, std::string icon_path)
    : program_(std::move(program)),
      sessions_(std::move(sessions)),
      settings_(std::move(settings)),
      launcher_(launcher),
      icon_path_(std::move(icon_path)) {}

ChildBrowserWindow::~ChildBrowserWindow() {
  DropKeys();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  process_.reset();
}

bool ChildBrowserWindow::Supported() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

void ChildBrowserWindow::ReleaseKept() {
  // A view in use stays; one kept for the next window goes, with its processes.
  if (!window_) process_.reset();
}

void ChildBrowserWindow::RunModal(PageMode mode) {
  if (window_) {
    Present();
    return;
  }
  // Forced for exactly as long as the window exists; restored by the guard's destructor.
  std::unique_ptr<app::ViewSettings> forced = settings_ ? settings_() : nullptr;

  if (process_ && !process_->Alive()) process_.reset();
  if (!process_) {
    process_ = std::make_unique<ViewProcess>(
        std::vector<std::string>{program_},
        ViewProcess::Events{[this](const ViewMessage& m) { OnMessage(m); }, [this](const std::string&) { OnEnded(); }});
  }

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Quibrel");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(window_, width_ ? width_ : 600, height_ ? height_ : 400);
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(icon_path_.c_str(), nullptr)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  socket_ = gtk_socket_new();
  gtk_container_add(GTK_CONTAINER(window_), socket_);
  // The view's window going (its process ended) must not take the socket with it.
  g_signal_connect(socket_, "plug-removed", G_CALLBACK(+[](GtkSocket*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(socket_, "plug-added", G_CALLBACK(&ChildBrowserWindow::OnPlugAdded), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<ChildBrowserWindow*>(self)->Close();
                     return TRUE;
                   }),
                   this);
  gtk_widget_realize(socket_);
  ++window_number_;
  process_->Send({ViewMessageType::Show, static_cast<uint32_t>(gtk_socket_get_id(GTK_SOCKET(socket_))),
                  {forced && !forced->ImagesShown() ? "0" : "1",
                   forced && !forced->ScriptingAllowed() ? "0" : "1", std::to_string(window_number_)}});

  ModalLoop loop;
  loop_ = &loop;
  error_ = nullptr;
  std::unique_ptr<app::PageSession> session = sessions_ ? sessions_() : nullptr;
  session_ = session.get();
  try {
    if (session_) session_->Opened(*this, mode);
  } catch (...) {
    error_ = std::current_exception();
  }
  if (!error_ && process_->Alive()) {
    // The question window stays above everything; the Knowledge Manager behaves as usual.
    const bool question = mode == PageMode::Question;
    gtk_window_set_keep_above(window_, question);
    pointer_presents_ = false;
    if (question) {
      // Ahead of the view: a key pressed while the page still loads is held, not lost.
      g_signal_connect(window_, "key-press-event", G_CALLBACK(&ChildBrowserWindow::OnQuestionKey), this);
      if (!question_takes_focus_) {
        // Someone typing elsewhere keeps typing there; the question waits for the pointer.
        pointer_presents_ = true;
        gtk_window_set_focus_on_map(window_, FALSE);
        gtk_widget_add_events(GTK_WIDGET(window_), GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
        for (GtkWidget* w : {GTK_WIDGET(window_), socket_}) {
          g_signal_connect(w, "enter-notify-event", G_CALLBACK(&ChildBrowserWindow::OnPointerIn), this);
          g_signal_connect(w, "button-press-event", G_CALLBACK(&ChildBrowserWindow::OnPointerIn), this);
        }
      }
    }
    present_on_show_ = !question || question_takes_focus_;
    show_ready_ = true;
    // Shown once the view is in it: an empty frame on screen until the view process has started
    // would only invite clicks that go nowhere.
    show_timer_ = g_timeout_add(kShowAnywayMs, &ChildBrowserWindow::OnShowAnyway, this);
    if (gtk_socket_get_plug_window(GTK_SOCKET(socket_))) ShowWindow();
    loop.Run();
  }
  DropKeys();
  pointer_presents_ = false;
  if (show_timer_) g_source_remove(show_timer_);
  show_timer_ = 0;
  show_ready_ = false;

  const bool keep_warm = !error_ && session_ && session_->AnotherWindowFollows() && process_->Alive();
  session_ = nullptr;
  loop_ = nullptr;
  // Out of the window before it goes, and blank, so the next window never shows this page.
  if (keep_warm) process_->Send({ViewMessageType::Hide, 0, {}});
  GtkWidget* window = GTK_WIDGET(window_);
  window_ = nullptr;
  socket_ = nullptr;
  gtk_widget_destroy(window);
  if (!keep_warm) process_.reset();
  session.reset();
  forced.reset();
  if (std::exception_ptr error = error_) {
    error_ = nullptr;
    std::rethrow_exception(error);
  }
}

void ChildBrowserWindow::OnEnded() {
  // Logged already; the window cannot go on without its view.
  Close();
}

void ChildBrowserWindow::OnMessage(const ViewMessage& message) {
  switch (message.type) {
    case ViewMessageType::Decide: {
      const unsigned window = static_cast<unsigned>(std::strtoul(message.texts[3].c_str(), nullptr, 10));
      const std::string verdict =
          Decide(message.texts[0], message.texts[1] == "1", message.texts[2] == "1", window);
      if (process_) process_->Send({ViewMessageType::Decision, message.id, {verdict}});
      break;
    }
    case ViewMessageType::Evaluated:
      if (keys_script_ && message.id == keys_script_) KeysDelivered(message.texts[0] == "1");
      break;
    case ViewMessageType::PointerIn:
      PointerIn(message.id);
      break;
    default:
      break;  // not the view's to send; read and dropped
  }
}

std::string ChildBrowserWindow::Decide(const std::string& uri, bool followed, bool new_window,
                                       unsigned window) {
  if (uri == "about:blank") return "use";
  // What a page of a closed window still asks for has no one to decide it.
  if (!window_ || window != window_number_) return "ignore";
  try {
    std::optional<std::string> query;
    std::optional<std::string> address = BrowserWindow::HostAddress(uri, &query);
    if (!address) {
      gchar* scheme = g_uri_parse_scheme(uri.c_str());
      const std::string name = scheme ? scheme : "";
      g_free(scheme);
      // Only what the user followed, and only to the desktop's own handlers.
      if (IsExternalScheme(name) && followed) launcher_.OpenUri(uri);
      return "ignore";
    }
    const bool cancel = session_ ? session_->BeforeNavigate(*address, query) : false;
    // A page never gets a second window: what it would open there is refused.
    return cancel || new_window ? "ignore" : "use";
  } catch (...) {
    // The error leaves the modal run and reaches the window's caller.
    if (!error_) error_ = std::current_exception();
    Close();
    return "ignore";
  }
}

void ChildBrowserWindow::Present() {
  if (window_) gtk_window_present(window_);
}

void ChildBrowserWindow::OnPlugAdded(GtkWidget* socket, void* self) {
  auto* window = static_cast<ChildBrowserWindow*>(self);
  if (!window->window_) return;
  if (!gtk_window_get_focus(window->window_)) gtk_widget_grab_focus(socket);
  // Not before the window is set up for its page (Opened may run a message box's loop).
  if (window->show_ready_) window->ShowWindow();
}

int ChildBrowserWindow::OnShowAnyway(void* self) {
  auto* window = static_cast<ChildBrowserWindow*>(self);
  window->show_timer_ = 0;
  window->ShowWindow();
  return G_SOURCE_REMOVE;
}

void ChildBrowserWindow::ShowWindow() {
  if (!window_ || gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  if (show_timer_) g_source_remove(show_timer_);
  show_timer_ = 0;
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (present_on_show_) gtk_window_present(window_);
}

int ChildBrowserWindow::OnQuestionKey(GtkWidget*, void* event, void* self) {
  auto* key = static_cast<GdkEventKey*>(event);
  const char* name = BrowserWindow::QuestionKey(key->keyval, key->state);
  if (!name) return FALSE;
  auto* window = static_cast<ChildBrowserWindow*>(self);
  window->held_keys_.push_back(name);
  window->DeliverKeys();
  return TRUE;
}

int ChildBrowserWindow::OnPointerIn(GtkWidget*, void* event, void* self) {
  static_cast<ChildBrowserWindow*>(self)->PointerIn(gdk_event_get_time(static_cast<GdkEvent*>(event)));
  return FALSE;
}

void ChildBrowserWindow::PointerIn(unsigned time) {
  if (pointer_presents_ && window_ && !gtk_window_is_active(window_))
    gtk_window_present_with_time(window_, time);
}

void ChildBrowserWindow::DeliverKeys() {
  if (!window_ || !process_ || keys_in_flight_ || key_retry_ || held_keys_.empty()) return;
  keys_in_flight_ = held_keys_.size();
  keys_script_ = ++next_script_ ? next_script_ : ++next_script_;
  process_->Send({ViewMessageType::Evaluate, keys_script_, {BrowserWindow::KeyScript(held_keys_)}});
}

void ChildBrowserWindow::KeysDelivered(bool taken) {
  const size_t sent = keys_in_flight_;
  keys_in_flight_ = 0;
  keys_script_ = 0;
  if (taken) {
    held_keys_.erase(held_keys_.begin(), held_keys_.begin() + std::min(sent, held_keys_.size()));
    key_tries_ = 0;
    DeliverKeys();
  } else if (++key_tries_ >= kKeyTries) {
    held_keys_.clear();
    key_tries_ = 0;
  } else {
    key_retry_ = g_timeout_add(kKeyRetryMs, &ChildBrowserWindow::OnKeyRetry, this);
  }
}

int ChildBrowserWindow::OnKeyRetry(void* self) {
  auto* window = static_cast<ChildBrowserWindow*>(self);
  window->key_retry_ = 0;
  window->DeliverKeys();
  return G_SOURCE_REMOVE;
}

void ChildBrowserWindow::DropKeys() {
  if (key_retry_) g_source_remove(key_retry_);
  key_retry_ = 0;
  keys_in_flight_ = 0;
  keys_script_ = 0;  // a late answer belongs to a window that has gone
  key_tries_ = 0;
  held_keys_.clear();
}

void ChildBrowserWindow::Close() {
  if (loop_) loop_->Quit();
}

void ChildBrowserWindow::Navigate(const std::string& address) {
  if (window_ && process_) process_->Send({ViewMessageType::Navigate, 0, {BrowserWindow::ToUri(address)}});
}

void ChildBrowserWindow::NavigateFrame(const std::string& address, const std::string& frame) {
  if (window_ && process_)
    process_->Send({ViewMessageType::Evaluate, 0, {BrowserWindow::FrameScript(BrowserWindow::ToUri(address), frame)}});
}

void ChildBrowserWindow::SetSize(unsigned width, unsigned height) {
  // A page without a size keeps the window's current one rather than shrinking it to nothing.
  if (width) width_ = width;
  if (height) height_ = height;
  if (window_ && width_ && height_) {
    gtk_window_set_default_size(window_, width_, height_);
    gtk_window_resize(window_, width_, height_);
  }
}

void ChildBrowserWindow::SetTopmost(bool topmost) {
  if (window_) gtk_window_set_keep_above(window_, topmost);
}

void ChildBrowserWindow::BeginDrag() {
  if (!window_) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace quibrel::gtk
