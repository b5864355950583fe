/*
 * Builds and runs the help viewer's main window: a menu, a toolbar, a header band and a WebKit
 * view that shows one topic at a time. Each topic is prepared by help_ and loaded from its
 * temporary page. The viewer keeps its own topic history in history_, so the view's own back,
 * forward, reload, new-window, keys and context entries are filtered out. DecidePolicy lets the
 * viewer's own loads and proceeding links through, and hands topic and outside links to an idle
 * callback. Destroying the window removes the temporary page and quits the running main loop.
 */
#include "gtk/helpviewer/TFormHelpBig.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "gtk/helpviewer/ViewerLinks.h"
#include "gtk/helpviewer/ViewerContacts.h"
#include "gtk/helpviewer/TFormHelpAbout.h"
#include "gtk/helpviewer/BadgePicture.h"
#include "base/PercentEncoding.h"
#include "help/HelpLink.h"

namespace quibrel::viewer {

namespace {

// This is the size the window opens at, and the size Start falls back to when given zero or a
// negative value.
constexpr int kDesignedWidth = 760;
constexpr int kDesignedHeight = 758;
constexpr int kMinWidth = 400;
constexpr int kMinHeight = 200;
// In the header band, the coloured background takes 63 pixels and the gradient line below it takes
// the last 2.
constexpr int kHeaderHeight = 65;

constexpr char kStyle[] = R"css(
.help-header { background-color: rgb(51, 66, 136); }
.help-header-line { background-image: linear-gradient(to bottom, #aab4e6, #1a2150); min-height: 2px; }
.help-header-text label { color: #ffffff; }
.help-header-text label link, .help-header-text label link:hover { color: #ffffff; }
.help-title { font-family: Arial, "Liberation Sans", "DejaVu Sans", sans-serif; font-size: 24px; font-weight: bold; }
.help-small { font-size: 11px; }
.help-header-text label.help-caption { font-size: 11px; color: #d8ddf4; }
)css";

void AddClass(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

// Canonicalizing against the current directory removes . and .. parts and makes a relative path
// absolute, so one file always gives one URI prefix. The GLib string is freed here.
std::string AbsoluteFileUri(const std::string& path) {
  gchar* absolute = g_canonicalize_filename(path.c_str(), nullptr);
  std::string uri = FileUri(absolute);
  g_free(absolute);
  return uri;
}

// A link to be acted on once the page's navigation request has been answered: message boxes and
// new loads do not belong inside WebKit's policy callback.
GtkWidget* MenuItem(GtkWidget* menu, const char* label, GCallback handler, gpointer data) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  // The swapped connection passes data, the form, as the handler's only argument. That is why the
  // lambdas below take a TFormHelpBig* and nothing else.
  g_signal_connect_swapped(item, "activate", handler, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

GtkToolItem* ToolButton(GtkWidget* toolbar, const char* icon, const char* label, const char* hint,
                        GCallback handler, gpointer data) {
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_LARGE_TOOLBAR);
  GtkToolItem* button = gtk_tool_button_new(image, label);
  if (hint) gtk_widget_set_tooltip_text(GTK_WIDGET(button), hint);
  gtk_widget_set_size_request(GTK_WIDGET(button), 32, 32);
  g_signal_connect_swapped(button, "clicked", handler, data);
  gtk_toolbar_insert(GTK_TOOLBAR(toolbar), button, -1);
  return button;
}

void Separator(GtkWidget* toolbar) {
  gtk_toolbar_insert(GTK_TOOLBAR(toolbar), gtk_separator_tool_item_new(), -1);
}

}  // namespace

// The provider is added on every construction. The screen holds its own reference, so the local
// pointer can release it at the end of scope.
TFormHelpBig::TFormHelpBig() {
  const gtk::ObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Pagrin: ");
  gtk_window_set_default_size(GTK_WINDOW(window_), kDesignedWidth, kDesignedHeight);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  // Only a minimum size is hinted, so the window cannot shrink below 400 by 200 but can grow
  // freely.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_icon(GTK_WINDOW(window_), gtk::ObjectPtr<GdkPixbuf>(NewBadgePixbuf(48)).get());

  // The window keeps its own reference to the accelerator group, so the local owner can drop its
  // reference when the constructor ends.
  const gtk::ObjectPtr<GtkAccelGroup> owned_accel(gtk_accel_group_new());
  GtkAccelGroup* accel = owned_accel.get();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  BuildMenu(box, accel);
  BuildToolbar(box);
  gtk_box_pack_start(GTK_BOX(box), BuildHeader(), FALSE, FALSE, 0);
  BuildView(box);

  // On destroy, window_ is cleared so the destructor does not destroy the window twice. The map
  // event schedules the layout trace.
  g_signal_connect(window_, "destroy", G_CALLBACK(OnDestroy), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(OnMapped), this);
  UpdateButtons();
}

// Destroying a live window runs OnDestroy, which removes the temporary page and clears its path.
// The RemoveTempPage call below then returns at once on the empty path.
TFormHelpBig::~TFormHelpBig() {
  if (window_) gtk_widget_destroy(window_);
  RemoveTempPage();
}

void TFormHelpBig::BuildMenu(GtkWidget* box, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();

  GtkWidget* file = gtk_menu_new();
  MenuItem(file, "Content", G_CALLBACK(+[](TFormHelpBig* f) { f->Content(); }), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(file), gtk_separator_menu_item_new());
  GtkWidget* print = MenuItem(file, "Print", G_CALLBACK(+[](TFormHelpBig* f) { f->Print(); }), this);
  // Ctrl+P is shown beside the entry. FilterKey also handles Ctrl+P while the web view has focus.
  gtk_widget_add_accelerator(print, "activate", accel, GDK_KEY_p, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
  gtk_menu_shell_append(GTK_MENU_SHELL(file), gtk_separator_menu_item_new());
  MenuItem(file, "Exit", G_CALLBACK(+[](TFormHelpBig* f) { gtk_widget_destroy(f->window_); }), this);
  // This item is kept in a field so TraceLayout can report where the File menu sits.
  file_menu_item_ = gtk_menu_item_new_with_mnemonic("_File");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(file_menu_item_), file);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), file_menu_item_);

  GtkWidget* info = gtk_menu_new();
  MenuItem(info, "About...", G_CALLBACK(+[](TFormHelpBig* f) { f->About(); }), this);
  GtkWidget* info_item = gtk_menu_item_new_with_mnemonic("_Information");
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(info_item), info);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), info_item);

  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
}

void TFormHelpBig::BuildToolbar(GtkWidget* box) {
  GtkWidget* toolbar = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_ICONS);
  gtk_toolbar_set_icon_size(GTK_TOOLBAR(toolbar), GTK_ICON_SIZE_LARGE_TOOLBAR);
  Separator(toolbar);
  back_ = ToolButton(toolbar, "go-previous-symbolic", "Back", "Back",
                     G_CALLBACK(+[](TFormHelpBig* f) { f->Back(); }), this);
  next_ = ToolButton(toolbar, "go-next-symbolic", "Next", "Next",
                     G_CALLBACK(+[](TFormHelpBig* f) { f->Next(); }), this);
  Separator(toolbar);
  content_ = ToolButton(toolbar, "go-home-symbolic", "Content", "Content",
                        G_CALLBACK(+[](TFormHelpBig* f) { f->Content(); }), this);
  Separator(toolbar);
  print_ = ToolButton(toolbar, "document-print-symbolic", "Print", nullptr,
                      G_CALLBACK(+[](TFormHelpBig* f) { f->Print(); }), this);
  gtk_box_pack_start(GTK_BOX(box), toolbar, FALSE, FALSE, 0);
}

// The coloured background alone sets the band's height. The left and right groups are overlays
// drawn over it, so they do not add to its size.
GtkWidget* TFormHelpBig::BuildHeader() {
  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  AddClass(header, "help-header-text");
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* background = gtk_event_box_new();
  AddClass(background, "help-header");
  gtk_widget_set_size_request(background, -1, kHeaderHeight - 2);
  gtk_container_add(GTK_CONTAINER(overlay), background);

  // Left: badge, title and the company name under the title's end.
  GtkWidget* left = gtk_fixed_new();
  gtk_widget_set_halign(left, GTK_ALIGN_START);
  gtk_widget_set_valign(left, GTK_ALIGN_START);
  gtk_fixed_put(GTK_FIXED(left), NewBadgeImage(32), 12, 8);
  GtkWidget* title = gtk_label_new("Technical Support");
  AddClass(title, "help-title");
  gtk_fixed_put(GTK_FIXED(left), title, 52, 6);
  GtkWidget* company = gtk_label_new(kMakerName);
  AddClass(company, "help-small");
  gtk_fixed_put(GTK_FIXED(left), company, 192, 40);
  // Kept for installations that brand the viewer; not shown by default.
  GtkWidget* logo = NewBadgeImage(56);
  GtkWidget* company2 = gtk_label_new(kMakerName);
  GtkWidget* products = NewLinkLabel("Other Products", Contacts().other_products.c_str());
  // Setting no_show_all stops the show_all call in Start from revealing these three widgets,
  // though they keep their places in the fixed container.
  for (GtkWidget* hidden : {logo, company2, products}) gtk_widget_set_no_show_all(hidden, TRUE);
  gtk_fixed_put(GTK_FIXED(left), logo, 320, 3);
  gtk_fixed_put(GTK_FIXED(left), company2, 380, 24);
  gtk_fixed_put(GTK_FIXED(left), products, 380, 40);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), left);

  // Right: the three support links, anchored to the right edge.
  GtkWidget* links = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(links), 6);
  gtk_widget_set_halign(links, GTK_ALIGN_END);
  gtk_widget_set_valign(links, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_end(links, 14);
  const ContactPoints& contact = Contacts();
  const struct {
    const char* caption;
    std::string text;
    std::string uri;
  } rows[] = {{"Internet-site:", contact.web_site, contact.web_site},
              {"E-mail:", contact.support_mail, "mailto:" + contact.support_mail},
              {"Web-board:", "Quibrel forum", contact.forum}};
  int row = 0;
  for (const auto& r : rows) {
    // An address the installation has not set would lead nowhere.
    if (r.text.empty() || r.uri.empty() || r.uri == "mailto:") continue;
    GtkWidget* caption = gtk_label_new(r.caption);
    AddClass(caption, "help-caption");
    gtk_widget_set_halign(caption, GTK_ALIGN_END);
    GtkWidget* link = NewLinkLabel(r.text.c_str(), r.uri.c_str());
    AddClass(link, "help-small");
    gtk_widget_set_halign(link, GTK_ALIGN_START);
    gtk_grid_attach(GTK_GRID(links), caption, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(links), link, 1, row, 1, 1);
    // row counts only the rows actually added, so a skipped address leaves no gap in the grid.
    ++row;
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), links);

  GtkWidget* line = gtk_event_box_new();
  AddClass(line, "help-header-line");
  gtk_widget_set_size_request(line, -1, 2);
  gtk_box_pack_start(GTK_BOX(header), overlay, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(header), line, FALSE, FALSE, 0);
  return header;
}

void TFormHelpBig::BuildView(GtkWidget* box) {
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Help files are UTF-8 unless they say otherwise.
  webkit_settings_set_default_charset(settings, "utf-8");
  // Swipe gestures would step through the view's own history, which history_ replaces.
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
}

// A null help empties the title suffix and the page path, disables Content and Print, and makes
// the actions below return early.
void TFormHelpBig::SetHelp(std::unique_ptr<help::BaseHtmlHelp> help) {
  help_ = std::move(help);
  temp_page_path_ = help_ ? help_->TempPagePath() : std::string();
  const std::string title = help_ ? DisplayText(help_->Title()) : std::string();
  gtk_window_set_title(GTK_WINDOW(window_), ("Pagrin: " + title).c_str());
  UpdateButtons();
}

// The requested size is clamped. A height of 2000 on a 1040-pixel work area gives min(2000,
// max(1040, 200)) = 1040, and a width of 0 falls back to 760. The final max calls lift tiny values
// such as 100 up to the 400 by 200 minimum.
void TFormHelpBig::Start(int32_t topic, int32_t height, int32_t width) {
  int h = height > 0 ? height : kDesignedHeight;
  int w = width > 0 ? width : kDesignedWidth;
  // A size from the command line never exceeds the screen it is shown on.
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), 0, 0)) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    h = std::min(h, std::max(area.height, kMinHeight));
    w = std::min(w, std::max(area.width, kMinWidth));
  }
  h = std::max(h, kMinHeight);
  w = std::max(w, kMinWidth);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  gtk_window_move(GTK_WINDOW(window_), 0, 0);
  gtk_widget_show_all(window_);

  // history_.Start runs only after the topic has shown. If ShowTopic throws, an error box appears
  // and the history is not started.
  if (help_) {
    try {
      ShowTopic(topic);
      history_.Start(topic);
    } catch (const std::exception& e) {
      ShowErrorBox(GTK_WINDOW(window_), e.what());
    }
  }
  UpdateButtons();
}

// After ShowIndex prepares the topic, the view loads the page at TempPagePath. An exception from
// ShowIndex leaves both the view and own_navigation_ untouched.
void TFormHelpBig::ShowTopic(int32_t topic) {
  if (!help_) return;
  help_->ShowIndex(topic);
  // Set only once the page exists, so a failed topic does not let the next link through.
  own_navigation_ = true;
  webkit_web_view_load_uri(view_, AbsoluteFileUri(help_->TempPagePath()).c_str());
}

// The history step and the button update come before the load. A failed load is reported in a
// message box rather than passed back to the toolbar callback.
void TFormHelpBig::Back() {
  if (!help_ || !history_.CanGoBack()) return;
  const int32_t topic = history_.Back();
  UpdateButtons();
  try {
    ShowTopic(topic);
  } catch (const std::exception& e) {
    ShowErrorBox(GTK_WINDOW(window_), e.what());
  }
}

void TFormHelpBig::Next() {
  if (!help_ || !history_.CanGoNext()) return;
  const int32_t topic = history_.Next();
  UpdateButtons();
  try {
    ShowTopic(topic);
  } catch (const std::exception& e) {
    ShowErrorBox(GTK_WINDOW(window_), e.what());
  }
}

void TFormHelpBig::Content() {
  if (!help_) return;
  history_.Follow(0);
  UpdateButtons();
  try {
    ShowTopic(0);
  } catch (const std::exception& e) {
    ShowErrorBox(GTK_WINDOW(window_), e.what());
  }
}

void TFormHelpBig::Print() {
  if (!help_) return;
  const gtk::ObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(view_));
  webkit_print_operation_run_dialog(operation.get(), GTK_WINDOW(window_));
}

void TFormHelpBig::About() { TFormHelpAbout::Run(GTK_WINDOW(window_)); }

void TFormHelpBig::UpdateButtons() {
  gtk_widget_set_sensitive(GTK_WIDGET(back_), history_.CanGoBack());
  gtk_widget_set_sensitive(GTK_WIDGET(next_), history_.CanGoNext());
  gtk_widget_set_sensitive(GTK_WIDGET(content_), help_ != nullptr);
  gtk_widget_set_sensitive(GTK_WIDGET(print_), help_ != nullptr);
  TraceState();
}

// Writes one line such as state history=0,12,5 position=1 back=1 next=1, with the entries joined
// by commas.
void TFormHelpBig::TraceState() const {
  if (!Tracing()) return;
  std::string entries;
  for (int32_t t : history_.Entries()) entries += (entries.empty() ? "" : ",") + std::to_string(t);
  Trace("state history=" + entries + " position=" + std::to_string(history_.Position()) +
        " back=" + (history_.CanGoBack() ? "1" : "0") + " next=" + (history_.CanGoNext() ? "1" : "0"));
}

// Logs each widget's point in window coordinates. A 32 by 32 button whose corner is at (40, 30) in
// the window is logged at 56,46.
void TFormHelpBig::TraceLayout() const {
  if (!Tracing()) return;
  std::string line = "layout";
  const struct {
    const char* name;
    GtkWidget* widget;
  } parts[] = {{"back", GTK_WIDGET(back_)},       {"next", GTK_WIDGET(next_)},
               {"content", GTK_WIDGET(content_)}, {"print", GTK_WIDGET(print_)},
               {"file", file_menu_item_},         {"view", GTK_WIDGET(view_)}};
  for (const auto& p : parts) {
    GtkAllocation a;
    gtk_widget_get_allocation(p.widget, &a);
    // Buttons by their middle, the view by its top-left corner.
    const bool corner = p.widget == GTK_WIDGET(view_);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(p.widget, window_, corner ? 0 : a.width / 2, corner ? 0 : a.height / 2,
                                     &x, &y);
    line += std::string(" ") + p.name + "=" + std::to_string(x) + "," + std::to_string(y);
  }
  Trace(line);
}

// Returning false leaves the decision to WebKit's default handling, which happens for responses
// and when no help is loaded. Every other path settles the decision itself and returns true.
bool TFormHelpBig::DecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
  if (!help_) return false;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";

  // The first navigation after ShowTopic is the viewer's own page load. The flag is consumed here,
  // so later navigations face the checks below.
  if (own_navigation_ && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    own_navigation_ = false;
    webkit_policy_decision_use(decision);
    return true;
  }
  const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  // The view's own history and reloading would show stale temporary pages: the viewer keeps its
  // own history.
  if (kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || kind == WEBKIT_NAVIGATION_TYPE_RELOAD) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  const gchar* current = webkit_web_view_get_uri(view_);
  const help::HelpLink link = help::ClassifyHelpLink(uri, current ? current : "");
  // A new-window request, a click, a form submission or any user gesture counts as the user's
  // doing. Everything else comes from the page itself.
  const bool by_user = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                       kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                       kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED || webkit_navigation_action_is_user_gesture(action);
  if (!by_user) {
    // Frames and scripts of the page itself: they may load files of the help folder, nothing else,
    // and never start other programs on their own.
    const std::string folder = AbsoluteFileUri(help_->Folder().empty() ? "." : help_->Folder());
    if (link.kind == help::HelpLink::kProceed || uri.rfind(folder, 0) == 0) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return true;
  }
  if (link.kind == help::HelpLink::kProceed) {
    webkit_policy_decision_use(decision);
    return true;
  }
  // Other user links are refused here and acted on from an idle callback. pending_link_ and
  // pending_uri_ keep only the latest link if several arrive before the callback runs.
  webkit_policy_decision_ignore(decision);
  pending_link_ = link;
  pending_uri_ = uri;
  link_later_ = gtk::SourceHandle::Idle(
      +[](gpointer data) -> gboolean {
        auto* form = static_cast<TFormHelpBig*>(data);
        form->link_later_.reset();
        // Topic links go through the viewer's history. Anything else goes to OpenUri, with the
        // window as parent.
        if (form->pending_link_.kind == help::HelpLink::kTopic) {
          form->FollowTopicLink(form->pending_link_.topic);
        } else {
          OpenUri(form->Window(), form->pending_uri_);
        }
        return G_SOURCE_REMOVE;
      },
      this);
  return true;
}

// history_ records the topic only after it has shown, so a failing link leaves both the history
// and the buttons unchanged.
void TFormHelpBig::FollowTopicLink(int32_t topic) {
  if (!help_) return;
  try {
    ShowTopic(topic);
  } catch (const std::exception& e) {
    ShowErrorBox(GTK_WINDOW(window_), e.what());
    return;
  }
  history_.Follow(topic);
  UpdateButtons();
}

bool TFormHelpBig::FilterKey(GdkEventKey* event) {
  // Only the default modifier set is compared, so Num Lock or Caps Lock cannot hide Ctrl. Lowering
  // the keyval lets Ctrl+P still print while Caps Lock is on.
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  // Every plain-Ctrl combination is consumed here, not only P and C. Ctrl with Shift or Alt falls
  // through to the final return true.
  if (modifiers == GDK_CONTROL_MASK) {
    if (key == GDK_KEY_p) {
      Print();
    } else if (key == GDK_KEY_c) {
      webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY);
    }
    return true;
  }
  // Reading the topic with the keyboard stays possible; everything that would make the page go
  // back, reload, open windows or edit is dropped.
  if (modifiers == 0) {
    switch (event->keyval) {
      case GDK_KEY_Up: case GDK_KEY_Down: case GDK_KEY_Left: case GDK_KEY_Right:
      case GDK_KEY_Page_Up: case GDK_KEY_Page_Down: case GDK_KEY_Home: case GDK_KEY_End:
      case GDK_KEY_KP_Up: case GDK_KEY_KP_Down: case GDK_KEY_KP_Page_Up: case GDK_KEY_KP_Page_Down:
        // Returning false passes these keys on to the view, which scrolls the page.
        return false;
      default:
        break;
    }
  }
  return true;
}

// The error_code overloads keep failures from throwing, which matters when called from the
// destructor. Clearing the path makes a second call, as from OnDestroy and then the destructor,
// return at once.
void TFormHelpBig::RemoveTempPage() {
  if (temp_page_path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(temp_page_path_, ec);
  if (!private_folder_.empty()) std::filesystem::remove(private_folder_, ec);
  temp_page_path_.clear();
}

gboolean TFormHelpBig::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  return static_cast<TFormHelpBig*>(self)->DecidePolicy(decision, type) ? TRUE : FALSE;
}

gboolean TFormHelpBig::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  return static_cast<TFormHelpBig*>(self)->FilterKey(event) ? TRUE : FALSE;
}

gboolean TFormHelpBig::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                     gpointer) {
  // Only copying survives: the view's own Back, Reload and "open in new window" entries would
  // step around the viewer's history.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_COPY) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // Returning TRUE when nothing is left stops WebKit from showing an empty menu.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void TFormHelpBig::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Only finished loads are traced, so each page gives one line.
  if (event != WEBKIT_LOAD_FINISHED || !Tracing()) return;
  const gchar* uri = webkit_web_view_get_uri(view);
  Trace(std::string("loaded ") + (uri ? uri : ""));
}

void TFormHelpBig::OnDestroy(GtkWidget*, gpointer self) {
  auto* form = static_cast<TFormHelpBig*>(self);
  form->window_ = nullptr;
  form->RemoveTempPage();
  // The loop is quit only while one is running, so destroying the window outside gtk_main does not
  // call gtk_main_quit with no loop.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void TFormHelpBig::OnMapped(GtkWidget*, GdkEvent*, gpointer self) {
  // Allocations settle after the first frame.
  auto* form = static_cast<TFormHelpBig*>(self);
  // This is a one-shot 300 ms timer. The callback resets the handle and removes its own source by
  // returning G_SOURCE_REMOVE.
  form->layout_trace_ = gtk::SourceHandle::Timeout(300, +[](gpointer data) -> gboolean {
    auto* mapped = static_cast<TFormHelpBig*>(data);
    mapped->layout_trace_.reset();
    mapped->TraceLayout();
    return G_SOURCE_REMOVE;
  }, form);
}

}  // namespace quibrel::viewer
