#include "decks/DeckImport.h"

#include <algorithm>
#include <cctype>

#include "decks/AnkiPackage.h"
#include "decks/KvtmlDeck.h"
#include "decks/TableDeck.h"

namespace quibrel::decks {

DeckFormat FormatOfPath(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return DeckFormat::kUnknown;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "knw") return DeckFormat::kKnowledgeTree;
  if (ext == "csv" || ext == "tsv" || ext == "txt") return DeckFormat::kTable;
  if (ext == "kvtml") return DeckFormat::kKvtml;
  if (ext == "apkg" || ext == "colpkg") return DeckFormat::kAnkiPackage;
  return DeckFormat::kUnknown;
}

bool ReadDeckFile(const std::string& path, DeckImport* out, std::string* problem,
                  const ReadProgress& progress) {
  switch (FormatOfPath(path)) {
    case DeckFormat::kTable: return ReadTableDeck(path, out, problem, progress);
    case DeckFormat::kKvtml: return ReadKvtmlDeck(path, out, problem, progress);
    case DeckFormat::kAnkiPackage: return ReadAnkiPackage(path, out, problem, progress);
    case DeckFormat::kKnowledgeTree:
    case DeckFormat::kUnknown: break;
  }
  *problem = "Unknown deck file type: " + path;
  return false;
}

}  // namespace quibrel::decks
