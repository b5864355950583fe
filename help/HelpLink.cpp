#include "help/HelpLink.h"

namespace quibrel::help {

namespace {
std::string WithoutFragment(const std::string& address) { return address.substr(0, address.find('#')); }
}  // namespace

HelpLink ClassifyHelpLink(const std::string& address, const std::string& current_page) {
  if (address.empty()) return {HelpLink::kProceed, 0};
  if (address.find("http://") != std::string::npos || address.find("mailto:") != std::string::npos) {
    return {HelpLink::kExternal, 0};
  }
  const std::string tail = address.size() > 4 ? address.substr(address.size() - 4) : address;
  bool digits = true;
  for (char c : tail) digits = digits && c >= '0' && c <= '9';
  if (digits) return {HelpLink::kTopic, std::stoi(tail)};
  // A jump to an anchor of the topic on screen stays in the viewer: handing the temporary page to
  // another program would show a stale copy that is deleted when the viewer closes.
  if (!current_page.empty() && address.find('#') != std::string::npos &&
      WithoutFragment(address) == WithoutFragment(current_page)) {
    return {HelpLink::kProceed, 0};
  }
  return {HelpLink::kExternal, 0};
}

}  // namespace quibrel::help
