// QuibrelView: the web view of one trainer browser window, in a process of its own so that the
// engine's memory goes when the window closes. Started by the trainer (gtk/ChildView) with the
// number of an inherited socket as its one argument; the connection (gtk/ViewConnection) speaks
// the protocol, and this program only drives the engine as told: it embeds the view into the
// window the trainer names and asks about every navigation. Leaves when the trainer closes the
// socket. Not meant to be started by hand.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "gtk/ViewConnection.h"
#include "gtk/webview/WebEngine.h"

namespace {

using quibrel::gtk::ViewConnection;

class EngineView : public ViewConnection::Handler {
 public:
  explicit EngineView(int fd) : connection_(fd, *this) {
    view_ = quibrel::gtk::NewPageWebView();
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&EngineView::OnDecidePolicy), this);
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "enter-notify-event", G_CALLBACK(&EngineView::OnPointerIn), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&EngineView::OnPointerIn), this);
    connection_.Watch();
  }

  void Show(const quibrel::app::view::Show& show) override {
    Unplug();
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_auto_load_images(settings, show.images);
    webkit_settings_set_enable_javascript(settings, show.scripts);
    plug_ = gtk_plug_new(static_cast<Window>(show.socket));
    // The trainer's window went first: the view waits for the next one.
    g_signal_connect(plug_, "delete-event", G_CALLBACK(&gtk_true), nullptr);
    gtk_container_add(GTK_CONTAINER(plug_), GTK_WIDGET(view_));
    gtk_widget_show_all(plug_);
  }
  void Navigate(const std::string& uri) override { webkit_web_view_load_uri(view_, uri.c_str()); }
  void Evaluate(uint32_t answer, const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        answer ? &EngineView::OnEvaluated : nullptr,
                                        answer ? new Answer{this, answer} : nullptr);
  }
  void Decided(uint32_t question, bool use) override {
    auto found = asked_.find(question);
    if (found == asked_.end()) return;
    if (use) webkit_policy_decision_use(found->second.get());
    else webkit_policy_decision_ignore(found->second.get());
    asked_.erase(found);
  }
  void Hide() override {
    Unplug();
    webkit_web_view_load_uri(view_, "about:blank");
  }
  [[noreturn]] void Closed(int code) override {
    asked_.clear();
    Unplug();
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    std::exit(code);
  }

 private:
  struct Answer {
    EngineView* view;
    uint32_t id;
  };

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    auto* engine = static_cast<EngineView*>(self);
    std::optional<quibrel::gtk::NavigationRequest> request = quibrel::gtk::ReadNavigation(decision, type);
    if (!request) return FALSE;
    const uint32_t id = engine->connection_.Ask(request->uri, request->followed, request->new_window);
    // An address too long to ask about is not followed.
    if (id == 0) webkit_policy_decision_ignore(decision);
    else engine->asked_.emplace(id, quibrel::gtk::ObjectPtr<WebKitPolicyDecision>(WEBKIT_POLICY_DECISION(g_object_ref(decision))));
    return TRUE;
  }

  static gboolean OnPointerIn(GtkWidget*, GdkEvent* event, gpointer self) {
    static_cast<EngineView*>(self)->connection_.PointerIn(gdk_event_get_time(event),
                                                          gdk_event_get_event_type(event) == GDK_BUTTON_PRESS);
    return FALSE;
  }

  static void OnEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    const bool taken = quibrel::gtk::ScriptWasTrue(view, result);
    answer->view->connection_.Answered(answer->id, taken);
    delete answer;
  }

  // Out of the trainer's window, whose going would otherwise take the view with it.
  void Unplug() {
    if (!plug_) return;
    gtk_container_remove(GTK_CONTAINER(plug_), GTK_WIDGET(view_));
    gtk_widget_destroy(plug_);
    plug_ = nullptr;
  }

  ViewConnection connection_;
  WebKitWebView* view_ = nullptr;  // owned
  GtkWidget* plug_ = nullptr;
  std::map<uint32_t, quibrel::gtk::ObjectPtr<WebKitPolicyDecision>> asked_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "QuibrelView is started by the trainer, not by hand.\n");
    return 2;
  }
  char* end = nullptr;
  const long fd = std::strtol(argv[1], &end, 10);
  if (*end || fd < 3 || fd > 1000 || fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) {
    std::fprintf(stderr, "QuibrelView: no connection to the trainer.\n");
    return 2;
  }
  // The trainer embeds only on X11 (XWayland included), whatever else the session offers.
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    std::fprintf(stderr, "QuibrelView: embedding needs an X11 display.\n");
    return 2;
  }
  EngineView view(static_cast<int>(fd));
  gtk_main();
  return 0;
}
