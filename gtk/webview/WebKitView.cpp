// The browser window's web view with the web engine in the trainer itself, where the view cannot
// run in a process of its own (see gtk/LazyBrowser.h). Each view gets its own web context, so no
// web process outlives it; a view kept for the next window keeps its processes running.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "gtk/GlibHandles.h"
#include "gtk/PageView.h"
#include "gtk/webview/WebEngine.h"

namespace quibrel::gtk {
namespace {

class WebKitView : public PageView {
 public:
  ~WebKitView() override {
    Cancel();
    Release();
  }

  void SetEvents(Events events) override { events_ = std::move(events); }

  void Start() override {
    if (warm_) {
      view_ = warm_.get();
      started_ = std::move(warm_);
      return;
    }
    // Owned here until the window takes it, like a view kept between two windows.
    view_ = NewPageWebView();
    started_.reset(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitView::OnDecidePolicy), this);
    g_signal_connect(view_, "enter-notify-event", G_CALLBACK(&WebKitView::OnPointerIn), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&WebKitView::OnPointerIn), this);
  }

  void Enter(GtkWindow* window, bool images, bool scripts, unsigned) override {
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_auto_load_images(settings, images);
    webkit_settings_set_enable_javascript(settings, scripts);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    started_.reset();  // the window's now: it goes with the window unless kept
    cancel_.reset(g_cancellable_new());
  }

  bool InWindow() const override { return view_ != nullptr; }
  bool Alive() const override { return true; }

  void Load(const std::string& uri) override {
    if (view_) webkit_web_view_load_uri(view_, uri.c_str());
  }

  void Evaluate(const std::string& script, std::function<void(bool)> done) override {
    if (!view_) return;
    if (!done) {
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
      return;
    }
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, cancel_.get(),
                                        &WebKitView::OnEvaluated,
                                        new std::function<void(bool)>(std::move(done)));
  }

  void Leave(bool keep) override {
    Cancel();
    if (keep && view_) {
      // Out of the window before it goes, and blank, so the next window never shows this page.
      warm_.reset(WEBKIT_WEB_VIEW(g_object_ref(view_)));
      gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(view_))), GTK_WIDGET(view_));
      webkit_web_view_load_uri(warm_.get(), "about:blank");
    }
    view_ = nullptr;
  }

  void Release() override {
    if (!warm_) return;
    gtk_widget_destroy(GTK_WIDGET(warm_.get()));
    warm_.reset();  // its context, and with it its processes, go
  }

 private:
  void Cancel() {
    if (!cancel_) return;
    g_cancellable_cancel(cancel_.get());
    cancel_.reset();
  }

  static void OnEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
    bool cancelled = false;
    const bool taken = ScriptWasTrue(view, result, &cancelled);
    // A cancelled call belongs to a window that has gone; its owner may be serving the next one.
    if (!cancelled) (*done)(taken);
  }

  static gboolean OnPointerIn(GtkWidget*, GdkEvent* event, gpointer self) {
    auto* view = static_cast<WebKitView*>(self);
    if (view->events_.pointer_in)
      view->events_.pointer_in(gdk_event_get_time(event), gdk_event_get_event_type(event) == GDK_BUTTON_PRESS);
    return FALSE;
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    std::optional<NavigationRequest> request = ReadNavigation(decision, type);
    if (!request) return FALSE;
    auto* view = static_cast<WebKitView*>(self);
    const bool use = view->events_.navigate &&
                     view->events_.navigate(request->uri, request->followed, request->new_window);
    if (use) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  Events events_;
  WebKitWebView* view_ = nullptr;  // the started view, or the one in the window
  ObjectPtr<WebKitWebView> warm_;  // kept between two windows only
  ObjectPtr<WebKitWebView> started_;  // from Start until the window holds it
  // Cancelled when the view leaves its window, so a late answer of the engine never reaches the next.
  ObjectPtr<GCancellable> cancel_;
};

}  // namespace
}  // namespace quibrel::gtk

// The module's one entry point: the trainer loads this library when it first needs a browser
// window, so a trainer that only sits in the tray never maps the web engine.
extern "C" __attribute__((visibility("default"))) quibrel::gtk::PageView* QuibrelCreatePageView() {
  return new quibrel::gtk::WebKitView();
}
