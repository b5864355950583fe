#pragma once
// UnitManagerPage: one knowledge unit as a form.
//
// Template unitmanager.htm of the "unitmanager" folder ("MessageVoidValue", "name",
// "description", "default"); run.htm and source.htm are copied. Stateless.

#include <cstdint>
#include <string>

#include "html/PageFiles.h"

namespace quibrel::html {

class HtmlParserW;

struct UnitForm {
  std::u16string name;         // as stored
  std::u16string description;  // as stored
  uint32_t remaining = 0;      // shown as "default"
};

class UnitManagerPage {
 public:
  static void Build(HtmlParserW& engine, const PageFiles& files, const std::u16string& message_void,
                    const UnitForm& unit);
};

}  // namespace quibrel::html
