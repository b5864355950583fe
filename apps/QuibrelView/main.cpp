// QuibrelView: the web view of one trainer browser window, in a process of its own so that the
// engine's memory goes when the window closes. Started by the trainer (gtk/ChildView)
// with the number of an inherited socket as its one argument; it embeds the view into the window
// the trainer names, asks the trainer about every navigation and does only what it is told.
// Leaves when the trainer closes the socket. Not meant to be started by hand.

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "app/ViewMessages.h"
#include "gtk/webview/WebEngine.h"

namespace {

using quibrel::app::ViewMessage;
using quibrel::app::ViewMessageReader;
using quibrel::app::ViewMessageType;

struct View {
  int fd = -1;
  ViewMessageReader reader;
  WebKitWebView* view = nullptr;  // owned
  GtkWidget* plug = nullptr;
  std::string window = "0";  // the trainer's number of the window the view is shown in
  std::map<uint32_t, WebKitPolicyDecision*> asked;  // owned references
  uint32_t next_question = 0;
};

View state;

void Leave(int code) {
  for (auto& [id, decision] : state.asked) g_object_unref(decision);
  state.asked.clear();
  if (state.plug) gtk_widget_destroy(state.plug);
  if (state.view) {
    gtk_widget_destroy(GTK_WIDGET(state.view));
    g_object_unref(state.view);
  }
  std::exit(code);
}

// False when the message is too large for a frame.
bool Send(const ViewMessage& message) {
  std::optional<std::string> frame = quibrel::app::EncodeViewMessage(message);
  if (!frame) return false;
  size_t done = 0;
  while (done < frame->size()) {
    const ssize_t sent = send(state.fd, frame->data() + done, frame->size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) Leave(0);  // the trainer has gone
    done += static_cast<size_t>(sent);
  }
  return true;
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) {
  std::optional<quibrel::gtk::NavigationRequest> request = quibrel::gtk::ReadNavigation(decision, type);
  if (!request) return FALSE;
  const uint32_t id = ++state.next_question ? state.next_question : ++state.next_question;
  state.asked[id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
  if (!Send({ViewMessageType::Decide, id,
             {request->uri, request->followed ? "1" : "0", request->new_window ? "1" : "0", state.window}})) {
    // An address too long to ask about is not followed.
    state.asked.erase(id);
    webkit_policy_decision_ignore(decision);
    g_object_unref(decision);
  }
  return TRUE;
}

gboolean OnPointerIn(GtkWidget*, GdkEvent* event, gpointer) {
  Send({ViewMessageType::PointerIn, gdk_event_get_time(event),
        {gdk_event_get_event_type(event) == GDK_BUTTON_PRESS ? "1" : "0"}});
  return FALSE;
}

void OnEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
  const bool taken = quibrel::gtk::ScriptWasTrue(view, result);
  Send({ViewMessageType::Evaluated, GPOINTER_TO_UINT(data), {taken ? "1" : "0"}});
}

void MakeView() {
  state.view = quibrel::gtk::NewPageWebView();
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(&OnDecidePolicy), nullptr);
  gtk_widget_add_events(GTK_WIDGET(state.view), GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(state.view, "enter-notify-event", G_CALLBACK(&OnPointerIn), nullptr);
  g_signal_connect(state.view, "button-press-event", G_CALLBACK(&OnPointerIn), nullptr);
}

// Out of the trainer's window, whose going would otherwise take the view with it.
void Unplug() {
  if (!state.plug) return;
  gtk_container_remove(GTK_CONTAINER(state.plug), GTK_WIDGET(state.view));
  gtk_widget_destroy(state.plug);
  state.plug = nullptr;
}

void Handle(const ViewMessage& m) {
  switch (m.type) {
    case ViewMessageType::Show: {
      Unplug();
      WebKitSettings* settings = webkit_web_view_get_settings(state.view);
      webkit_settings_set_auto_load_images(settings, m.texts[0] == "1");
      webkit_settings_set_enable_javascript(settings, m.texts[1] == "1");
      state.window = m.texts[2];
      state.plug = gtk_plug_new(static_cast<Window>(m.id));
      // The trainer's window went first: the view waits for the next one.
      g_signal_connect(state.plug, "delete-event", G_CALLBACK(&gtk_true), nullptr);
      gtk_container_add(GTK_CONTAINER(state.plug), GTK_WIDGET(state.view));
      gtk_widget_show_all(state.plug);
      break;
    }
    case ViewMessageType::Navigate:
      webkit_web_view_load_uri(state.view, m.texts[0].c_str());
      break;
    case ViewMessageType::Evaluate:
      webkit_web_view_evaluate_javascript(state.view, m.texts[0].c_str(), -1, nullptr, nullptr, nullptr,
                                          m.id ? &OnEvaluated : nullptr, GUINT_TO_POINTER(m.id));
      break;
    case ViewMessageType::Decision: {
      auto found = state.asked.find(m.id);
      if (found == state.asked.end()) break;
      if (m.texts[0] == "use") webkit_policy_decision_use(found->second);
      else webkit_policy_decision_ignore(found->second);
      g_object_unref(found->second);
      state.asked.erase(found);
      break;
    }
    case ViewMessageType::Hide:
      Unplug();
      state.window.assign(1, '0');  // no window: whatever it still asks is refused
      for (auto& [id, decision] : state.asked) {
        webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
      }
      state.asked.clear();
      webkit_web_view_load_uri(state.view, "about:blank");
      break;
    case ViewMessageType::Ping:
      Send({ViewMessageType::Pong, m.id, {}});
      break;
    default:
      break;
  }
}

gboolean OnReadable(gint fd, GIOCondition, gpointer) {
  char chunk[64 * 1024];
  const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
  if (got < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
  if (got <= 0) Leave(0);  // the trainer closed the window for good, or has gone
  state.reader.Feed(chunk, static_cast<size_t>(got));
  for (;;) {
    ViewMessage message;
    std::string why;
    switch (state.reader.Next(message, why)) {
      case ViewMessageReader::Result::NeedMore:
        return G_SOURCE_CONTINUE;
      case ViewMessageReader::Result::Broken:
        std::fprintf(stderr, "QuibrelView: the trainer sent %s\n", why.c_str());
        Leave(1);
        break;
      case ViewMessageReader::Result::Malformed:
        std::fprintf(stderr, "QuibrelView: the trainer sent %s; ignored\n", why.c_str());
        break;
      case ViewMessageReader::Result::Message:
        Handle(message);
        break;
    }
  }
}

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
  state.fd = static_cast<int>(fd);
  // The trainer embeds only on X11 (XWayland included), whatever else the session offers.
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    std::fprintf(stderr, "QuibrelView: embedding needs an X11 display.\n");
    return 2;
  }
  MakeView();
  g_unix_fd_add(state.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &OnReadable, nullptr);
  gtk_main();
  return 0;
}
