#pragma once
// Reads a KVTML vocabulary file. In the second version, each lesson becomes a tree (a sub-lesson
// "Lesson::Sub") and entries in no lesson a tree named as the file; the chosen languages ask and
// answer. What a unit cannot hold (images, sounds, multiple choice, examples, conjugations,
// comparisons) is counted as dropped, and so are lessons without an entry.

#include <string>
#include <string_view>

#include "decks/DeckImport.h"

namespace quibrel::decks {

bool ReadKvtmlDeck(const std::string& path, DeckImport* out, std::string* problem,
                   const ReadProgress& progress, const ImportOptions& options = {});

// The same for a file's bytes already in memory; `path` names the file in messages and gives the
// tree its name when the file has no title.
bool ReadKvtmlDeckBytes(std::string_view bytes, const std::string& path, DeckImport* out,
                        std::string* problem, const ReadProgress& progress = {},
                        const ImportOptions& options = {});

}  // namespace quibrel::decks
