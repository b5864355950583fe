// Tables and field HTML: any bytes are either refused with a reason or read into trees that
// hold no empty and no repeated card; a tree written back as a table reads back the same; the
// HTML step never grows its input.
#include <stdlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/TextConversion.h"
#include "decks/HtmlText.h"
#include "decks/TableDeck.h"
#include "decks/TableExport.h"
#include "fuzz/FuzzProgramFolder.h"
#include "html/PageText.h"

namespace {

using quibrel::KnowledgeUnit;

bool Blank(const std::u16string& s) { return s.find_first_not_of(u" \t\r\n") == std::u16string::npos; }

// Texts the table writer cannot give back unchanged: a leading byte-order mark, and the document lines a vocabulary export starts with.
bool WritesBackExactly(const std::vector<KnowledgeUnit>& units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const std::string q = quibrel::ToNarrow(units[i].name), a = quibrel::ToNarrow(units[i].description);
    if (i == 0 && q.rfind("\xEF\xBB\xBF", 0) == 0) return false;
    if (i < 2 && (q == "Title:" || q == "Author:")) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  (void)quibrel::fuzz::FuzzProgramFolder("table");
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  quibrel::decks::DroppedItems dropped;
  if (quibrel::decks::HtmlToPlainText(input, &dropped).size() > input.size()) abort();

  quibrel::decks::DeckImport deck;
  std::string problem;
  if (!quibrel::decks::ReadTableText(input, "t", &deck, &problem)) {
    if (problem.empty() || !deck.trees.empty()) abort();
    return 0;
  }
  if (deck.trees.empty()) abort();
  for (const quibrel::decks::DeckTree& read : deck.trees) {
    std::vector<KnowledgeUnit> units;
    for (const KnowledgeUnit& unit : read.units) units.push_back(unit);
    if (units.empty()) abort();
    std::set<std::pair<std::u16string, std::u16string>> seen;
    for (const KnowledgeUnit& unit : units) {
      if (Blank(unit.name) || unit.remaining < 0) abort();
      if (!seen.insert({unit.name, unit.description}).second) abort();
    }
    if (!WritesBackExactly(units)) continue;
    // Stored as the import stores them, then written out.
    std::vector<KnowledgeUnit> stored = units;
    for (KnowledgeUnit& unit : stored) {
      unit.name = quibrel::html::ForStore(unit.name);
      unit.description = quibrel::html::ForStore(unit.description);
    }
    for (auto style : {quibrel::decks::TableStyle::kCsv, quibrel::decks::TableStyle::kTsv}) {
      const std::string table = quibrel::decks::EncodeTable(stored, style);
      quibrel::decks::DeckImport back;
      quibrel::decks::ImportOptions options;
      if (style == quibrel::decks::TableStyle::kTsv) options.separator = '\t';
      // What was read is written back as plain rows: the guesses that a first read makes
      // (a header row, fields in HTML) are already settled.
      options.header = quibrel::decks::Choice::kNo;
      options.html = quibrel::decks::Choice::kNo;
      if (!quibrel::decks::ReadTableText(table, "t", &back, &problem, {}, options)) abort();
      if (back.trees.size() != 1 || back.trees[0].units.size() != units.size()) abort();
      for (size_t i = 0; i < units.size(); ++i) {
        const KnowledgeUnit& a = units[i];
        const KnowledgeUnit b = back.trees[0].units[i];
        if (a.name != b.name || a.description != b.description || a.remaining != b.remaining) abort();
      }
    }
  }
  return 0;
}
