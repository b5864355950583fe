// Vocabulary files: any bytes must give either a clear reason or trees whose units all have
// something to ask, each pair once in its tree.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "decks/KvtmlDeck.h"
#include "fuzz/FuzzProgramFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string path = quibrel::fuzz::FuzzProgramFolder("kvtml") + "v.kvtml";
  if (!quibrel::fuzz::WriteFuzzFile(path, data, size)) abort();
  quibrel::decks::DeckImport deck;
  std::string problem;
  if (!quibrel::decks::ReadKvtmlDeck(path, &deck, &problem, {})) {
    if (problem.empty() || !deck.trees.empty()) abort();
    return 0;
  }
  // One tree per lesson: each named, none empty, every unit with a question, each pair once.
  if (deck.trees.empty()) abort();
  for (const auto& tree : deck.trees) {
    if (tree.units.empty() || tree.tree.name.empty()) abort();
    std::set<std::pair<std::u16string, std::u16string>> seen;
    for (const quibrel::KnowledgeUnit& u : tree.units) {
      if (u.name.empty()) abort();
      if (!seen.emplace(u.name, u.description).second) abort();
    }
  }
  return 0;
}
