#include "base/TextMatching.h"

#include <algorithm>

#include "base/UnicodeFold.h"

namespace quibrel {

std::string UpperCyrillic(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    unsigned char b = static_cast<unsigned char>(ch);
    // Plain ASCII rule rather than toupper(): the result must not depend on the process locale.
    if (b >= 'a' && b <= 'z') ch = static_cast<char>(b - 32);
    else if (b >= 224) ch = static_cast<char>(b - 32);
  }
  return out;
}

int CompareNoCase(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = FoldCase(DecodeUtf8(a, i));
    char32_t cb = FoldCase(DecodeUtf8(b, j));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  int bytes = a.compare(b);
  return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

bool IsDigits(const std::u16string& text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

int32_t FindFrom(const std::u16string& text, const std::u16string& pattern, int32_t start) {
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) >= text.size()) return -1;
  size_t pos = text.find(pattern, static_cast<size_t>(start));
  return pos == std::u16string::npos ? -1 : static_cast<int32_t>(pos);
}

namespace {
template <typename Text>
int32_t FindLastIn(const Text& text, const Text& pattern, int32_t start) {
  size_t from = (start < 0 || static_cast<size_t>(start) > text.size()) ? text.size()
                                                                        : static_cast<size_t>(start);
  size_t pos = text.rfind(pattern, from);
  return pos == Text::npos ? -1 : static_cast<int32_t>(pos);
}
}  // namespace

int32_t FindLast(const std::u16string& text, const std::u16string& pattern, int32_t start) {
  return FindLastIn(text, pattern, start);
}

int32_t FindLast(const std::string& text, const std::string& pattern, int32_t start) {
  return FindLastIn(text, pattern, start);
}

std::string ReplaceAll(const std::string& text, const std::string& pattern,
                       const std::string& replacement) {
  // An empty pattern occurs everywhere and nowhere; replacing it would never end.
  if (pattern.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t pos; (pos = text.find(pattern, from)) != std::string::npos;
       from = pos + pattern.size()) {
    out.append(text, from, pos - from);
    out += replacement;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace quibrel
