#pragma once
// Locale-free Unicode helpers behind the case-insensitive comparison of names.

#include <cstddef>
#include <string>

namespace quibrel {

// Decodes one code point of UTF-8 text at `pos` (which must be < text.size()) and advances `pos`
// past it. A malformed sequence yields U+FFFD and advances past its longest valid prefix (at
// least one byte), so every byte is consumed exactly once.
char32_t DecodeUtf8(const std::string& text, size_t& pos);

// The simple case folding of one code point for Latin (with Latin-1, Latin Extended-A and the
// Vietnamese block), Greek, Cyrillic, Armenian and the full-width Latin letters. Other code points
// come back unchanged.
char32_t FoldCase(char32_t c);

// True when the two UTF-8 texts are equal code point for code point after FoldCase.
bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace quibrel
