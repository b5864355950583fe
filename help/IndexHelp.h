#pragma once
// One help topic as found in the help file.

#include <cstdint>
#include <string_view>

namespace quibrel::help {

struct IndexHelp {
  // The topic's HTML: from the first byte of its opening marker up to, not including, its closing
  // marker. Views the content of the BaseHtmlHelp that produced it (or static text for the
  // "no topic" entry) and lives as long as that object.
  std::string_view text;
  // The two numbers of the opening marker, kept as written (saturated to the 32-bit range).
  int32_t first_number = 0;
  int32_t second_number = 0;
};

}  // namespace quibrel::help
