#include "decks/DeckStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/ErrorLog.h"
#include "base/Refusal.h"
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
    // A file the system will not open is the user's to fix, not a file of the wrong kind.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    RaiseRefusal(source::kDecks, kLineRead, error != 0 ? Refusal::Kind::kCannotRead : Refusal::Kind::kInvalidFile,
                 "Cannot import the file: " + problem + ": " + path, error);
  }
  return deck;
}

std::vector<int32_t> WriteDeck(DBTeacher& database, const DeckImport& deck) {
  // Units are made one by one as they are written: the deck stays in its compact form.
  std::vector<DBTeacher::TreeSource> sources;
  for (const DeckTree& tree : deck.trees)
    sources.push_back({&tree.tree, static_cast<uint32_t>(tree.units.size()),
                       [&tree](uint32_t i, KnowledgeUnit& unit) { tree.units.Fill(i, &unit); }});
  return database.ImportTreeSources(sources);
}

void ExportTreeTable(DBTeacher& database, uint32_t position, const std::string& path) {
  const char separator = TableSeparatorOfPath(path);
  if (separator == 0)
    RaiseMessage(source::kDecks, kLineExportType, "A table is written as .csv or .tsv: " + path);
  std::string knowledge = database.trees().path();
  while (knowledge.size() > 1 && knowledge.back() == '/') knowledge.pop_back();
  RefuseStoreTarget(path, knowledge.substr(0, knowledge.find_last_of('/')));
  if (!WriteFileAtomically(path, EncodeTable(database.TreeUnits(position), separator))) {
    const int error = errno;
    RaiseRefusal(source::kDecks, kLineExportWrite, Refusal::Kind::kCannotWrite,
                 "Can't write indicated file: " + path + ": " + std::strerror(error), error);
  }
}

}  // namespace quibrel::decks
