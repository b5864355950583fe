// Vocabulary files: any bytes must give either a clear reason or trees whose units all have
// something to ask or answer, each pair once.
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
  if (deck.trees.size() != 1 || deck.trees[0].units.empty() || deck.trees[0].tree.name.empty()) abort();
  std::set<std::pair<std::u16string, std::u16string>> seen;
  for (const quibrel::KnowledgeUnit& u : deck.trees[0].units) {
    if (u.name.empty() && u.description.empty()) abort();
    if (!seen.emplace(u.name, u.description).second) abort();
  }
  return 0;
}
