#include "app/SourcePageFlags.h"

namespace quibrel::app {

bool SourcePageFlags::Pass(std::u16string_view name) {
  bool* flag = name == u"source.htm"       ? &source_
               : name == u"sourceint.htm"  ? &source_int_
               : name == u"sourceint2.htm" ? &source_int2_
                                           : nullptr;
  if (flag == nullptr) return true;
  if (*flag) return false;
  *flag = true;
  return true;
}

}  // namespace quibrel::app
