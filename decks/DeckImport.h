#pragma once
// A deck file of another program (or a table) as it will become Quibrel trees, before anything
// is written: the trees with their units, and what the reader left out. Readers never touch the
// store; the caller shows this as a preview and writes it only when the user agrees.
//
// Texts are plain text as the user should see them (no markup, entities decoded); the writer
// escapes them for the store the same way as the pages do.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/KnowledgeTreeFile.h"

namespace quibrel::decks {

// What was dropped, counted, for the preview and the command line summary.
struct DroppedItems {
  uint32_t media = 0;        // images, sounds and other media references removed from fields
  uint32_t empty_notes = 0;  // entries with neither question nor answer
  uint32_t duplicates = 0;   // an entry with the same question and answer as an earlier one
  uint32_t empty_decks = 0;  // decks of a package without a note of their own or below them
};

struct DeckImport {
  // One tree per deck; units in file order.
  std::vector<KnowledgeTreeFile> trees;
  DroppedItems dropped;
};

// Called now and then with the share read so far (0..1); returning false cancels the read.
using ReadProgress = std::function<bool(double share)>;

enum class DeckFormat { kKnowledgeTree, kTable, kKvtml, kAnkiPackage, kUnknown };

// The format by the file name's extension (".knw", ".csv", ".tsv", ".txt", ".kvtml", ".apkg",
// ".colpkg"), case-insensitively.
DeckFormat FormatOfPath(const std::string& path);

// Reads the deck file at `path`. False with a clear English reason in `problem` when the file
// cannot be read, is not of its format, is too large, or was cancelled. Only regular files are
// opened, without blocking.
bool ReadDeckFile(const std::string& path, DeckImport* out, std::string* problem,
                  const ReadProgress& progress = {});

}  // namespace quibrel::decks
