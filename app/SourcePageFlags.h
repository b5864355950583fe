#pragma once
// SourcePageFlags: lets each of the pages "source.htm", "sourceint.htm" and "sourceint2.htm"
// load once per page build. A build clears the flags; the first navigation to such a page sets
// its flag and goes through; any later one (a reload, a script) is refused until the next build.

#include <string_view>

namespace quibrel::app {

class SourcePageFlags {
 public:
  // True when `name` (the address after its last separator) may load now; false when it is a
  // source page that has loaded since its flag was cleared. Other names always pass.
  bool Pass(std::u16string_view name);
  // Clears all three (a full page build).
  void Clear() { source_ = source_int_ = source_int2_ = false; }
  // Clears one (a partial rebuild reloads that frame).
  void ClearSourceInt() { source_int_ = false; }
  void ClearSourceInt2() { source_int2_ = false; }

 private:
  bool source_ = false;
  bool source_int_ = false;
  bool source_int2_ = false;
};

}  // namespace quibrel::app
