#include "gtk/BrowserWindow.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "gtk/ModalLoop.h"
#include "gtk/PageView.h"

namespace quibrel::gtk {
namespace {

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

BrowserWindow::BrowserWindow(std::unique_ptr<PageView> view, SessionFactory sessions,
                             SettingsFactory settings, app::Launcher& launcher, std::string icon_path)
    : view_(std::move(view)),
      sessions_(std::move(sessions)),
      settings_(std::move(settings)),
      launcher_(launcher),
      icon_path_(std::move(icon_path)) {
  view_->SetEvents({[this](const std::string& uri, bool followed, bool new_window) {
                      return Decide(uri, followed, new_window);
                    },
                    [this] {
                      // Not before the window is set up for its page (Opened may run a message
                      // box's loop).
                      if (window_ && show_ready_) ShowWindow();
                    },
                    [this](unsigned time) { PointerIn(time); },
                    // Logged already; the window cannot go on without its view.
                    [this] { Close(); }});
}

BrowserWindow::~BrowserWindow() {
  DropKeys();
  if (show_timer_) g_source_remove(show_timer_);
  if (window_) {
    view_->Leave(false);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  view_->Release();
}

void BrowserWindow::ReleaseKept() {
  // A view in use stays; one kept for the next window goes, with its processes.
  if (!window_) view_->Release();
}

void BrowserWindow::RunModal(PageMode mode) {
  if (window_) {
    Present();
    return;
  }
  // Forced for exactly as long as the window exists; restored by the guard's destructor.
  std::unique_ptr<app::ViewSettings> forced = settings_ ? settings_() : nullptr;
  view_->Start();

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Quibrel");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(window_, width_ ? width_ : 600, height_ ? height_ : 400);
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(icon_path_.c_str(), nullptr)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<BrowserWindow*>(self)->Close();
                     return TRUE;
                   }),
                   this);
  view_->Enter(window_, !forced || forced->ImagesShown(), !forced || forced->ScriptingAllowed(), ++serial_);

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
  if (!error_ && view_->Alive()) {
    // The question window stays above everything; the Knowledge Manager behaves as usual.
    const bool question = mode == PageMode::Question;
    gtk_window_set_keep_above(window_, question);
    pointer_presents_ = false;
    if (question) {
      // Ahead of the view: a key pressed while the page still loads is held, not lost.
      g_signal_connect(window_, "key-press-event", G_CALLBACK(&BrowserWindow::OnQuestionKey), this);
      if (!question_takes_focus_) {
        // Someone typing elsewhere keeps typing there; the question waits for the pointer.
        pointer_presents_ = true;
        gtk_window_set_focus_on_map(window_, FALSE);
        gtk_widget_add_events(GTK_WIDGET(window_), GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
        g_signal_connect(window_, "enter-notify-event", G_CALLBACK(&BrowserWindow::OnPointerIn), this);
        g_signal_connect(window_, "button-press-event", G_CALLBACK(&BrowserWindow::OnPointerIn), this);
      }
    }
    present_on_show_ = !question || question_takes_focus_;
    show_ready_ = true;
    // Shown once the view is in it: an empty frame on screen until the view has started would
    // only invite clicks that go nowhere.
    show_timer_ = g_timeout_add(kShowAnywayMs, &BrowserWindow::OnShowAnyway, this);
    if (view_->InWindow()) ShowWindow();
    loop.Run();
  }
  DropKeys();
  pointer_presents_ = false;
  if (show_timer_) g_source_remove(show_timer_);
  show_timer_ = 0;
  show_ready_ = false;

  const bool keep_warm = !error_ && session_ && session_->AnotherWindowFollows() && view_->Alive();
  session_ = nullptr;
  loop_ = nullptr;
  // Out of the window before it goes, and blank, so the next window never shows this page.
  view_->Leave(keep_warm);
  GtkWidget* window = GTK_WIDGET(window_);
  window_ = nullptr;
  gtk_widget_destroy(window);
  if (!keep_warm) view_->Release();
  session.reset();
  forced.reset();
  if (std::exception_ptr error = error_) {
    error_ = nullptr;
    std::rethrow_exception(error);
  }
}

bool BrowserWindow::NavigationAllowed(const std::string& uri, bool followed, bool new_window,
                                      app::PageSession* session, app::Launcher& launcher) {
  if (uri == "about:blank") return true;
  std::optional<std::string> query;
  std::optional<std::string> address = HostAddress(uri, &query);
  if (!address) {
    gchar* scheme = g_uri_parse_scheme(uri.c_str());
    const std::string name = scheme ? scheme : "";
    g_free(scheme);
    // Only what the user followed, and only to the desktop's own handlers.
    if (IsExternalScheme(name) && followed) launcher.OpenUri(uri);
    return false;
  }
  const bool cancel = session ? session->BeforeNavigate(*address, query) : false;
  // A page never gets a second window: what it would open there is refused.
  return !cancel && !new_window;
}

bool BrowserWindow::Decide(const std::string& uri, bool followed, bool new_window) {
  if (uri == "about:blank") return true;
  // What a page of a closed window still asks for has no one to decide it.
  if (!window_) return false;
  try {
    return NavigationAllowed(uri, followed, new_window, session_, launcher_);
  } catch (...) {
    // The error leaves the modal run and reaches the window's caller.
    if (!error_) error_ = std::current_exception();
    Close();
    return false;
  }
}

void BrowserWindow::Present() {
  if (window_) gtk_window_present(window_);
}

int BrowserWindow::OnShowAnyway(void* self) {
  auto* window = static_cast<BrowserWindow*>(self);
  window->show_timer_ = 0;
  window->ShowWindow();
  return G_SOURCE_REMOVE;
}

void BrowserWindow::ShowWindow() {
  if (!window_ || gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  if (show_timer_) g_source_remove(show_timer_);
  show_timer_ = 0;
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (present_on_show_) gtk_window_present(window_);
}

int BrowserWindow::OnQuestionKey(GtkWidget*, void* event, void* self) {
  auto* key = static_cast<GdkEventKey*>(event);
  const char* name = QuestionKey(key->keyval, key->state);
  if (!name) return FALSE;
  auto* window = static_cast<BrowserWindow*>(self);
  window->held_keys_.push_back(name);
  window->DeliverKeys();
  return TRUE;
}

int BrowserWindow::OnPointerIn(GtkWidget*, void* event, void* self) {
  static_cast<BrowserWindow*>(self)->PointerIn(gdk_event_get_time(static_cast<GdkEvent*>(event)));
  return FALSE;
}

void BrowserWindow::PointerIn(unsigned time) {
  if (pointer_presents_ && window_ && !gtk_window_is_active(window_))
    gtk_window_present_with_time(window_, time);
}

void BrowserWindow::DeliverKeys() {
  if (!window_ || keys_in_flight_ || key_retry_ || held_keys_.empty()) return;
  keys_in_flight_ = held_keys_.size();
  view_->Evaluate(KeyScript(held_keys_), [this](bool taken) { KeysDelivered(taken); });
}

void BrowserWindow::KeysDelivered(bool taken) {
  const size_t sent = keys_in_flight_;
  keys_in_flight_ = 0;
  if (taken) {
    held_keys_.erase(held_keys_.begin(), held_keys_.begin() + std::min(sent, held_keys_.size()));
    key_tries_ = 0;
    DeliverKeys();
  } else if (++key_tries_ >= kKeyTries) {
    held_keys_.clear();
    key_tries_ = 0;
  } else {
    key_retry_ = g_timeout_add(kKeyRetryMs, &BrowserWindow::OnKeyRetry, this);
  }
}

int BrowserWindow::OnKeyRetry(void* self) {
  auto* window = static_cast<BrowserWindow*>(self);
  window->key_retry_ = 0;
  window->DeliverKeys();
  return G_SOURCE_REMOVE;
}

void BrowserWindow::DropKeys() {
  // A late answer about keys sent belongs to a window that has gone: the view drops it on Leave.
  if (key_retry_) g_source_remove(key_retry_);
  key_retry_ = 0;
  keys_in_flight_ = 0;
  key_tries_ = 0;
  held_keys_.clear();
}

void BrowserWindow::Close() {
  if (loop_) loop_->Quit();
}

void BrowserWindow::Navigate(const std::string& address) {
  if (window_) view_->Load(ToUri(address));
}

void BrowserWindow::NavigateFrame(const std::string& address, const std::string& frame) {
  if (window_) view_->Evaluate(FrameScript(ToUri(address), frame), nullptr);
}

void BrowserWindow::SetSize(unsigned width, unsigned height) {
  // A page without a size keeps the window's current one rather than shrinking it to nothing.
  if (width) width_ = width;
  if (height) height_ = height;
  if (window_ && width_ && height_) {
    gtk_window_set_default_size(window_, width_, height_);
    gtk_window_resize(window_, width_, height_);
  }
}

void BrowserWindow::SetTopmost(bool topmost) {
  if (window_) gtk_window_set_keep_above(window_, topmost);
}

void BrowserWindow::BeginDrag() {
  if (!window_) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace quibrel::gtk
