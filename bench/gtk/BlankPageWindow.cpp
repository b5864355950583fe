// A blank web page in a window, opened the way the trainer opens its browser window (a web
// context of its own, a borderless toplevel) each time a line "open" arrives on standard input;
// "close" destroys it again. scripts/bench_trainer.py times it as the floor of its page rows.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

GtkWidget* window = nullptr;

void Open() {
  if (window) return;
  WebKitWebContext* context = webkit_web_context_new();
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  g_object_unref(context);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Blank page");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // A line of text: something to paint, so the benchmark can tell a drawn page from a mapped one.
  webkit_web_view_load_html(view, "<!DOCTYPE html><p style=\"font:20px sans-serif\">Blank page</p>",
                            "about:blank");
  gtk_widget_show_all(window);
}

void Close() {
  if (window) gtk_widget_destroy(window);
  window = nullptr;
}

gboolean OnInput(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  if (std::strncmp(line, "open", 4) == 0) Open();
  if (std::strncmp(line, "close", 5) == 0) Close();
  g_free(line);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &OnInput, nullptr);
  gtk_main();
  return 0;
}
