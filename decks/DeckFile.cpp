#include "decks/DeckImport.h"

#include <algorithm>
#include <cctype>

#include "base/TextConversion.h"
#include "decks/AnkiPackage.h"
#include "decks/KvtmlDeck.h"
#include "decks/TableDeck.h"

namespace quibrel::decks {

void DeckUnits::Add(std::string_view question, std::string_view answer, int32_t remaining) {
  entries_.push_back(Entry{texts_.size(), static_cast<uint32_t>(question.size()), static_cast<uint32_t>(answer.size()),
                           remaining});
  texts_.append(question);
  texts_.append(answer);
}

void DeckUnits::SetDefaultRemaining(int32_t count) {
  for (Entry& e : entries_)
    if (e.remaining < 0) e.remaining = count;
}

KnowledgeUnit DeckUnits::operator[](size_t i) const {
  KnowledgeUnit unit;
  Fill(i, &unit);
  return unit;
}

void DeckUnits::Fill(size_t i, KnowledgeUnit* unit) const {
  unit->name = ToWide(std::string(question(i)));
  unit->description = ToWide(std::string(answer(i)));
  unit->remaining = remaining(i);
}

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
                  const ReadProgress& progress, const ImportOptions& options) {
  switch (FormatOfPath(path)) {
    case DeckFormat::kTable: return ReadTableDeck(path, out, problem, progress, options);
    case DeckFormat::kKvtml: return ReadKvtmlDeck(path, out, problem, progress, options);
    case DeckFormat::kAnkiPackage: return ReadAnkiPackage(path, out, problem, progress);
    case DeckFormat::kKnowledgeTree:
    case DeckFormat::kUnknown: break;
  }
  *problem = "Unknown deck file type: " + path;
  return false;
}

}  // namespace quibrel::decks
