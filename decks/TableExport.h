#pragma once
// A tree as a table another program reads back: one row per unit with question, answer and the
// count still needed, UTF-8 without byte-order mark, rows ending in "\n".
//
// A comma-separated table quotes (RFC 4180) every field holding a separator any reader might
// guess, a quote or a line break; a tab-separated one quotes only fields holding a tab or a line
// break, or starting with a quote. A field starting with "#" is quoted in both, so it is never
// taken for a header line. A field a spreadsheet would run as a formula (starting with "=", "+",
// "-" or "@", after any apostrophes) gets one apostrophe in front, which spreadsheets show as
// text; the table reader here takes exactly one such apostrophe off again.

#include <optional>
#include <string>
#include <vector>

#include "store/KnowledgeTree.h"
#include "store/KnowledgeUnit.h"

namespace quibrel::decks {

enum class TableStyle { kCsv, kTsv };

// The table of `units` (stored texts, shown as typed: see html::Shown).
std::string EncodeTable(const std::vector<KnowledgeUnit>& units, TableStyle style);

// A stored text as typed (html::Shown), in UTF-8.
std::string PlainFromPage(const std::u16string& stored);

// The style a path asks for by its extension (either case): ".csv" comma-separated, ".tsv" and
// ".txt" tab-separated; nullopt for any other.
std::optional<TableStyle> TableStyleOfPath(const std::string& path);

// True when a spreadsheet would take `field` as a formula once one apostrophe is taken off the
// front (so the writer guards it and the reader unguards it by the same rule).
bool IsFormulaGuarded(std::string_view field);

}  // namespace quibrel::decks
