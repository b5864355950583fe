#include "gtk/BrowserWindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>


#include "gtk/ModalLoop.h"

namespace quibrel::gtk {
namespace {

// Schemes the user's own applications handle; anything else from a page is refused.
bool IsExternalScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

gboolean RefuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
  // Reload, back and "open in new window" would leave the program's own page flow.
  return TRUE;
}

// How long a caught key waits for a page that does not take it: a page without scripts never will.
constexpr unsigned kKeyRetryMs = 20;
constexpr unsigned kKeyTries = 250;

}  // namespace

BrowserWindow::BrowserWindow(SessionFactory sessions, SettingsFactory settings,
                             app::Launcher& launcher, std::string icon_path)
    : sessions_(std::move(sessions)),
      settings_(std::move(settings)),
      launcher_(launcher),
      icon_path_(std::move(icon_path)) {}

BrowserWindow::~BrowserWindow() {
  DropKeys();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  ReleaseKept();
}

void BrowserWindow::ReleaseKept() {
  if (!warm_view_) return;
  gtk_widget_destroy(GTK_WIDGET(warm_view_));
  g_object_unref(warm_view_);  // its context, and with it its processes, go
  warm_view_ = nullptr;
}

void BrowserWindow::RunModal(PageMode mode) {
  if (window_) {
    Present();
    return;
  }
  // Forced for exactly as long as the window exists; restored by the guard's destructor.
  std::unique_ptr<app::ViewSettings> forced = settings_ ? settings_() : nullptr;

  if (warm_view_) {
    view_ = warm_view_;
    warm_view_ = nullptr;
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_auto_load_images(settings, forced ? forced->ImagesShown() : TRUE);
    webkit_settings_set_enable_javascript(settings, forced ? forced->ScriptingAllowed() : TRUE);
  } else {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_default_charset(settings, "UTF-8");
    webkit_settings_set_auto_load_images(settings, forced ? forced->ImagesShown() : TRUE);
    webkit_settings_set_enable_javascript(settings, forced ? forced->ScriptingAllowed() : TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                         settings, nullptr));
    g_object_unref(settings);
    g_object_unref(context);  // the view holds it; it goes, with its processes, when the view does
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&BrowserWindow::OnDecidePolicy), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&RefuseContextMenu), nullptr);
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
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<BrowserWindow*>(self)->Close();
                     return TRUE;
                   }),
                   this);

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
  if (!error_) {
    // The question window stays above everything; the Knowledge Manager behaves as usual.
    const bool question = mode == PageMode::Question;
    gtk_window_set_keep_above(window_, question);
    if (question) {
      key_cancel_ = g_cancellable_new();
      // Ahead of the view: a key pressed while the page still loads is held, not lost.
      g_signal_connect(window_, "key-press-event", G_CALLBACK(&BrowserWindow::OnQuestionKey), this);
      if (!question_takes_focus_) {
        // Someone typing elsewhere keeps typing there; the question waits for the pointer.
        gtk_window_set_focus_on_map(window_, FALSE);
        gtk_widget_add_events(GTK_WIDGET(window_), GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
        for (GtkWidget* w : {GTK_WIDGET(window_), GTK_WIDGET(view_)}) {
          g_signal_connect(w, "enter-notify-event", G_CALLBACK(&BrowserWindow::OnPointerIn), this);
          g_signal_connect(w, "button-press-event", G_CALLBACK(&BrowserWindow::OnPointerIn), this);
        }
      }
    }
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (!question || question_takes_focus_) gtk_window_present(window_);
    loop.Run();
  }
  DropKeys();

  const bool keep_warm = !error_ && session_ && session_->AnotherWindowFollows();
  session_ = nullptr;
  loop_ = nullptr;
  GtkWidget* window = GTK_WIDGET(window_);
  if (keep_warm) {
    // Out of the window before it goes, and blank, so the next window never shows this page.
    warm_view_ = WEBKIT_WEB_VIEW(g_object_ref(view_));
    gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view_));
    webkit_web_view_load_uri(warm_view_, "about:blank");
  }
  window_ = nullptr;
  view_ = nullptr;
  gtk_widget_destroy(window);
  session.reset();
  forced.reset();
  if (std::exception_ptr error = error_) {
    error_ = nullptr;
    std::rethrow_exception(error);
  }
}

void BrowserWindow::Present() {
  if (window_) gtk_window_present(window_);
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
  auto* window = static_cast<BrowserWindow*>(self);
  if (window->window_ && !gtk_window_is_active(window->window_))
    gtk_window_present_with_time(window->window_, gdk_event_get_time(static_cast<GdkEvent*>(event)));
  return FALSE;
}

void BrowserWindow::DeliverKeys() {
  if (!view_ || keys_in_flight_ || key_retry_ || held_keys_.empty()) return;
  keys_in_flight_ = held_keys_.size();
  webkit_web_view_evaluate_javascript(view_, KeyScript(held_keys_).c_str(), -1, nullptr, nullptr,
                                      key_cancel_,
                                      reinterpret_cast<GAsyncReadyCallback>(&BrowserWindow::OnKeysDelivered),
                                      this);
}

void BrowserWindow::OnKeysDelivered(void* view, void* result, void* self) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(
      WEBKIT_WEB_VIEW(view), static_cast<GAsyncResult*>(result), &error);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  // A cancelled call belongs to a window that has gone; this object may be serving the next one.
  if (cancelled) return;
  auto* window = static_cast<BrowserWindow*>(self);
  const size_t sent = window->keys_in_flight_;
  window->keys_in_flight_ = 0;
  if (taken) {
    window->held_keys_.erase(window->held_keys_.begin(),
                             window->held_keys_.begin() + std::min(sent, window->held_keys_.size()));
    window->key_tries_ = 0;
    window->DeliverKeys();
  } else if (++window->key_tries_ >= kKeyTries) {
    window->held_keys_.clear();
    window->key_tries_ = 0;
  } else {
    window->key_retry_ = g_timeout_add(kKeyRetryMs, &BrowserWindow::OnKeyRetry, self);
  }
}

int BrowserWindow::OnKeyRetry(void* self) {
  auto* window = static_cast<BrowserWindow*>(self);
  window->key_retry_ = 0;
  window->DeliverKeys();
  return G_SOURCE_REMOVE;
}

void BrowserWindow::DropKeys() {
  if (key_cancel_) {
    g_cancellable_cancel(key_cancel_);
    g_object_unref(key_cancel_);
    key_cancel_ = nullptr;
  }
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
  if (view_) webkit_web_view_load_uri(view_, ToUri(address).c_str());
}

void BrowserWindow::NavigateFrame(const std::string& address, const std::string& frame) {
  if (!view_) return;
  const std::string script = FrameScript(ToUri(address), frame);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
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

int BrowserWindow::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, int type, void* self) {
  auto* window = static_cast<BrowserWindow*>(self);
  bool handled = false;
  try {
    handled = window->Decide(decision, type);
  } catch (...) {
    // The error leaves the modal run and reaches the window's caller.
    if (!window->error_) window->error_ = std::current_exception();
    webkit_policy_decision_ignore(decision);
    window->Close();
    return TRUE;
  }
  return handled;
}

bool BrowserWindow::Decide(WebKitPolicyDecision* decision, int type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);

  std::optional<std::string> query;
  std::optional<std::string> address = HostAddress(uri, &query);
  if (!address) {
    if (uri == "about:blank") return false;
    gchar* scheme = g_uri_parse_scheme(uri.c_str());
    const std::string name = scheme ? scheme : "";
    g_free(scheme);
    const bool followed = webkit_navigation_action_get_navigation_type(action) ==
                              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                          webkit_navigation_action_get_navigation_type(action) ==
                              WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
    // Only what the user followed, and only to the desktop's own handlers.
    if (IsExternalScheme(name) && followed) launcher_.OpenUri(uri);
    webkit_policy_decision_ignore(decision);
    return true;
  }
  const bool cancel = session_ ? session_->BeforeNavigate(*address, query) : false;
  if (cancel || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A page never gets a second window: what it would open there is refused.
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return true;
}

}  // namespace quibrel::gtk

// The module's one entry point: the trainer loads this library when it first needs a browser
// window, so a trainer that only sits in the tray never maps the web engine.
extern "C" __attribute__((visibility("default"))) quibrel::gtk::BrowserWindow* QuibrelCreateBrowser(
    const quibrel::gtk::BrowserWindow::SessionFactory* sessions,
    const quibrel::gtk::BrowserWindow::SettingsFactory* settings, quibrel::app::Launcher* launcher,
    const std::string* icon_path) {
  return new quibrel::gtk::BrowserWindow(*sessions, *settings, *launcher, *icon_path);
}
