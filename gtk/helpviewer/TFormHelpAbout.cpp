/*
 * Shows the help viewer's modal About box: the badge beside the name, version, maker and a short
 * description, then a wrapped notice, and a web-site link when the contact data has one. The style
 * sheet goes onto the default screen on the first call only. The dialog is built anew on each call
 * and destroyed once it returns.
 */
#include "gtk/helpviewer/TFormHelpAbout.h"

#include "gtk/helpviewer/ViewerLinks.h"
#include "gtk/helpviewer/ViewerContacts.h"
#include "gtk/helpviewer/BadgePicture.h"

#include "gtk/GlibHandles.h"

namespace quibrel::viewer {

namespace {

constexpr char kStyle[] = R"css(
.about-product { font-family: Arial, "Liberation Sans", "DejaVu Sans", sans-serif; font-size: 28px; font-weight: bold; }
.about-notice { font-size: 10px; }
.about-link link, .about-link:link { color: #1a45c8; }
)css";

// Makes a left-aligned label. With wrap set, the text breaks at about 52 characters, so a long
// notice cannot widen the fixed-size dialog.
GtkWidget* Label(const char* text, const char* css_class, bool wrap = false) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (wrap) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 52);
  }
  if (css_class) gtk_style_context_add_class(gtk_widget_get_style_context(label), css_class);
  return label;
}

}  // namespace

void TFormHelpAbout::Run(GtkWindow* parent) {
  // The function-local static runs the lambda only on the first call, so repeated About boxes do
  // not stack duplicate providers. The screen keeps its own reference after the local pointer
  // goes.
  static const bool styled = [] {
    const gtk::ObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)styled;

  GtkWidget* dialog = gtk_dialog_new_with_buttons("About", parent, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 344, 234);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);

  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
  gtk_box_pack_start(GTK_BOX(top), NewBadgeImage(64), FALSE, FALSE, 0);
  GtkWidget* names = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_box_pack_start(GTK_BOX(names), Label("Pagrin", "about-product"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(names), Label("Version 1.6", nullptr), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(names), Label(kMakerName, nullptr), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(names), Label("Help viewer of the Quibrel self-study trainer.", "about-notice"),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(top), names, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(area), top, FALSE, FALSE, 0);

  GtkWidget* warning = Label(
      "Warning: this program is protected by copyright law. Copying or distributing it, or any part of it, "
      "other than as its licence allows may result in civil and criminal penalties.",
      "about-notice", true);
  gtk_widget_set_margin_top(warning, 12);
  gtk_box_pack_start(GTK_BOX(area), warning, FALSE, FALSE, 0);

  // An empty address means none was configured, so the link is left out rather than pointing
  // nowhere.
  const std::string& site = Contacts().web_site;
  if (!site.empty()) {
    GtkWidget* link = NewLinkLabel(site.c_str(), site.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(link), "about-link");
    gtk_widget_set_halign(link, GTK_ALIGN_START);
    gtk_widget_set_margin_top(link, 8);
    gtk_box_pack_start(GTK_BOX(area), link, FALSE, FALSE, 0);
  }

  gtk_widget_show_all(dialog);
  // Blocks in a nested loop until OK, Escape or the close button gives a response. The response is
  // ignored because each one just closes the box.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace quibrel::viewer
