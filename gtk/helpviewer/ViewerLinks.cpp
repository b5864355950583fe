/*
 * Opens addresses with the desktop launcher, shows English error boxes, builds clickable link
 * labels and appends trace lines to the file $QUIBREL_HELP_TRACE names. A click on a link label
 * goes through OpenUri. A failure there is logged and then shown through ShowErrorBox, and every
 * box text passes through DisplayText first.
 */
#include "gtk/helpviewer/ViewerLinks.h"

#include <cstdio>
#include <cstdlib>

#include "app/Texts.h"
#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "gtk/GtkLauncher.h"
#include "gtk/GtkMessageBoxes.h"

namespace quibrel::viewer {

namespace {

constexpr uint32_t kLineLaunch = 88;

// Returning TRUE stops the label's own default handling, so OpenUri alone opens the link.
gboolean OnActivateLink(GtkLabel* label, gchar* uri, gpointer) {
  OpenUri(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(label))), uri);
  return TRUE;
}

}  // namespace

void OpenUri(GtkWindow* parent, const std::string& uri) {
  Trace("external " + uri);
  if (gtk::GtkLauncher().OpenUri(uri)) return;
  const std::string text = "Cannot open " + uri + ": no application could open it";
  // The box below still tells the user; a log that cannot be written changes nothing here.
  LogErrorNoThrow(source::kHelpViewer, ErrorLogPath(), kLineLaunch, text);
  ShowErrorBox(parent, text);
}

void ShowErrorBox(GtkWindow* parent, const std::string& text) {
  Trace("error " + text);
  // The viewer loads no language: its boxes keep the English button words.
  const app::Texts english;
  gtk::GtkMessageBoxes boxes(english, [parent] { return parent; });
  boxes.Show("Error", DisplayText(text), app::BoxButtons::Ok, app::BoxIcon::Error);
}

GtkWidget* NewLinkLabel(const std::string& text, const std::string& uri) {
  GtkWidget* label = gtk_label_new(nullptr);
  // Both values are escaped, so a < or & in the text or the address cannot break the markup.
  gchar* markup = g_markup_printf_escaped("<a href=\"%s\"><b>%s</b></a>", uri.c_str(), text.c_str());
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_label_set_track_visited_links(GTK_LABEL(label), FALSE);
  g_signal_connect(label, "activate-link", G_CALLBACK(OnActivateLink), nullptr);
  return label;
}

bool Tracing() {
  const char* path = std::getenv("QUIBREL_HELP_TRACE");
  return path != nullptr && *path != '\0';
}

void Trace(const std::string& line) {
  if (!Tracing()) return;
  // The file is reopened in append mode for each line; if it cannot be opened, the line is
  // dropped.
  if (FILE* f = std::fopen(std::getenv("QUIBREL_HELP_TRACE"), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string DisplayText(const std::string& bytes) {
  // Invalid byte sequences become replacement characters instead of making the call fail.
  gchar* valid = g_utf8_make_valid(bytes.c_str(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

}  // namespace quibrel::viewer
