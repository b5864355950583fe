#include "html/PageText.h"

#include <string>

namespace quibrel::html {

namespace {

std::u16string Escape(const std::u16string& stored, bool nbsp) {
  std::u16string out;
  out.reserve(stored.size() + 8);
  for (char16_t unit : stored) {
    switch (unit) {
      case u'"': out += u"&quot;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'\0': break;
      case u' ':
        if (nbsp) {
          out += u"&nbsp;";
          break;
        }
        [[fallthrough]];
      default: out += unit;
    }
  }
  return out;
}

std::u16string Ascii(const std::string& digits) { return std::u16string(digits.begin(), digits.end()); }

}  // namespace

std::u16string ForPage(const std::u16string& stored) { return Escape(stored, false); }
std::u16string ForPageNbsp(const std::u16string& stored) { return Escape(stored, true); }
std::u16string UnsignedText(uint32_t value) { return Ascii(std::to_string(value)); }
std::u16string SignedText(int32_t value) { return Ascii(std::to_string(value)); }

}  // namespace quibrel::html
