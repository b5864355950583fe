#pragma once
// HtmlHost: ties the generated pages of one browser window to the program.
//
// A page calls the program by navigating to an address whose text after the last "\" names an
// action; the host looks that name up in its action table and runs the handler. Forms send their
// fields with the navigation (URL-encoded, UTF-8); the host keeps the fields of the last form for
// the handlers to read with GetField.
//
// Construction and ownership: one host per open browser window, made when the window opens and
// destroyed with it. It owns the template engine every page build of that window uses. The window
// pointer is not owned and may be null (no window: nothing to drag). Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "html/HtmlParserW.h"

namespace quibrel::app {

class PageWindow;

class HtmlHost {
 public:
  using Handler = std::function<void()>;
  using Navigate = std::function<void(const std::string& address)>;

  HtmlHost(PageWindow* window, Navigate navigate);
  HtmlHost(const HtmlHost&) = delete;
  HtmlHost& operator=(const HtmlHost&) = delete;

  // Appends a page address; returns how many there are. The first is where full builds go.
  size_t AddStartPage(const std::string& address);
  // Appends an action; the first entry of a name wins.
  void RegisterAction(const std::string& name, Handler handler);

  // Handles one navigation. With post data, its fields replace the form fields. The action (the
  // address after its last "\", the whole address without one) runs its handler and cancels the
  // navigation; "action_index-0" starts a window drag and cancels. When no action matched, the
  // form fields are cleared and the navigation goes on (cancel untouched). Handler failures pass
  // through; the navigation is then cancelled already.
  void Dispatch(const std::u16string& address, const std::optional<std::string>& post_data,
                bool& cancel);

  // The value of the first form field with exactly this name; "" when there is none.
  std::string GetField(const std::string& name) const;
  // The fields of a URL-encoded form body in order: pairs split at "&" and at their first "=",
  // "+" as a space, "%" and two hex digits as that byte. A pair without "=" is skipped.
  static std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body);

  // Calls the navigate function with the first start page (nothing when there is none).
  void NavigateStart();

  html::HtmlParserW& engine() { return engine_; }
  PageWindow* window() const { return window_; }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  // Name of the action that drags the borderless window.
  static constexpr char16_t kDragAction[] = u"action_index-0";

 private:
  html::HtmlParserW engine_;
  std::vector<std::pair<std::string, std::string>> fields_;
  PageWindow* window_;
  std::vector<std::string> start_pages_;
  std::vector<std::pair<std::u16string, Handler>> actions_;
  Navigate navigate_;
};

}  // namespace quibrel::app
