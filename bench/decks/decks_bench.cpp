// Reading a card package into trees must stay linear in its notes: the time per note at 100,000
// notes may be at most 1.3 times the time per note at 10,000 (compare the "per_note" counters).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "decks/DeckImport.h"
#include "tests/support/AnkiPackageWriter.h"
#include "tests/support/TempFolder.h"

namespace {

using quibrel::testing::AnkiCollection;

// One package per size and format, made once: notes with a little HTML, media and entities,
// spread over ten decks, every fifth a cloze.
const std::string& Package(int notes, bool newest) {
  static quibrel::testing::TempFolder dir;
  static std::map<std::pair<int, bool>, std::string> made;
  auto [it, added] = made.try_emplace({notes, newest});
  if (added) {
    AnkiCollection c;
    c.table_schema = newest;
    for (int d = 0; d < 10; ++d) c.decks[100 + d] = "Languages::Deck " + std::to_string(d);
    c.note_types = {{1, false}, {2, true}};
    c.notes.reserve(notes);
    for (int i = 0; i < notes; ++i) {
      const std::string n = std::to_string(i);
      const bool cloze = i % 5 == 0;
      std::string fields = cloze ? "The {{c1::word " + n + "::hint}} is in <b>sentence</b> " + n + "\x1f" "extra"
                                 : "<div>question " + n + "</div><div><br></div><img src=\"" + n +
                                       ".jpg\">\x1f" "answer &amp; more " + n + "[sound:" + n + ".mp3]";
      c.notes.push_back({1000 + i, cloze ? 2 : 1, fields, {{100 + i % 10}}});
    }
    it->second = dir / ("deck" + std::to_string(notes) + (newest ? ".colpkg" : ".apkg"));
    quibrel::testing::WriteAnkiPackage(it->second, c, newest ? "collection.anki21b" : "collection.anki21");
  }
  return it->second;
}

void BM_ReadAnkiPackage(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  const std::string& path = Package(notes, state.range(1) != 0);
  for (auto _ : state) {
    quibrel::decks::DeckImport deck;
    std::string problem;
    if (!quibrel::decks::ReadDeckFile(path, &deck, &problem)) state.SkipWithError(problem.c_str());
    benchmark::DoNotOptimize(deck.trees.data());
  }
  state.counters["per_note"] =
      benchmark::Counter(notes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadAnkiPackage)
    ->ArgNames({"notes", "anki21b"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
