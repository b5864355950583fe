#include "gtk/BrowserWindow.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif
#ifdef QUIBREL_LAYER_SHELL
#include <gtk-layer-shell.h>
#endif

#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

#include "gtk/ModalLoop.h"
#include "gtk/PageView.h"

namespace quibrel::gtk {
namespace {

// A size from the page's settings in GTK's terms; no window is wider than an int.
gint Pixels(unsigned size) { return static_cast<gint>(std::min<unsigned>(size, INT_MAX)); }

// Schemes the user's own applications handle; anything else from a page is refused.
bool IsExternalScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// How long a caught key waits for a page that does not take it: a page without scripts never will.
constexpr unsigned kKeyRetryMs = 20;
constexpr unsigned kKeyTries = 250;
// A view that answers but never comes into the window still leaves it closable.
constexpr unsigned kShowAnywayMs = 5000;
// How often a question that appeared under the pointer looks whether the pointer has moved: the
// pointer may be in the view of another process, whose motion this one never hears of.
constexpr unsigned kPointerWatchMs = 150;

bool IsX11Display(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  return display && GDK_IS_X11_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

bool IsX11(GtkWindow* window) { return IsX11Display(gtk_widget_get_display(GTK_WIDGET(window))); }

bool PointerPosition(GtkWindow* window, int* x, int* y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, x, y);
  return true;
}

#ifdef GDK_WINDOWING_X11
// Adds or removes WM_TAKE_FOCUS among the window's protocols, keeping the others.
void OfferTakeFocus(GdkWindow* native, bool offer) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
  const Atom take = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(native), "WM_TAKE_FOCUS");
  Atom* old = nullptr;
  int count = 0;
  std::vector<Atom> protocols;
  if (XGetWMProtocols(xdisplay, GDK_WINDOW_XID(native), &old, &count) && old) {
    for (int i = 0; i < count; ++i)
      if (old[i] != take) protocols.push_back(old[i]);
    XFree(old);
  }
  if (offer) protocols.push_back(take);
  XSetWMProtocols(xdisplay, GDK_WINDOW_XID(native), protocols.data(), static_cast<int>(protocols.size()));
}
#endif

// Tells the window manager that the window did not come from anything the user did, so that it
// maps without the keyboard, even where the manager ignores the hint not to focus it. Tiling
// compositors hand the keyboard to every new window that accepts input, whatever its time says,
// so until the user points at it the window declares that it takes no input at all: neither the
// input hint nor WM_TAKE_FOCUS, which GDK offers on its own and which counts as accepting.
void MapAsUnasked(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  gtk_window_set_accept_focus(window, FALSE);
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (!native || !GDK_IS_X11_WINDOW(native)) return;
  OfferTakeFocus(native, false);
  gdk_x11_window_set_user_time(native, 0);
  // GDK keeps the time on a helper window that the toplevel names; a manager that reads the
  // toplevel itself finds it there too.
  GdkDisplay* display = gdk_window_get_display(native);
  const long zero = 0;
  XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(native),
                  gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_USER_TIME"), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&zero), 1);
#else
  (void)window;
#endif
}

// Undoes MapAsUnasked's refusal of input, ahead of asking for the keyboard: the manager reads
// the hints before the request that follows on the same connection, and a window that takes no
// input would be passed over.
void AcceptKeyboard(GtkWindow* window) {
  if (gtk_window_get_accept_focus(window)) return;
  gtk_window_set_accept_focus(window, TRUE);
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native && GDK_IS_X11_WINDOW(native)) OfferTakeFocus(native, true);
#endif
}

// A compositor that focused the window while it still took no input has made it the active
// window and only told it so (WM_TAKE_FOCUS, gone unanswered then); once it takes input, the
// keyboard is the window's own to take. Asking the compositor again would not do: a tiling one
// may only mark a window that asks as urgent.
void TakeKeyboardIfActive(GtkWindow* window, unsigned time) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (!native || !GDK_IS_X11_WINDOW(native)) return;
  GdkDisplay* display = gdk_window_get_display(native);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  const int got = XGetWindowProperty(xdisplay, DefaultRootWindow(xdisplay),
                                     gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"), 0, 1,
                                     False, XA_WINDOW, &type, &format, &count, &after, &data);
  const bool active = got == Success && data && type == XA_WINDOW && format == 32 && count == 1 &&
                      *reinterpret_cast<unsigned long*>(data) == GDK_WINDOW_XID(native);
  if (data) XFree(data);
  if (active) XSetInputFocus(xdisplay, GDK_WINDOW_XID(native), RevertToParent, time);
  gdk_x11_display_error_trap_pop_ignored(display);
#else
  (void)window;
  (void)time;
#endif
}

// A time the window manager takes as now, for handing the keyboard over without an event of ours.
unsigned Now(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native && GDK_IS_X11_WINDOW(native)) return gdk_x11_get_server_time(native);
#else
  (void)window;
#endif
  return GDK_CURRENT_TIME;
}

// On a compositor with the layer shell (and no X server), the question lives in its overlay
// layer: above the windows, centred, and given the keyboard only when the user clicks it.
bool OnLayer(GtkWindow* window) {
#ifdef QUIBREL_LAYER_SHELL
  return gtk_layer_is_layer_window(window);
#else
  (void)window;
  return false;
#endif
}

void PutOnLayer(GtkWindow* window) {
#ifdef QUIBREL_LAYER_SHELL
  if (IsX11(window) || !gtk_layer_is_supported()) return;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "quibrel-question");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  // Compositors hand the keyboard to a layer surface that wants it as soon as it maps; the
  // question wants it only once the user points at it (KeyboardOnClick).
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
#else
  (void)window;
#endif
}

// From now on a click gives the layer surface the keyboard; never exclusive, so the user can
// always click their way back. A compositor too old for that leaves the question to the pointer.
void KeyboardOnClick(GtkWindow* window) {
#ifdef QUIBREL_LAYER_SHELL
  if (gtk_layer_is_layer_window(window) && gtk_layer_get_protocol_version() >= 4 &&
      gtk_layer_get_keyboard_mode(window) != GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND)
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
#else
  (void)window;
#endif
}

}  // namespace

bool BrowserWindow::LayerShellAvailable() {
#ifdef QUIBREL_LAYER_SHELL
  return !IsX11Display(gdk_display_get_default()) && gtk_layer_is_supported();
#else
  return false;
#endif
}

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
                    [this](unsigned time, bool press) { PointerIn(time, press); },
                    // Logged already; the window cannot go on without its view.
                    [this] { Close(); }});
}

BrowserWindow::~BrowserWindow() {
  DropKeys();
  StopPointerWatch();
  show_timer_.reset();
  if (window_) {
    view_->Leave(false);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  view_->Release();
}

void BrowserWindow::ReleaseKept() {
  expected_ = false;
  // A view in use stays; one kept for the next window goes, with its processes.
  if (!window_) view_->Release();
}

void BrowserWindow::Warm() {
  expected_ = true;
  // A view in use is kept when its window closes (see RunModal).
  if (!window_) view_->Warm();
}

void BrowserWindow::Anticipate() {
  if (anticipated_.active()) {
    // Still resting there: the view waits a while longer.
    anticipated_ = SourceHandle::Timeout(kAnticipatedMs, &BrowserWindow::OnAnticipationOver, this);
    return;
  }
  if (window_ || view_->Alive()) return;
  view_->Warm();
  anticipated_ = SourceHandle::Timeout(kAnticipatedMs, &BrowserWindow::OnAnticipationOver, this);
}

void BrowserWindow::Unanticipate() {
  if (!anticipated_.active()) return;
  anticipated_.reset();
  OnAnticipationOver(this);
}

int BrowserWindow::OnAnticipationOver(void* self) {
  auto* window = static_cast<BrowserWindow*>(self);
  // A question expected meanwhile keeps the view for itself.
  if (!window->window_ && !window->expected_) window->view_->Release();
  return G_SOURCE_REMOVE;
}

void BrowserWindow::RunModal(PageMode mode) {
  if (window_) {
    Present();
    return;
  }
  anticipated_.reset();
  // Forced for exactly as long as the window exists; restored by the guard's destructor.
  std::unique_ptr<app::ViewSettings> forced = settings_ ? settings_() : nullptr;
  // The question expected has come.
  if (mode == PageMode::Question) expected_ = false;
  view_->Start();

  question_ = mode == PageMode::Question;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (question_) {
    // Tiling compositors float a dialog rather than stretch it into a tile.
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_DIALOG);
    PutOnLayer(window_);
  }
  gtk_window_set_title(window_, "Quibrel");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_default_size(window_, Pixels(width_ ? width_ : 600), Pixels(height_ ? height_ : 400));
  FixSize();
  if (const ObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_file(icon_path_.c_str(), nullptr)); icon)
    gtk_window_set_icon(window_, icon.get());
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
    const bool question = question_;
    gtk_window_set_keep_above(window_, question);
    pointer_presents_ = false;
    if (question) {
      // Ahead of the view: a key pressed while the page still loads is held, not lost.
      question_keys_ = true;
      g_signal_connect(window_, "key-press-event", G_CALLBACK(&BrowserWindow::OnQuestionKey), this);
      if (!question_takes_focus_) {
        // Someone typing elsewhere keeps typing there; the question waits for the pointer.
        pointer_presents_ = true;
        gtk_window_set_focus_on_map(window_, FALSE);
        MapAsUnasked(window_);
        gtk_widget_add_events(GTK_WIDGET(window_), GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
        g_signal_connect(window_, "enter-notify-event", G_CALLBACK(&BrowserWindow::OnPointerIn), this);
        g_signal_connect(window_, "button-press-event", G_CALLBACK(&BrowserWindow::OnPointerIn), this);
      }
    }
    present_on_show_ = !question || question_takes_focus_;
    // Asked to take the keyboard, a layer surface takes it as it maps.
    if (present_on_show_) KeyboardOnClick(window_);
    show_ready_ = true;
    // Shown once the view is in it: an empty frame on screen until the view has started would
    // only invite clicks that go nowhere.
    show_timer_ = SourceHandle::Timeout(kShowAnywayMs, &BrowserWindow::OnShowAnyway, this);
    if (view_->InWindow()) ShowWindow();
    loop.Run();
  }
  DropKeys();
  StopPointerWatch();
  pointer_presents_ = false;
  show_timer_.reset();
  show_ready_ = false;

  // An announced question keeps the view only while studying goes on: stopped from the manager,
  // it would keep a web engine for nobody.
  const bool keep_warm =
      !error_ && view_->Alive() && (session_ ? session_->AnotherWindowFollows(expected_) : expected_);
  if (!keep_warm) expected_ = false;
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
  if (!window_) return;
  KeyboardOnClick(window_);
  AcceptKeyboard(window_);
  gtk_window_present(window_);
}

int BrowserWindow::OnShowAnyway(void* self) {
  auto* window = static_cast<BrowserWindow*>(self);
  window->show_timer_.reset();
  window->ShowWindow();
  return G_SOURCE_REMOVE;
}

void BrowserWindow::ShowWindow() {
  if (!window_ || gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  show_timer_.reset();
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (present_on_show_) {
    gtk_window_present(window_);
  } else if (pointer_presents_ && IsX11(window_)) {
    pointer_moved_ = !PointerPosition(window_, &map_x_, &map_y_);
    if (!pointer_moved_) pointer_watch_ = SourceHandle::Timeout(kPointerWatchMs, &BrowserWindow::OnPointerWatch, this);
  } else {
    pointer_moved_ = true;
  }
}

int BrowserWindow::OnPointerWatch(void* self) {
  auto* window = static_cast<BrowserWindow*>(self);
  if (!window->window_ || !window->PointerMoved()) return G_SOURCE_CONTINUE;
  window->pointer_watch_.reset();
  // A pointer that was over the window when it appeared and moves there crosses nothing: no
  // event of the window tells of it.
  int x = 0, y = 0;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window->window_)), &frame);
  if (PointerPosition(window->window_, &x, &y) && x >= frame.x && y >= frame.y &&
      x < frame.x + frame.width && y < frame.y + frame.height)
    window->PointerIn(Now(window->window_), true);
  return G_SOURCE_REMOVE;
}

bool BrowserWindow::PointerMoved() {
  if (pointer_moved_ || !window_) return true;
  int x = 0, y = 0;
  pointer_moved_ = !PointerPosition(window_, &x, &y) || x != map_x_ || y != map_y_;
  return pointer_moved_;
}

void BrowserWindow::StopPointerWatch() {
  pointer_watch_.reset();
}

int BrowserWindow::OnQuestionKey(GtkWidget*, void* event, void* self) {
  auto* key = static_cast<GdkEventKey*>(event);
  auto* window = static_cast<BrowserWindow*>(self);
  if (!window->question_keys_) return FALSE;
  const char* name = QuestionKey(key->keyval, key->state);
  if (!name) return FALSE;
  window->held_keys_.push_back(name);
  window->DeliverKeys();
  return TRUE;
}

int BrowserWindow::OnPointerIn(GtkWidget*, void* event, void* self) {
  auto* e = static_cast<GdkEvent*>(event);
  static_cast<BrowserWindow*>(self)->PointerIn(gdk_event_get_time(e),
                                               gdk_event_get_event_type(e) == GDK_BUTTON_PRESS);
  return FALSE;
}

void BrowserWindow::PointerIn(unsigned time, bool press) {
  if (!pointer_presents_ || !window_ || gtk_window_is_active(window_)) return;
  // The compositor decides what the pointer means there; the next click gives the keyboard.
  if (OnLayer(window_)) {
    KeyboardOnClick(window_);
    return;
  }
  // A window that appears under a pointer at rest is entered too, though nobody pointed at it.
  if (!press && !PointerMoved()) return;
  StopPointerWatch();
  AcceptKeyboard(window_);
  gtk_window_present_with_time(window_, time);
  TakeKeyboardIfActive(window_, time);
}

void BrowserWindow::DeliverKeys() {
  if (!window_ || keys_in_flight_ || key_retry_.active() || held_keys_.empty()) return;
  keys_in_flight_ = held_keys_.size();
  view_->Evaluate(KeyScript(held_keys_), [this](bool taken) { KeysDelivered(taken); });
}

void BrowserWindow::KeysDelivered(bool taken) {
  const size_t sent = keys_in_flight_;
  keys_in_flight_ = 0;
  if (taken) {
    held_keys_.erase(held_keys_.begin(), held_keys_.begin() + static_cast<std::ptrdiff_t>(std::min(sent, held_keys_.size())));
    key_tries_ = 0;
    DeliverKeys();
  } else if (++key_tries_ >= kKeyTries) {
    held_keys_.clear();
    key_tries_ = 0;
  } else {
    key_retry_ = SourceHandle::Timeout(kKeyRetryMs, &BrowserWindow::OnKeyRetry, this);
  }
}

int BrowserWindow::OnKeyRetry(void* self) {
  auto* window = static_cast<BrowserWindow*>(self);
  window->key_retry_.reset();
  window->DeliverKeys();
  return G_SOURCE_REMOVE;
}

void BrowserWindow::DropKeys() {
  // A late answer about keys sent belongs to a window that has gone: the view drops it on Leave.
  key_retry_.reset();
  keys_in_flight_ = 0;
  key_tries_ = 0;
  held_keys_.clear();
}

void BrowserWindow::SetQuestionKeys(bool catch_keys) {
  question_keys_ = catch_keys;
  if (!catch_keys) DropKeys();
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
    gtk_window_set_default_size(window_, Pixels(width_), Pixels(height_));
    FixSize();
    gtk_window_resize(window_, Pixels(width_), Pixels(height_));
  }
}

void BrowserWindow::FixSize() {
  // A window whose size cannot change floats on tiling compositors instead of filling a tile.
  if (!window_ || !question_) return;
  GdkGeometry size{};
  size.min_width = size.max_width = Pixels(width_ ? width_ : 600);
  size.min_height = size.max_height = Pixels(height_ ? height_ : 400);
  gtk_window_set_geometry_hints(window_, nullptr, &size, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void BrowserWindow::SetTopmost(bool topmost) {
  if (!window_) return;
  gtk_window_set_keep_above(window_, topmost);
#ifdef QUIBREL_LAYER_SHELL
  if (OnLayer(window_))
    gtk_layer_set_layer(window_, topmost ? GTK_LAYER_SHELL_LAYER_OVERLAY : GTK_LAYER_SHELL_LAYER_TOP);
#endif
}

void BrowserWindow::BeginDrag() {
  // A layer surface stays where the compositor puts it.
  if (!window_ || OnLayer(window_)) return;
  int x = 0, y = 0;
  if (!PointerPosition(window_, &x, &y)) return;
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace quibrel::gtk
