#pragma once
// A tree as a table another program reads back: one row per unit with question, answer and the
// count still needed, UTF-8 without byte-order mark, rows ending in "\n". Fields holding a
// separator, quote, line break or a leading "#" are quoted (RFC 4180), so the reader here finds
// the same separator and fields again.

#include <string>
#include <vector>

#include "store/KnowledgeTree.h"
#include "store/KnowledgeUnit.h"

namespace quibrel::decks {

// The table of `units` (stored texts, escaped for the pages: "&quot;", "&lt;" and "&gt;" are
// written as the characters). `separator` is ',' or '\t'.
std::string EncodeTable(const std::vector<KnowledgeUnit>& units, char separator);

// A stored text as plain text: "&quot;", "&lt;" and "&gt;" back to the characters.
std::string PlainFromPage(const std::u16string& stored);

// ',' for a ".csv" path, '\t' for ".tsv" (either case), 0 for any other.
char TableSeparatorOfPath(const std::string& path);

}  // namespace quibrel::decks
