#include "decks/DeckStore.h"

#include <cerrno>
#include <cstring>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "base/XFunc.h"
#include "decks/RegularFile.h"
#include "decks/TableExport.h"
#include "store/ExportTarget.h"

namespace quibrel::decks {

static_assert(kMaxDeckFileBytes == static_cast<uint64_t>(DBTeacher::kMaxImportFileSize),
              "a deck and a knowledge tree file have one cap");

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
  std::string knowledge = database.trees().path();
  while (knowledge.size() > 1 && knowledge.back() == '/') knowledge.pop_back();
  RefuseStoreTarget(path, knowledge.substr(0, knowledge.find_last_of('/')));
  if (!WriteFileAtomically(path, EncodeTable(database.TreeUnits(position), separator)))
    RaiseMessage(source::kDecks, kLineExportWrite, "Can't write indicated file: " + path + ": " + std::strerror(errno));
}

}  // namespace quibrel::decks
