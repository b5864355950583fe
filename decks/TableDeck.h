#pragma once
// Reads a CSV or TSV table (RFC 4180 quoting, detected separator, UTF-8 or UTF-16 with a byte-order mark, the header lines other programs' plain-text exports write).
//
// Column 1 is the question, column 2 the answer, an optional column 3 the count still needed
// (a non-negative integer; other text there joins the answer). A file with "#" header lines
// ("#separator:", "#html:", "#deck column:", ...) has fields only: columns named as deck, note
// type, tags or id are left out, further fields join the answer, and a deck column makes one
// tree per deck. Empty rows, rows without a question and repeated question-answer pairs are
// dropped and counted. In a table without header lines, a field guarded against spreadsheets
// (see TableExport.h) loses its guard, so an exported table reads back exactly.

#include <string>
#include <string_view>

#include "decks/DeckImport.h"

namespace quibrel::decks {

// A ".tsv" file is split at tabs unless `options` or its header lines name another separator.
bool ReadTableDeck(const std::string& path, DeckImport* out, std::string* problem,
                   const ReadProgress& progress, ImportOptions options = {});

// The same for a table already in memory; `tree_name` names the tree when the file names no
// deck.
bool ReadTableText(std::string_view bytes, const std::string& tree_name, DeckImport* out,
                   std::string* problem, const ReadProgress& progress = {},
                   const ImportOptions& options = {});

}  // namespace quibrel::decks
