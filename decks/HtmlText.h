#pragma once
// Field HTML of other programs' decks as the plain text a unit shows: line breaks where the
// markup breaks lines, entities decoded, every other tag dropped. Media cannot come along, so
// images and sound references are removed and counted.

#include <string>
#include <string_view>

#include "decks/DeckImport.h"

namespace quibrel::decks {

// <br> and the ends of block elements (p, div, li, tr, h1-h6, ...) become "\n"; runs of
// breaks at the start and end are trimmed, and inside the text leave at most one empty line;
// table cells of a row are kept apart by a space.
// Named entities (the common ones) and numeric entities are decoded; an unknown or malformed
// entity stays as written. Content of <script> and <style> is dropped, and so are comments and
// <!DOCTYPE ...>. Each media element (<img>, <audio>, <video>, <object>, <embed>) and each
// "[sound:...]" adds one to dropped->media (when `dropped` is not null). A "<" that opens no tag
// stays as text. Invalid UTF-8 passes through unchanged; the result is never longer than the
// input plus a few bytes per entity.
std::string HtmlToPlainText(std::string_view html, DroppedItems* dropped);

}  // namespace quibrel::decks
