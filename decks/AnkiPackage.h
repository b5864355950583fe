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

// What reading one package may cost. The collection is a database from anywhere: SQLite reads
// it under a cap on any one value, a cap on its own memory and a deadline, and the note texts
// taken from it are capped in proportion to the package's size (a few kilobytes of package
// cannot become gigabytes of units).
struct PackageLimits {
  uint64_t collection_bytes = kMaxCollectionBytes;
  // Longest string or blob SQLite hands out (SQLITE_LIMIT_LENGTH).
  int value_bytes = 8 << 20;
  // SQLite's memory, for the whole process while the package is read (the hard heap limit).
  int64_t heap_bytes = int64_t{256} << 20;
  // Reading stops after this long; negative: 20 s and 100 ms more per MiB of collection.
  int64_t deadline_ms = -1;
  // What the notes may take in memory in all: this many times the package's size, plus
  // text_bytes_extra. Each note counts its text and what holding it costs besides (its card's
  // deck, its unit's entry), so a package of countless tiny notes is bounded as well.
  uint64_t text_per_package_byte = 4;
  uint64_t text_bytes_extra = uint64_t{32} << 20;
};

// ReadAnkiPackage under other limits, so that tests need no gigabyte.
bool ReadAnkiPackageLimited(const std::string& path, const PackageLimits& limits, DeckImport* out,
                            std::string* problem, const ReadProgress& progress);
bool ReadAnkiPackageCapped(const std::string& path, uint64_t max_collection_bytes, DeckImport* out,
                           std::string* problem, const ReadProgress& progress);

// Removes the unpacked collections that package reads killed before their end left in the
// temporary folder: folders "quibrel-deck-<pid>-*" of this user whose process is gone, and
// folders of the older name "quibrel-deck-XXXXXX" unchanged for a day. Every package read does
// this first.
void RemoveDeadPackageFolders();

}  // namespace quibrel::decks
