#pragma once
// Between deck files and the knowledge store: reading a deck with the error convention of the
// store (logged, then thrown), writing its trees, and writing a tree as a table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decks/DeckImport.h"
#include "store/DBTeacher.h"

namespace quibrel::decks {

// ReadDeckFile, with a failure logged and thrown as ErrorMessage("Cannot import the file: why").
// nullopt when `progress` cancelled the read (not logged: the user chose it).
std::optional<DeckImport> ReadDeckOrThrow(const std::string& path, const ReadProgress& progress = {},
                                          const ImportOptions& options = {});

// Adds every tree of `deck` as a new tree, all or nothing together; returns their ids in order.
std::vector<int32_t> WriteDeck(DBTeacher& database, const DeckImport& deck);

// True when `path` names a file ExportTreeDeck writes: a table (".csv", ".tsv", ".txt") or a
// vocabulary file (".kvtml"), in either case.
bool IsDeckExportPath(const std::string& path);

// Writes the tree at `position` in tree_list as a table (see TableExport.h) or a vocabulary file
// (see KvtmlExport.h), whole or not at all. Throws ErrorMessage (logged) when the path has none of
// the extensions or the file cannot be written.
void ExportTreeDeck(DBTeacher& database, uint32_t position, const std::string& path);

}  // namespace quibrel::decks
