#pragma once
// Reads an Anki package (.apkg or .colpkg): one tree per deck.

#include <cstdint>
#include <string>

#include "decks/DeckImport.h"

namespace quibrel::decks {

bool ReadAnkiPackage(const std::string& path, DeckImport* out, std::string* problem,
         const ReadProgress& progress);

// The unpacked collection may be at most this large (a zip bomb stops there).
inline constexpr uint64_t kMaxCollectionBytes = uint64_t{1} << 30;

// ReadAnkiPackage with another cap on the unpacked collection, so that tests need no gigabyte.
bool ReadAnkiPackageCapped(const std::string& path, uint64_t max_collection_bytes, DeckImport* out,
                           std::string* problem, const ReadProgress& progress);

}  // namespace quibrel::decks
