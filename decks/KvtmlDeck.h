#pragma once
// Reads a KVTML 2 vocabulary file.

#include <string>
#include <string_view>

#include "decks/DeckImport.h"

namespace quibrel::decks {

bool ReadKvtmlDeck(const std::string& path, DeckImport* out, std::string* problem,
         const ReadProgress& progress);

// The same for a file's bytes already in memory; `path` names the file in messages and gives the
// tree its name when the file has no title.
bool ReadKvtmlDeckBytes(std::string_view bytes, const std::string& path, DeckImport* out,
                        std::string* problem, const ReadProgress& progress = {});

}  // namespace quibrel::decks
