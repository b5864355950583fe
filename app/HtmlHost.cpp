#include "app/HtmlHost.h"

#include "app/Ports.h"
#include "base/XFunc.h"

namespace quibrel::app {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

HtmlHost::HtmlHost(PageWindow* window, Navigate navigate)
    : window_(window), navigate_(std::move(navigate)) {}

size_t HtmlHost::AddStartPage(const std::string& address) {
  start_pages_.push_back(address);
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
      fields.emplace_back(Decode(pair.substr(0, eq)), Decode(pair.substr(eq + 1)));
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
