#include "decks/DeckStore.h"

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "base/XFunc.h"
#include "decks/TableExport.h"

namespace quibrel::decks {

namespace {
enum : uint32_t { kLineRead = 20, kLineExportType = 40, kLineExportWrite = 50 };
}  // namespace

std::optional<DeckImport> ReadDeckOrThrow(const std::string& path, const ReadProgress& progress) {
  DeckImport deck;
  std::string problem;
  bool cancelled = false;
  const ReadProgress watched = [&](double share) {
    cancelled = progress && !progress(share);
    return !cancelled;
  };
  if (!ReadDeckFile(path, &deck, &problem, progress ? watched : ReadProgress{})) {
    if (cancelled) return std::nullopt;
    RaiseMessage(source::kDecks, kLineRead, "Cannot import the file: " + problem + ": " + path);
  }
  return deck;
}

std::vector<int32_t> WriteDeck(DBTeacher& database, const DeckImport& deck) {
  return database.ImportParsedTrees(deck.trees);
}

void ExportTreeTable(DBTeacher& database, uint32_t position, const std::string& path) {
  const char separator = TableSeparatorOfPath(path);
  if (separator == 0)
    RaiseMessage(source::kDecks, kLineExportType, "A table is written as .csv or .tsv: " + path);
  if (!WriteFileAtomically(path, EncodeTable(database.TreeUnits(position), separator)))
    RaiseMessage(source::kDecks, kLineExportWrite, "Can't write indicated file: " + path);
}

}  // namespace quibrel::decks
