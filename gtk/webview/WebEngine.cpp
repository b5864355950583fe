/*
 * Builds the locked-down web view used for program pages, and reads two things callers need from
 * the engine's callbacks: what a navigation decision asks for, and whether an evaluated script
 * answered true. NewPageWebView creates a private context and settings for each view.
 * ReadNavigation and ScriptWasTrue keep no state and only turn engine objects into plain values.
 */
#include "gtk/webview/WebEngine.h"

#include "gtk/GlibHandles.h"

namespace quibrel::gtk {
namespace {

// Returning TRUE tells the engine the menu is handled, so none is shown.
gboolean RefuseContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
  // Reload, back and "open in new window" would leave the program's own page flow.
  return TRUE;
}

}  // namespace

WebKitWebView* NewPageWebView() {
  // The view holds both; the context goes, with its processes, when the view does.
  const ObjectPtr<WebKitWebContext> owned_context(webkit_web_context_new());
  const ObjectPtr<WebKitSettings> owned_settings(webkit_settings_new());
  WebKitWebContext* context = owned_context.get();
  WebKitSettings* settings = owned_settings.get();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_settings_set_default_charset(settings, "UTF-8");
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The new widget starts floating; ref_sink turns that into the full reference the caller owns,
  // while the two ObjectPtrs drop only their local references.
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr)));
  g_signal_connect(view, "context-menu", G_CALLBACK(&RefuseContextMenu), nullptr);
  return view;
}

std::optional<NavigationRequest> ReadNavigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return std::nullopt;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const WebKitNavigationType how = webkit_navigation_action_get_navigation_type(action);
  // Reloads, back/forward moves and script-started loads count as not followed.
  return NavigationRequest{
      uri ? uri : "",
      how == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || how == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED,
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION};
}

bool ScriptWasTrue(GObject* view, GAsyncResult* result, bool* cancelled) {
  ErrorHolder error;
  const ObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (cancelled) *cancelled = CallScope::Cancelled(error.get());
  // No value (a failed or cancelled call) or a non-boolean result, such as a string, reads as
  // false.
  return value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

}  // namespace quibrel::gtk
