/*
 * Converts stored record texts into page text. Shown decodes the named and numeric entities that
 * DecodeEntity recognises, leaves any other '&' as it is and drops zero units. Escape then escapes
 * the decoded text completely for a page, optionally turning spaces into "&nbsp;". ForStore is the
 * encoding used when saving, and the number helpers widen ASCII digits to UTF-16.
 */
#include "html/PageText.h"

#include <string>
#include <string_view>

namespace quibrel::html {

namespace {

struct Named {
  std::u16string_view name;  // between '&' and ';'
  char16_t unit;
};
// A name must match the text between '&' and ';' exactly, with case, so "&AMP;" is not decoded.
constexpr Named kNamed[] = {{u"amp", u'&'},  {u"lt", u'<'},   {u"gt", u'>'},
                            {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", u'\u00A0'}};

void AppendCodePoint(std::u16string& out, uint32_t cp) {
  // A code point beyond the BMP is split into a surrogate pair. For U+1F600, subtracting gives
  // 0xF600, the high unit is 0xD800+0x3D=0xD83D and the low unit is 0xDC00+0x200=0xDE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// The entity at `text[at]` ('&'): its length with the ';', or 0 when it is none we decode.
size_t DecodeEntity(std::u16string_view text, size_t at, std::u16string& out) {
  // Every entity we know is short: the ';' is looked for only that far, so a text of many '&'
  // and no ';' costs no more than its length.
  const size_t semicolon = text.substr(at + 1, 10).find(u';');
  // Only the 10 units after '&' are searched, so an entity body is at most 9 units long.
  if (semicolon == std::u16string_view::npos) return 0;
  const size_t end = at + 1 + semicolon;
  const std::u16string_view body = text.substr(at + 1, end - at - 1);
  for (const Named& n : kNamed) {
    if (body == n.name) {
      out += n.unit;
      return end - at + 1;
    }
  }
  if (body.size() < 2 || body[0] != u'#') return 0;
  const bool hex = body[1] == u'x' || body[1] == u'X';
  const std::u16string_view digits = body.substr(hex ? 2 : 1);
  // "&#;" and "&#x;" have no digits and stay as written.
  if (digits.empty()) return 0;
  uint32_t cp = 0;
  for (char16_t d : digits) {
    uint32_t v;
    if (d >= u'0' && d <= u'9') {
      v = d - u'0';
    } else if (hex && d >= u'a' && d <= u'f') {
      v = d - u'a' + 10;
    } else if (hex && d >= u'A' && d <= u'F') {
      v = d - u'A' + 10;
    } else {
      return 0;
    }
    cp = cp * (hex ? 16 : 10) + v;
    // The check runs after every digit, so cp never exceeds 0x10FFFF*16+15 and cannot overflow.
    if (cp > 0x10FFFF) return 0;
  }
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  AppendCodePoint(out, cp);
  // For "&#65;" at offset 0, the ';' is at 3 within the substring, so end is 4; this appends 'A'
  // and returns 5.
  return end - at + 1;
}

std::u16string Escape(const std::u16string& shown, bool nbsp) {
  std::u16string out;
  out.reserve(shown.size() + 8);
  for (char16_t unit : shown) {
    switch (unit) {
      case u'&': out += u"&amp;"; break;
      case u'"': out += u"&quot;"; break;
      // Shown decodes "&#39;" back, so this escape round-trips.
      case u'\'': out += u"&#39;"; break;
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

std::u16string Shown(std::u16string_view stored) {
  std::u16string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == u'\0') continue;
    if (stored[i] == u'&') {
      if (const size_t used = DecodeEntity(stored, i, out)) {
        // It adds used-1 because the loop's ++i consumes the last unit.
        i += used - 1;
        continue;
      }
    }
    out += stored[i];
  }
  return out;
}

std::u16string ForStore(const std::u16string& typed) {
  std::u16string out;
  out.reserve(typed.size() + 8);
  for (char16_t unit : typed) {
    switch (unit) {
      case u'&': out += u"&amp;"; break;
      case u'"': out += u"&quot;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      default: out += unit;
    }
  }
  return out;
}

// Decoding before escaping keeps a stored "&amp;" as "&amp;" on the page, not "&amp;amp;".
std::u16string ForPage(std::u16string_view stored) { return Escape(Shown(stored), false); }
std::u16string ForPageNbsp(std::u16string_view stored) { return Escape(Shown(stored), true); }
std::u16string PlainForPage(const std::u16string& text) { return Escape(text, false); }
std::u16string UnsignedText(uint32_t value) { return Ascii(std::to_string(value)); }
std::u16string SignedText(int32_t value) { return Ascii(std::to_string(value)); }

}  // namespace quibrel::html
