#pragma once
// The help viewer's window: menu, toolbar, a blue header with the support links, and a web view
// that shows one help topic at a time.
//
// The window owns the help file (may be absent: loading failed, and then every command and link
// does nothing) and a back/next history of topic numbers. Topic links (addresses ending in four
// digits) change the topic; every other link goes to the user's browser or mail program. The
// keyboard reaches the page only for copying, printing and scrolling, so the page cannot be
// driven away from the topic. Closing the window deletes the temporary page and ends the main
// loop.
//
// Everything runs on the GTK main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gtk/GlibHandles.h"
#include "help/BaseHtmlHelp.h"
#include "help/HelpLink.h"
#include "help/TopicHistory.h"

namespace quibrel::viewer {

class TFormHelpBig {
 public:
  // Builds the window, hidden. Needs an initialised GTK.
  TFormHelpBig();
  ~TFormHelpBig();
  TFormHelpBig(const TFormHelpBig&) = delete;
  TFormHelpBig& operator=(const TFormHelpBig&) = delete;

  // Takes the loaded help file; the caption becomes "Pagrin: " + its title.
  void SetHelp(std::unique_ptr<help::BaseHtmlHelp> help);
  // A folder of our own that the temporary page lives in (removed with the window), when the help
  // folder cannot be written.
  void SetPrivateFolder(const std::string& folder) { private_folder_ = folder; }

  // Start-up: sizes the window (height or width <= 0 keeps the designed size), puts it at the
  // top-left corner, shows it and shows `topic` with Back and Next disabled. A topic that cannot
  // be shown is reported in an "Error" box and the window stays open without a page.
  void Start(int32_t topic, int32_t height, int32_t width);

  // Writes the topic's page and sends the view there. Throws ErrorMessage for a topic number the
  // help file does not have; the page and the history are then unchanged.
  void ShowTopic(int32_t topic);

  GtkWindow* Window() const { return GTK_WINDOW(window_); }

 private:
  void BuildMenu(GtkWidget* box, GtkAccelGroup* accel);
  void BuildToolbar(GtkWidget* box);
  GtkWidget* BuildHeader();
  void BuildView(GtkWidget* box);

  void Back();
  void Next();
  void Content();
  void Print();
  void About();
  void UpdateButtons();
  void TraceState() const;
  void TraceLayout() const;

  bool DecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void FollowTopicLink(int32_t topic);
  bool FilterKey(GdkEventKey* event);
  void RemoveTempPage();

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void OnDestroy(GtkWidget*, gpointer);
  static void OnMapped(GtkWidget*, GdkEvent*, gpointer);

  std::unique_ptr<help::BaseHtmlHelp> help_;
  help::TopicHistory history_;
  bool own_navigation_ = false;
  std::string private_folder_;
  std::string temp_page_path_;  // kept after the help object is gone, for the clean-up

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* file_menu_item_ = nullptr;
  GtkToolItem* back_ = nullptr;
  GtkToolItem* next_ = nullptr;
  GtkToolItem* content_ = nullptr;
  GtkToolItem* print_ = nullptr;
  // A clicked link is followed from the main loop, after the navigation's handler has returned.
  help::HelpLink pending_link_;
  std::string pending_uri_;
  gtk::SourceHandle link_later_;
  gtk::SourceHandle layout_trace_;
};

}  // namespace quibrel::viewer
