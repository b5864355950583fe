#pragma once
// Reads a KVTML 2 vocabulary file.

#include <string>

#include "decks/DeckImport.h"

namespace quibrel::decks {

bool ReadKvtmlDeck(const std::string& path, DeckImport* out, std::string* problem,
         const ReadProgress& progress);

}  // namespace quibrel::decks
