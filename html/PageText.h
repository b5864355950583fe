#pragma once
// PageText: how record texts and numbers are written into generated pages.
//
// Record texts are stored HTML-escaped (the save path turns '"', '<' and '>' into entities), so
// they go into pages as they are. A text that reached the store another way (an imported file,
// a damaged store) may still hold markup; ForPage escapes what the save path would have escaped,
// which leaves every saved text unchanged and keeps any other text from becoming live markup or
// a template tag. Zero units, which would end the page early, are dropped.

#include <cstdint>
#include <string>

namespace quibrel::html {

// `stored` with '"', '<', '>' written as "&quot;", "&lt;", "&gt;" and zero units dropped.
std::u16string ForPage(const std::u16string& stored);
// ForPage, then every space written as "&nbsp;" (list rows keep their spacing).
std::u16string ForPageNbsp(const std::u16string& stored);
// Decimal digits of a number.
std::u16string UnsignedText(uint32_t value);
std::u16string SignedText(int32_t value);

}  // namespace quibrel::html
