#pragma once
// Conversions between UTF-8 narrow text, UTF-16 wide text and numbers.

#include <cstdint>
#include <string>

namespace quibrel {

// UTF-16 -> UTF-8 of the whole text (never cut short); a lone surrogate becomes U+FFFD.
std::string ToNarrow(const std::u16string& text);
// UTF-8 -> UTF-16; an invalid byte sequence becomes U+FFFD.
std::u16string ToWide(const std::string& text);
// "%lu" or, with hex, "0x%x".
std::string NumberToText(uint32_t number, bool hex = false);
// "%ld".
std::string SignedToText(int32_t number);
// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace quibrel
