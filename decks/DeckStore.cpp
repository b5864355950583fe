#include "decks/DeckStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ErrorLog.h"
#include "base/FileContents.h"
#include "base/Refusal.h"
#include "base/SourceIds.h"
#include "decks/KvtmlExport.h"
#include "decks/RegularFile.h"
#include "decks/TableExport.h"
#include "html/PageText.h"
#include "store/ExportTarget.h"

namespace quibrel::decks {

static_assert(kMaxDeckFileBytes == static_cast<uint64_t>(DBTeacher::kMaxImportFileSize),
              "a deck and a knowledge tree file have one cap");

namespace {
enum : uint32_t { kLineRead = 20, kLineExportType = 40, kLineExportWrite = 50 };
}  // namespace

std::optional<DeckImport> ReadDeckOrThrow(const std::string& path, const ReadProgress& progress,
                                          const ImportOptions& options) {
  DeckImport deck;
  std::string problem;
  bool cancelled = false;
  const ReadProgress watched = [&](double share) {
    cancelled = progress && !progress(share);
    return !cancelled;
  };
  if (!ReadDeckFile(path, &deck, &problem, progress ? watched : ReadProgress{}, options)) {
    if (cancelled) return std::nullopt;
    // A file the system will not open is the user's to fix, not a file of the wrong kind.
    const int error = OpenError(path);
    // Some readers name the file in their reason already.
    while (!problem.empty() && problem.back() == '.') problem.pop_back();
    const bool named = problem.find(path) != std::string::npos;
    RaiseRefusal(source::kDecks, kLineRead, error != 0 ? Refusal::Kind::kCannotRead : Refusal::Kind::kInvalidFile,
                 "Cannot import the file: " + problem + (named ? "" : ": " + path), error);
  }
  return deck;
}

std::vector<int32_t> WriteDeck(DBTeacher& database, const DeckImport& deck) {
  // Units are made one by one as they are written: the deck stays in its compact form. Texts
  // are stored as a form saves typed text, so "&lt;" in a deck comes back as "&lt;".
  std::vector<KnowledgeTree> trees;
  trees.reserve(deck.trees.size());
  for (const DeckTree& tree : deck.trees) {
    trees.push_back(tree.tree);
    trees.back().name = html::ForStore(tree.tree.name);
    trees.back().description = html::ForStore(tree.tree.description);
  }
  std::vector<DBTeacher::TreeSource> sources;
  for (size_t t = 0; t < deck.trees.size(); ++t) {
    const DeckTree& tree = deck.trees[t];
    sources.push_back({&trees[t], static_cast<uint32_t>(tree.units.size()), [&tree](uint32_t i, KnowledgeUnit& unit) {
                         tree.units.Fill(i, &unit);
                         unit.name = html::ForStore(unit.name);
                         unit.description = html::ForStore(unit.description);
                       }});
  }
  return database.ImportTreeSources(sources);
}

bool IsDeckExportPath(const std::string& path) { return TableStyleOfPath(path) || IsKvtmlPath(path); }

void ExportTreeDeck(DBTeacher& database, uint32_t position, const std::string& path) {
  const std::optional<TableStyle> style = TableStyleOfPath(path);
  if (!style && !IsKvtmlPath(path))
    RaiseMessage(source::kDecks, kLineExportType, "A tree is written as .csv, .tsv, .txt or .kvtml: " + path);
  std::string knowledge = database.trees().path();
  while (knowledge.size() > 1 && knowledge.back() == '/') knowledge.pop_back();
  RefuseStoreTarget(path, knowledge.substr(0, knowledge.find_last_of('/')));
  const std::vector<KnowledgeUnit> units = database.TreeUnits(position);
  const std::string bytes =
      style ? EncodeTable(units, *style) : EncodeKvtml(database.tree_list()[position].name, units);
  if (!WriteFileAtomically(path, bytes)) {
    const int error = errno;
    RaiseRefusal(source::kDecks, kLineExportWrite, Refusal::Kind::kCannotWrite,
                 "Can't write indicated file: " + path + ": " + std::strerror(error), error);
  }
}

}  // namespace quibrel::decks
