#pragma once
// PageText: how record texts and numbers are written into generated pages and native windows.
//
// How a record text is stored. A text saved from a form has '&' written as "&amp;" and '"',
// '<', '>' as "&quot;", "&lt;", "&gt;", so every '&' in it begins an entity and decoding gives
// back exactly what was typed. Texts saved before '&' was escaped (and texts from older files)
// hold a bare '&' wherever the user typed one, and an entity the user typed ("&lt;", "&nbsp;")
// as it was typed; pages always showed such a text the way a browser decodes it. Shown() is that
// decoding, and it serves both kinds: for a newer text it undoes the save exactly, for an older
// one it gives what its pages showed ("A & B" stays "A & B", a typed "&lt;i&gt;" shows "<i>").
//
// Every text bound for a page is Shown() and then escaped completely ('&', '"', '\'', '<', '>'),
// so nothing a record holds becomes live markup, a template tag or an entity. Zero units, which
// would end the page early, are dropped.

#include <cstdint>
#include <string>
#include <string_view>

namespace quibrel::html {

// What a stored text shows: the entities "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#39;",
// "&nbsp;", "&#N;" and "&#xH;" decoded (each with its ';'); any other '&' stands for itself.
// A number naming no character (0, a surrogate, beyond U+10FFFF) is left as written; zero units,
// which would end a native window's text early, are dropped.
std::u16string Shown(std::u16string_view stored);
// Shown(stored) escaped for a page, zero units dropped.
std::u16string ForPage(std::u16string_view stored);
// ForPage, then every space written as "&nbsp;" (list rows keep their spacing).
std::u16string ForPageNbsp(std::u16string_view stored);
// A text of the program's own (a localized message, a path) escaped for a page as it stands.
std::u16string PlainForPage(const std::u16string& text);
// Typed text as stored: '&', '"', '<', '>' as entities (the inverse of Shown for any text).
std::u16string ForStore(const std::u16string& typed);
// Decimal digits of a number.
std::u16string UnsignedText(uint32_t value);
std::u16string SignedText(int32_t value);

}  // namespace quibrel::html
