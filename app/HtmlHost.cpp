/*
 * Routes a page window's navigations to registered actions. Dispatch takes the part of the address
 * after its last backslash as the action name, runs the first handler registered under that name
 * and cancels the navigation; the posted form fields stay readable through GetField while the
 * handler runs. AddStartPage queues start pages, and NavigateStart opens only the first of them.
 */
#include "app/HtmlHost.h"

#include "app/Ports.h"
#include "base/PercentEncoding.h"
#include "base/TextConversion.h"

namespace quibrel::app {

HtmlHost::HtmlHost(PageWindow* window, Navigate navigate)
    : window_(window), navigate_(std::move(navigate)) {}

size_t HtmlHost::AddStartPage(const std::string& address) {
  start_pages_.push_back(address);
  // Returns the 1-based position of the page just added.
  return start_pages_.size();
}

void HtmlHost::RegisterAction(const std::string& name, Handler handler) {
  actions_.emplace_back(ToWide(name), std::move(handler));
}

std::vector<std::pair<std::string, std::string>> HtmlHost::ParseForm(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::string_view rest(body);
  while (true) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos) {
      constexpr bool kPlusIsSpace = true;
      // Name and value are both decoded with "+" read as a space, and a pair without "=" is
      // dropped: "a=1&b&c=x+y" gives a as "1" and c as "x y".
      fields.emplace_back(PercentDecode(pair.substr(0, eq), kPlusIsSpace),
                          PercentDecode(pair.substr(eq + 1), kPlusIsSpace));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return fields;
}

void HtmlHost::Dispatch(const std::u16string& address, const std::optional<std::string>& post_data,
                        bool& cancel) {
  if (post_data) fields_ = ParseForm(*post_data);
  size_t slash = address.rfind(u'\\');
  const std::u16string action = slash == std::u16string::npos ? address : address.substr(slash + 1);
  for (const auto& [name, handler] : actions_) {
    if (name != action) continue;
    cancel = true;
    handler();
    return;
  }
  if (action == kDragAction) {
    if (window_) window_->BeginDrag();
    cancel = true;
  }
  // An unmatched address drops the fields; after a handled one they stay until the next post
  // replaces them.
  fields_.clear();
}

std::string HtmlHost::GetField(const std::string& name) const {
  for (const auto& [field, value] : fields_) {
    if (field == name) return value;
  }
  return {};
}

void HtmlHost::NavigateStart() {
  if (!start_pages_.empty() && navigate_) navigate_(start_pages_.front());
}

}  // namespace quibrel::app
