#pragma once
// What the help viewer does with an address the page wants to open.
//
//   kProceed   let the page load it (an empty address, or a jump inside the page on screen)
//   kTopic     a topic link: the address ends in four decimal digits, the topic number
//              (".../0012" is topic 12); an address shorter than four characters counts whole
//   kExternal  everything else, "http://" and "mailto:" addresses first: handed to the user's
//              browser or mail program, never loaded in the viewer

#include <cstdint>
#include <string>

namespace quibrel::help {

struct HelpLink {
  enum Kind { kProceed, kTopic, kExternal };
  Kind kind = kProceed;
  int32_t topic = 0;  // kTopic only
};

// `current_page` is the address of the page on screen (may be empty).
HelpLink ClassifyHelpLink(const std::string& address, const std::string& current_page);

}  // namespace quibrel::help
