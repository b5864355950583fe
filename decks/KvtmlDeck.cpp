#include "decks/KvtmlDeck.h"

namespace quibrel::decks {

bool ReadKvtmlDeck(const std::string& path, DeckImport* out, std::string* problem,
         const ReadProgress& progress) {
  *problem = "This deck file type cannot be read yet: " + path;
  return false;
}

}  // namespace quibrel::decks
