#pragma once
// Reads a CSV or TSV table (RFC 4180 quoting, detected separator, UTF-8 or UTF-16 with a byte-order mark, the header lines other programs' plain-text exports write).

#include <string>

#include "decks/DeckImport.h"

namespace quibrel::decks {

bool ReadTableDeck(const std::string& path, DeckImport* out, std::string* problem,
         const ReadProgress& progress);

}  // namespace quibrel::decks
