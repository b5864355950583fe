#pragma once
// Case rules, comparison, search and replacement over narrow and wide text.

#include <cstdint>
#include <string>
#include <string_view>

namespace quibrel {

// Byte rule: bytes below 128 through toupper, Windows-1251 small letters 224-255 lowered by 32.
std::string UpperCyrillic(std::string_view text);

// Case-insensitive comparison of two UTF-8 texts by Unicode simple case folding (Latin,
// accented Latin, Greek, Cyrillic): <0, 0, >0. Ties are broken by the bytes so the order is total.
int CompareNoCase(const std::string& a, const std::string& b);
// Not empty and every unit a decimal digit.
bool IsDigits(const std::u16string& text);
// First position >= start (negative start counts as 0) where pattern occurs, or -1.
int32_t FindFrom(const std::u16string& text, const std::u16string& pattern, int32_t start);
// Last position <= start (negative or past-the-end start counts as the length), or -1.
int32_t FindLast(const std::u16string& text, const std::u16string& pattern, int32_t start);
int32_t FindLast(const std::string& text, const std::string& pattern, int32_t start);
// Every non-overlapping occurrence, left to right in the original text, in one pass.
std::string ReplaceAll(const std::string& text, const std::string& pattern, const std::string& replacement);

}  // namespace quibrel
