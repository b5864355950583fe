#pragma once
// The web engine's side of a page view, shared by the view inside the trainer (this module) and
// the view program (apps/QuibrelView), so that both show pages alike. Only these two include the
// engine's headers.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace quibrel::gtk {

// A new web view for the trainer's pages, as an owned reference. It has a web context of its own,
// so its web processes go when it does; no cache beyond a document viewer's, no developer tools,
// no page cache, no windows opened by scripts, no context menu.
WebKitWebView* NewPageWebView();

struct NavigationRequest {
  std::string uri;
  bool followed = false;    // a link the user clicked or a form sent
  bool new_window = false;  // the page wants it in a window of its own
};
// The navigation a policy decision asks about; nullopt for decisions that are not navigations
// (the engine's own defaults stand for those).
std::optional<NavigationRequest> ReadNavigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

// Whether a script run with webkit_web_view_evaluate_javascript evaluated to true. `cancelled`,
// if given, says whether the call was cancelled.
bool ScriptWasTrue(GObject* view, GAsyncResult* result, bool* cancelled = nullptr);

}  // namespace quibrel::gtk
