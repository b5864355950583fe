#pragma once
// Reads an Anki package (.apkg or .colpkg): one tree per deck.

#include <string>

#include "decks/DeckImport.h"

namespace quibrel::decks {

bool ReadAnkiPackage(const std::string& path, DeckImport* out, std::string* problem,
         const ReadProgress& progress);

}  // namespace quibrel::decks
